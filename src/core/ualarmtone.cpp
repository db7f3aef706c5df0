// The alarm tone; see ualarmtone.h.
#include "ualarmtone.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "ubass.h"
#include "ulog.h"

namespace {

constexpr size_t HeaderSize = 44;
constexpr double PitchHz = 988.0;     // B5: heard through sleep, not shrill
constexpr double BeepSeconds = 0.12;
constexpr double GapSeconds = 0.08;
constexpr double CycleSeconds = 1.1;  // beep, gap, beep, pause
constexpr double RampSeconds = 0.005; // soft edges: no clicks
constexpr double Loudness = 0.5;

// "RIFF….WAVEfmt …data…" for 16-bit mono PCM of unknown, endless length.
void WriteHeader(uint8_t (&h)[HeaderSize]) {
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    auto put16 = [&](size_t at, uint16_t v) {
        h[at] = uint8_t(v);
        h[at + 1] = uint8_t(v >> 8);
    };
    auto tag = [&](size_t at, const char* t) { std::copy(t, t + 4, h + at); };
    tag(0, "RIFF");
    put32(4, 0xFFFFFFFFu);
    tag(8, "WAVE");
    tag(12, "fmt ");
    put32(16, 16);
    put16(20, 1);  // PCM
    put16(22, 1);  // mono
    put32(24, TAlarmTone::SampleRate);
    put32(28, TAlarmTone::SampleRate * 2);
    put16(32, 2);
    put16(34, 16);
    tag(36, "data");
    put32(40, 0xFFFFFFFFu - HeaderSize + 8);
}

// Loudness 0..1 of the beep pattern at `t` seconds into a cycle.
double Envelope(double t) {
    for (double beepStart : {0.0, BeepSeconds + GapSeconds}) {
        const double into = t - beepStart;
        if (into < 0 || into >= BeepSeconds) continue;
        return std::min({1.0, into / RampSeconds, (BeepSeconds - into) / RampSeconds});
    }
    return 0.0;
}

int16_t Sample(uint64_t index) {
    const double t = double(index) / TAlarmTone::SampleRate;
    const double inCycle = std::fmod(t, CycleSeconds);
    const double wave = std::sin(2 * std::numbers::pi * PitchHz * t);
    return int16_t(std::lround(32767.0 * Loudness * Envelope(inCycle) * wave));
}

// The generator's position, owned by the engine's stream from its start.
struct TToneReader {
    uint64_t Offset = 0;
};

uint32_t ReadTone(void* buffer, uint32_t length, void* user) {
    auto* reader = static_cast<TToneReader*>(user);
    TAlarmTone::Render(reader->Offset, static_cast<uint8_t*>(buffer), length);
    reader->Offset += length;
    return length;
}

void CloseTone(void* user) { std::unique_ptr<TToneReader> owned(static_cast<TToneReader*>(user)); }

kw_qword UnknownLength(void*) { return 0; }

kw_bool NoSeek(kw_qword, void*) { return 0; }

}  // namespace

void TAlarmTone::Render(uint64_t offset, uint8_t* out, size_t length) {
    uint8_t header[HeaderSize];
    WriteHeader(header);
    for (size_t i = 0; i < length; ++i) {
        const uint64_t at = offset + i;
        if (at < HeaderSize) {
            out[i] = header[at];
            continue;
        }
        const uint64_t byte = at - HeaderSize;
        const auto sample = uint16_t(Sample(byte / 2));
        out[i] = uint8_t(byte % 2 == 0 ? sample & 0xFF : sample >> 8);
    }
}

bool TAlarmTone::Start() {
    if (Channel != 0) return true;
    if (!Bass.StreamCreateFileUser) return false;
    static const kw_file_procs procs = {&CloseTone, &UnknownLength, &ReadTone, &NoSeek};
    // The stream owns the reader from here: its close callback frees it,
    // also when the stream is refused.
    auto reader = std::make_unique<TToneReader>();
    Channel = Bass.StreamCreateFileUser(0, 0, &procs, reader.release());
    if (Channel == 0) {
        PLAYER_LOG("alarm", "the alarm tone did not open (error %d)", Bass.ErrorGetCode ? Bass.ErrorGetCode() : -1);
        return false;
    }
    if (!Bass.ChannelPlay(Channel, 1)) {
        PLAYER_LOG("alarm", "the alarm tone did not start (error %d)", Bass.ErrorGetCode ? Bass.ErrorGetCode() : -1);
        Stop();
        return false;
    }
    return true;
}

void TAlarmTone::Stop() {
    if (Channel == 0) return;
    if (Bass.ChannelStop) Bass.ChannelStop(Channel);
    if (Bass.StreamFree) Bass.StreamFree(Channel);
    Channel = 0;
}
