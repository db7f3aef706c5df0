// The alarm's own sound for when no station can be heard: a pair of short
// beeps every second or so, generated as it plays (no file). The engine
// decodes it as an endless WAV stream read through user-file callbacks, so
// it plays like any stream, at the player's stream volume.
// Thread: GUI only; the engine's reading thread runs the generator, which it
// owns from the start of the stream and frees with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kwaudio.h"

class TAlarmTone {
public:
    TAlarmTone() = default;
    ~TAlarmTone() { Stop(); }
    TAlarmTone(const TAlarmTone&) = delete;
    TAlarmTone& operator=(const TAlarmTone&) = delete;

    // Starts the tone; false when the engine refused it (no audio output).
    bool Start();
    void Stop();
    bool Playing() const { return Channel != 0; }

    static constexpr int SampleRate = 22050;
    // The bytes of the endless WAV from `offset` on (header, then 16-bit mono
    // samples); what the engine's read callback hands out.
    static void Render(uint64_t offset, uint8_t* out, size_t length);

private:
    kw_handle Channel = 0;
};
