/*
 * Produces random tokens and SHA-256 digests through OpenSSL, failing outright rather than
 * returning a token built from weak bytes.
 */
#include "service/crypto/random.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "service/crypto/base64url.hpp"

namespace slatewise::backend {

std::string random_token(std::string_view purpose) {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no randomness for " + std::string(purpose));
    return base64url_encode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

std::string sha256(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    // The explicit length matters: a raw digest may contain zero bytes, which would cut a C-string
    // copy short.
    return std::string(reinterpret_cast<char*>(digest), length);
}

}  // namespace slatewise::backend
