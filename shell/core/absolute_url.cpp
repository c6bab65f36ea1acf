/*
 * Splits an address into scheme, host, port and remainder in one left-to-right pass, throwing
 * through fail() at the first rule it breaks. Each step narrows a view of the text: scheme up to
 * the first colon, authority up to the first '/', '?' or '#', then host and port within the
 * authority. The scheme is lowercased, while the host and the remainder keep their spelling.
 */
#include "core/absolute_url.hpp"

#include <cctype>
#include <charconv>
#include <stdexcept>

namespace slatewise {
namespace {

[[noreturn]] void fail(std::string_view text, std::string_view why) {
    throw std::invalid_argument("invalid address \"" + std::string(text) + "\": " + std::string(why));
}

bool scheme_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

}  // namespace

AbsoluteUrl parse_absolute_url(std::string_view text) {
    AbsoluteUrl url;
    url.text = text;
    for (char c : text) {
        // Bytes from 0x80 up pass, so UTF-8 text is accepted.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) fail(text, "contains a space or control character");
    }
    const auto colon = text.find(':');
    // "localhost:80" passes here with the scheme "localhost" and then fails for want of "//".
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        fail(text, "no scheme");
    for (char c : text.substr(0, colon)) {
        if (!scheme_char(c)) fail(text, "invalid scheme");
        url.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) fail(text, "no host");
    rest.remove_prefix(2);
    const auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    url.path_and_rest = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
    // User information is dropped from the host, though url.text still holds it; the last '@'
    // counts, so "a@b@c" gives the host "c".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) fail(text, "unclosed IPv6 address");
        host = authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host.empty()) fail(text, "empty host");
    url.host = host;
    std::string_view port = authority.substr(host.size());
    if (!port.empty()) {
        // Only a bracketed host can leave something other than a colon here, as in "[::1]x".
        if (port[0] != ':') fail(text, "invalid host");
        port.remove_prefix(1);
        if (!port.empty()) {
            std::uint16_t value = 0;
            const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
            // 65536 sets ec because it overflows 16 bits; "80a" stops before the end. Port 0
            // passes.
            if (ec != std::errc{} || end != port.data() + port.size()) fail(text, "invalid port");
            url.port = value;
        }
    }
    return url;
}

}  // namespace slatewise
