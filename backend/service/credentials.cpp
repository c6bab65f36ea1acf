#include "service/credentials.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

namespace slatewise::backend {

bool constant_time_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string_view> bearer_token(std::string_view authorization) {
    constexpr std::string_view scheme = "bearer ";
    if (authorization.size() <= scheme.size()) return std::nullopt;
    if (!std::equal(scheme.begin(), scheme.end(), authorization.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
        return std::nullopt;
    return authorization.substr(scheme.size());
}

std::string session_id_claim(const nlohmann::json& claims) {
    auto it = claims.find("session_id");
    return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace slatewise::backend
