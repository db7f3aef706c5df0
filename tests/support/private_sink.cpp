/*
 * Loads a null sink named after the process id, points PULSE_SINK at it, and judges sound by
 * recording the sink's monitor.
 */
#include "private_sink.h"

#include <unistd.h>

#include <cstdlib>

#include "programs.h"

namespace kwtest {

PrivateSink::PrivateSink() : name_("kwsink" + std::to_string(getpid())) {
    const std::string module =
        RunAndRead({"pactl", "load-module", "module-null-sink", "sink_name=" + name_, "rate=44100"});
    // pactl prints the module's index: "23\n" becomes "23", and no output leaves module_ empty, so
    // Loaded() is false.
    module_ = module.substr(0, module.find_first_of("\r\n"));
    if (Loaded()) setenv("PULSE_SINK", name_.c_str(), 1);
}

PrivateSink::~PrivateSink() {
    if (!Loaded()) return;
    unsetenv("PULSE_SINK");
    RunAndRead({"pactl", "unload-module", module_});
}

std::string PrivateSink::Pcm() const {
    // parec writes into a file: raw PCM is full of zero bytes.
    const std::filesystem::path file = capture_ / "sink.raw";
    // parec records until stopped, so timeout ends it.
    RunAndRead({"timeout", "1.5", "parec", "-d", name_ + ".monitor", "--raw", "--format=s16le",
                "--channels=2", "--rate=44100", file.string()});
    std::string pcm = ReadFile(file);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return pcm;
}

bool PrivateSink::Sound() const { return Pcm().find_first_not_of('\0') != std::string::npos; }

bool PrivateSink::Silence() const {
    const std::string pcm = Pcm();
    // Stereo s16le at 44100 Hz is 176400 bytes a second, so 44100 bytes are a quarter.
    return pcm.size() > 44100 && pcm.find_first_not_of('\0') == std::string::npos;
}

}  // namespace kwtest
