// The playlist side of opening an address: content type, file name and body
// sniffing, .pls and .m3u parsing and resolving the entries.
#include "ascii_text.h"
#include "fuzz_input.h"
#include "net/playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)kw::net::KindFromContentType(text);
    (void)kw::net::KindFromUrl(text);
    (void)kw::net::SniffBody(text);
    size_t resolved = 0;
    for (auto parse : {&kw::net::ParsePls, &kw::net::ParseM3u}) {
        for (const std::string& entry : parse(text)) {
            kwfuzz::Check(!entry.empty(), "entries are not empty");
            if (resolved++ >= 8) continue;  // curl's parser is slow; a few per input do
            const std::string url = kw::net::ResolveEntry("http://example.org:8000/dir/list.pls", entry);
            kwfuzz::Check(url.empty() || ascii::StartsWithNoCase(url, "http://") ||
                              ascii::StartsWithNoCase(url, "https://"),
                          "only http and https addresses come out");
        }
    }
    return 0;
}
