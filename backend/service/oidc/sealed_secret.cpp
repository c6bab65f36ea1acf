/*
 * Encrypts and decrypts a short byte string with AES-256-GCM through OpenSSL. Both directions
 * derive the same 32-byte key from the signing secret, and the sealed form carries its own nonce
 * and tag, so opening needs just the sealed bytes and that secret. Sealing throws when OpenSSL
 * fails, while opening gives nullopt whether the input is too short, altered or sealed under
 * another secret.
 */
#include "service/oidc/sealed_secret.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace slatewise::backend {
namespace {

constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// A key of its own purpose: the signing secret itself never encrypts anything.
std::string sealing_key(std::string_view signing_secret) {
    // Changing this text changes the derived key, and what was sealed before then no longer opens.
    static constexpr std::string_view kPurpose = "slatewise provider client secrets";
    unsigned char key[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), signing_secret.data(), static_cast<int>(signing_secret.size()),
         reinterpret_cast<const unsigned char*>(kPurpose.data()), kPurpose.size(), key, &length);
    return std::string(reinterpret_cast<char*>(key), length);
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

std::string seal_secret(std::string_view plain, std::string_view signing_secret) {
    const std::string key = sealing_key(signing_secret);
    // Sized once for all three parts: a 10-byte secret gives 12 + 10 + 16 = 38 bytes, and the
    // calls below write straight into it.
    std::string sealed(kNonceBytes + plain.size() + kTagBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // A fresh nonce for each call, because GCM loses its protection when one key meets the same
    // nonce twice.
    if (RAND_bytes(out, kNonceBytes) != 1) throw std::runtime_error("no randomness to seal the client secret");
    Cipher context(EVP_CIPHER_CTX_new());
    int written = 0, final_bytes = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), out) != 1 ||
        EVP_EncryptUpdate(context.get(), out + kNonceBytes, &written, bytes(plain), static_cast<int>(plain.size())) !=
            1 ||
        EVP_EncryptFinal_ex(context.get(), out + kNonceBytes + written, &final_bytes) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + kNonceBytes + plain.size()) != 1)
        throw std::runtime_error("could not seal the client secret");
    return sealed;
}

std::optional<std::string> open_secret(std::string_view sealed, std::string_view signing_secret) {
    // Keeps the subtraction below from wrapping around. Exactly 28 bytes passes and is an empty
    // secret.
    if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
    const std::string key = sealing_key(signing_secret);
    const std::size_t length = sealed.size() - kNonceBytes - kTagBytes;
    std::string plain(length, '\0');
    std::string tag(sealed.substr(kNonceBytes + length));
    Cipher context(EVP_CIPHER_CTX_new());
    int written = 0, final_bytes = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    // The tag must be set before the final call, which is where GCM compares it. Until that
    // succeeds the bytes in `plain` are unverified, so a failure returns none of them.
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(sealed)) != 1 ||
        EVP_DecryptUpdate(context.get(), out, &written, bytes(sealed.substr(kNonceBytes)), static_cast<int>(length)) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + written, &final_bytes) != 1)
        return std::nullopt;
    return plain;
}

}  // namespace slatewise::backend
