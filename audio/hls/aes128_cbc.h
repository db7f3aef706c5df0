// AES-128-CBC decryption of HLS segments through the TLS library's crypto
// (OpenSSL's libcrypto, which libcurl loads here anyway).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kw::hls {

constexpr size_t kAesBlock = 16;

// Decrypts `cipher` (a whole number of blocks) without removing the padding.
// False when the library fails.
bool DecryptAes128Cbc(const uint8_t (&key)[kAesBlock], const uint8_t (&iv)[kAesBlock], const std::string& cipher,
                      std::string& plain);

}  // namespace kw::hls
