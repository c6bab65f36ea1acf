/*
 * Makes the invoke key from system randomness and compares presented keys with it.
 */
#include "core/permissions/invoke_key.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "core/permissions/z85.hpp"

namespace slatewise {

InvokeKey InvokeKey::generate() {
    std::array<std::uint8_t, 16> bytes{};
    // getentropy: POSIX, on Linux and macOS alike; at most 256 bytes a call.
    if (getentropy(bytes.data(), bytes.size()) != 0)
        throw std::system_error(errno, std::generic_category(), "reading the system's random source");
    // Encoding gives nothing only for lengths that are not a multiple of 4; 16 bytes always
    // encode, so the dereference holds.
    return InvokeKey(*z85_encode(bytes));
}

bool InvokeKey::matches(std::string_view presented) const {
    if (presented.size() != text_.size()) return false;
    unsigned char difference = 0;
    // Differences are gathered over the full length with no early exit, so timing does not tell
    // where the first wrong character is.
    for (std::size_t i = 0; i < text_.size(); ++i) difference |= static_cast<unsigned char>(text_[i] ^ presented[i]);
    return difference == 0;
}

}  // namespace slatewise
