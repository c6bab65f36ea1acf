/*
 * Compares byte strings with CRYPTO_memcmp, which needs equal lengths, so sizes are checked first.
 */
#include "service/crypto/secrets.hpp"

#include <openssl/crypto.h>

namespace slatewise::backend {

bool constant_time_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace slatewise::backend
