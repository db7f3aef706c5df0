// A PulseAudio null sink of this test's own, loaded with pactl and made the
// default for streams opened in this process (PULSE_SINK), so that sound from
// tests running beside it is never heard in it. Unloaded with the object.
#pragma once

#include <string>

#include "temp_folder.h"

namespace kwtest {

class PrivateSink {
public:
    PrivateSink();
    ~PrivateSink();
    PrivateSink(const PrivateSink&) = delete;
    PrivateSink& operator=(const PrivateSink&) = delete;

    bool Loaded() const { return !module_.empty(); }
    const std::string& Name() const { return name_; }

    // One and a half seconds of the sink's output as raw s16le stereo at
    // 44.1 kHz; empty when parec failed.
    std::string Pcm() const;
    // The sink plays anything but silence.
    bool Sound() const;
    // The sink delivered more than a quarter of a second, all of it silence.
    bool Silence() const;

private:
    std::string name_;
    std::string module_;
    TempFolder capture_{"kwsink"};
};

}  // namespace kwtest
