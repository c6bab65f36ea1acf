/*
 * Fills 32 bytes from getentropy, throws if that fails, and otherwise spells them out as hex.
 */
#include "core/sign_in/redirect_state.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace slatewise {

std::string make_redirect_state() {
    std::array<std::uint8_t, 32> bytes{};
    if (getentropy(bytes.data(), bytes.size()) != 0)
        throw std::system_error(errno, std::generic_category(), "reading the system's random source");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        // High half first, zeros kept: 0x05 gives "05", so the length stays fixed.
        text += kHex[byte >> 4];
        text += kHex[byte & 0xf];
    }
    return text;
}

}  // namespace slatewise
