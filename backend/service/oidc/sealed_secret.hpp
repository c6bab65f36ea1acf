#pragma once
// A provider's client secret at rest: AES-256-GCM under a key derived from the data folder's
// signing secret, so that a copy of the database alone holds no usable client secret.
#include <optional>
#include <string>
#include <string_view>

namespace slatewise::backend {

// nonce | ciphertext | tag, as bytes.
std::string seal_secret(std::string_view plain, std::string_view signing_secret);
// Empty when the bytes were not sealed under this signing secret.
std::optional<std::string> open_secret(std::string_view sealed, std::string_view signing_secret);

}  // namespace slatewise::backend
