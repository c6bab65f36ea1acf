#pragma once
// Password hashing with bcrypt through libcrypt, in the "$2b$" format hosted auth services store.
#include <string>
#include <string_view>

namespace slatewise::backend {

constexpr int kBcryptCost = 10;

std::string hash_password(std::string_view password);
bool verify_password(std::string_view password, std::string_view stored_hash);

// Spends the time of one verification, so that unknown accounts answer as slowly as known ones.
void verify_password_decoy(std::string_view password);

}  // namespace slatewise::backend
