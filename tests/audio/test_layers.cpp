// The engine's layer check (cmake/check_layers.cmake over audio/layers.cmake, run by the build): the
// tree as it is passes; a copy with one planted include against the layers
// (a "../" out of a folder, a layer not declared, one only reachable through
// another layer) fails and names the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "programs.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

const fs::path AudioSource = fs::path(KW_SOURCE_DIR) / "audio";
const fs::path CheckScript = fs::path(KW_SOURCE_DIR) / "cmake" / "check_layers.cmake";

int CheckLayers(const fs::path& audio, std::string* report) {
    return kwtest::ExitCode({KW_CMAKE_COMMAND, "-DROOT=" + audio.string(),
                             "-DTABLE=" + (audio / "layers.cmake").string(), "-DLAYERS=KW_AUDIO_LAYERS",
                             "-DDEPS=KW_LAYER_DEPS_", "-P", CheckScript.string()},
                            report, report);
}

// A fresh copy of the engine's folder in `temp` with `line` added to `file`.
fs::path PlantedCopy(const kwtest::TempFolder& temp, const char* file, const char* line) {
    const fs::path copy = temp / "audio";
    fs::remove_all(copy);
    fs::copy(AudioSource, copy, fs::copy_options::recursive);
    std::ofstream(copy / file, std::ios::app) << "\n" << line << "\n";
    return copy;
}

TEST(EngineLayers, TheTreePassesTheCheck) {
    std::string report;
    EXPECT_EQ(CheckLayers(AudioSource, &report), 0) << report;
}

TEST(EngineLayers, APlantedIncludeAgainstTheLayersFails) {
    const struct {
        const char* File;
        const char* Include;
        const char* Report;
    } cases[] = {
        {"output/output.h", "#include \"../engine/mixer.h\"", "audio/output/output.h: \"../engine/mixer.h\" reaches out"},
        {"net/playlist.cpp", "#include \"../hls/hls_playlist.h\"", "audio/net/playlist.cpp: \"../hls/hls_playlist.h\""},
        {"decode/decoder_table.cpp", "#include \"ogg/ogg_page.h\"", "is in ogg, which the layer decode does not declare"},
        {"output/null_output.cpp", "  #  include <engine/mixer.h>", "is in engine, which the layer output does not declare"},
        {"decode/ffmpeg/ffmpeg_log.cpp", "#include \"net/byte_pipe.h\"", "is in net, which the layer decode does not declare"},
    };
    kwtest::TempFolder temp("kwlayers");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Include);
        std::string report;
        EXPECT_NE(CheckLayers(PlantedCopy(temp, c.File, c.Include), &report), 0);
        EXPECT_NE(report.find(c.Report), std::string::npos) << report;
    }
    // The system's libogg is no layer of ours.
    std::string report;
    EXPECT_EQ(CheckLayers(PlantedCopy(temp, "decode/vorbis_decoder.cpp", "#include <ogg/ogg.h>"), &report), 0)
        << report;
}

}  // namespace
