#pragma once
// Unguessable tokens and their digests, for refresh tokens, sign-in states and codes.
#include <string>
#include <string_view>

namespace slatewise::backend {

// 32 random bytes, base64url: `purpose` names what needed them when there is no randomness.
std::string random_token(std::string_view purpose);

// The SHA-256 digest of `text`, as raw bytes.
std::string sha256(std::string_view text);

}  // namespace slatewise::backend
