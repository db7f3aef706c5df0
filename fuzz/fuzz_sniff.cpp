// The format sniffer on any bytes: a conclusive answer points inside the data.
#include <string>

#include "format/format_sniff.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kwfuzz::Input in(data, size);
    // The lowest bit of the first byte picks the flag, so the same body can be tried with both
    // values.
    const bool at_end = in.Byte() & 1;
    const uint8_t* body = in.RestData();
    const size_t length = in.RestSize();
    const kw::SniffResult r = kw::SniffContainer(body, length, at_end);
    if (r.container != kw::Container::Unknown) kwfuzz::Check(r.start < length, "decoding starts inside the data");
    // -1 passes, and so does an offset equal to length. The cast keeps the comparison signed; as
    // size_t, -1 would be a huge number.
    for (long offset : {kw::FindAdtsSync(body, length), kw::FindMp3Sync(body, length), kw::FindOggPages(body, length)})
        kwfuzz::Check(offset >= -1 && offset < static_cast<long>(length) + 1, "sync offsets are inside the data");
    (void)kw::ContainerFromContentType(std::string(in.Rest().substr(0, 256)));
    return 0;
}
