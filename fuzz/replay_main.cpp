// Replays saved inputs through a fuzz target without libFuzzer: each argument
// is a file or a folder of files, and every input runs once. A broken
// invariant aborts, so a target that regresses on its corpus fails the run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool Replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", file.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(path, error))
                if (entry.is_regular_file()) {
                    if (!Replay(entry.path())) return 1;
                    ++replayed;
                }
        } else {
            if (!Replay(path)) return 1;
            ++replayed;
        }
    }
    std::printf("replay: %zu inputs\n", replayed);
    // An empty corpus tests nothing: a moved or deleted folder must not pass.
    return replayed > 0 ? 0 : 1;
}
