/*
 * Hashes passwords and checks them against stored hashes by running bcrypt through libcrypt, with
 * one helper behind hashing, checking and the decoy.
 */
#include "service/auth/passwords.hpp"

#include <crypt.h>

#include <memory>
#include <stdexcept>

#include "service/crypto/secrets.hpp"

namespace slatewise::backend {
namespace {

std::string run_crypt(std::string_view password, const char* setting) {
    // Each call has its own work area, so threads hashing at once share no state; it is on the
    // heap because crypt_data is tens of kilobytes.
    auto data = std::make_unique<crypt_data>();
    std::string pw(password);
    if (crypt_rn(pw.c_str(), setting, data.get(), sizeof(crypt_data)) == nullptr)
        throw std::runtime_error("password hashing failed");
    return data->output;
}

}  // namespace

std::string hash_password(std::string_view password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // A null random source makes libcrypt draw the salt from the operating system.
    if (crypt_gensalt_rn("$2b$", kBcryptCost, nullptr, 0, setting, sizeof setting) == nullptr)
        throw std::runtime_error("could not make a password salt");
    return run_crypt(password, setting);
}

bool verify_password(std::string_view password, std::string_view stored_hash) {
    if (!stored_hash.starts_with("$2b$") && !stored_hash.starts_with("$2a$") && !stored_hash.starts_with("$2y$"))
        return false;
    std::string setting(stored_hash);
    std::string computed;
    try {
        // A bcrypt hash starts with its own prefix, cost and salt, so it serves as the setting,
        // and hashes made at another cost still verify.
        computed = run_crypt(password, setting.c_str());
    } catch (const std::runtime_error&) {
        return false;
    }
    return constant_time_equal(computed, stored_hash);
}

void verify_password_decoy(std::string_view password) {
    // Made on the first call, which therefore costs two bcrypt runs; later calls cost one.
    static const std::string decoy = hash_password("slatewise-decoy-password");
    (void)verify_password(password, decoy);
}

}  // namespace slatewise::backend
