// The access-token check: any bearer text is valid or refused with a status, never a crash,
// and nothing signed with another secret passes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/crypto/jwt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace slatewise::backend;
    const std::string_view token(reinterpret_cast<const char*>(data), size);
    // The seed tokens are signed with this secret and expire in 2100.
    constexpr std::string_view secret = "fuzzing-only-signing-secret";
    constexpr std::int64_t now = 1'800'000'000;
    const JwtCheck check = verify_jwt(token, secret, now, "authenticated");
    if (check.status == JwtStatus::valid && !check.claims.is_object()) __builtin_trap();
    describe(check.status);
    looks_like_jwt(token);
    if (verify_jwt(token, "another-secret", now, "authenticated").status == JwtStatus::valid) __builtin_trap();
    return 0;
}
