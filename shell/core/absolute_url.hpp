#pragma once
// Absolute addresses (RFC 3986 "absolute-URI" with an authority).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace slatewise {

struct AbsoluteUrl {
    std::string text;
    std::string scheme;  // lower case
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path_and_rest;  // path, query and fragment as written
};

// Throws std::invalid_argument naming what is wrong with the text.
AbsoluteUrl parse_absolute_url(std::string_view text);

}  // namespace slatewise
