#include "invoke_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "z85.hpp"

namespace slatewise {

InvokeKey InvokeKey::generate() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "reading the system's random source");
        }
        filled += static_cast<std::size_t>(got);
    }
    return InvokeKey(*z85_encode(bytes));
}

bool InvokeKey::matches(std::string_view presented) const {
    if (presented.size() != text_.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < text_.size(); ++i)
        difference |= static_cast<unsigned char>(text_[i] ^ presented[i]);
    return difference == 0;
}

}  // namespace slatewise
