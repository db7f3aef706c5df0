// The WAVE header that precedes the samples on the encoder's standard input.
#pragma once

#include <array>
#include <cstdint>

namespace kw::enc {

constexpr uint32_t kEncoderRate = 44100;
constexpr uint16_t kEncoderChannels = 2;

// 44-byte header for 16-bit PCM of unknown length. Both size fields hold
// 0xFFFFFFFF: lame honours a real data size and would stop reading after it,
// while this value makes it encode until the end of its input.
std::array<uint8_t, 44> StreamingWavHeader(uint32_t rate, uint16_t channels);

}  // namespace kw::enc
