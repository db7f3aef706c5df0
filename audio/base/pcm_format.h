// The engine's one internal PCM format: 44100 Hz, stereo, float32 interleaved.
#pragma once
#include <cstdint>

namespace kw {
constexpr int kOutputRate = 44100;
constexpr int kOutputChannels = 2;
constexpr uint64_t kBytesPerFrame = kOutputChannels * sizeof(float);
constexpr double kBytesPerSecond = double(kOutputRate) * kBytesPerFrame;
}  // namespace kw
