#include "hls/aes128_cbc.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "base/log.h"

namespace kw::hls {

namespace {
struct ContextFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
}  // namespace

bool DecryptAes128Cbc(const uint8_t (&key)[kAesBlock], const uint8_t (&iv)[kAesBlock], const std::string& cipher,
                      std::string& plain) {
    if (cipher.size() % kAesBlock != 0 || cipher.size() > size_t(INT_MAX)) return false;
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1) {
        KW_LOG("hls", "AES-128 is not available from the crypto library");
        return false;
    }
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);  // the caller checks and removes the padding
    plain.assign(cipher.size(), '\0');
    int n = 0, tail = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptUpdate(ctx.get(), out, &n, reinterpret_cast<const unsigned char*>(cipher.data()),
                          int(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + n, &tail) != 1)
        return false;
    plain.resize(size_t(n + tail));
    return true;
}

}  // namespace kw::hls
