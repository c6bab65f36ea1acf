/*
 * Checks the shape of e-mail addresses, domains and passwords with functions that hold no state.
 * An address is cut at its single '@': the local part is tested character by character, while the
 * domain is lower-cased and handed to the stricter domain check, which walks it label by label.
 */
#include "service/auth/accounts.hpp"

#include <algorithm>
#include <cctype>

#include "service/http/types.hpp"

namespace slatewise::backend {
namespace {

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9, only C3
// counts, and the length is 1.
std::size_t utf8_length(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool local_part_char(char c) {
    // std::isalnum is undefined for negative values, so a char above 0x7F must be converted first.
    unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || std::string_view(".!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
}

}  // namespace

bool valid_email(std::string_view email) {
    if (email.size() > 254) return false;
    auto at = email.find('@');
    // The index of '@' equals the local part's length, so 64 passes and 65 does not.
    if (at == std::string_view::npos || at == 0 || at > 64 || email.find('@', at + 1) != std::string_view::npos)
        return false;
    std::string_view local = email.substr(0, at), domain = email.substr(at + 1);
    if (!std::all_of(local.begin(), local.end(), local_part_char)) return false;
    return valid_domain(normalise_email(domain));
}

bool valid_domain(std::string_view domain) {
    if (domain.empty() || domain.size() > 253 || domain.find('.') == std::string_view::npos) return false;
    while (!domain.empty()) {
        auto dot = domain.find('.');
        std::string_view label = domain.substr(0, dot);
        // The empty test comes first because front() and back() need a character; it also refuses
        // "a..b" and ".a".
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(),
                         [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }))
            return false;
        if (dot == std::string_view::npos) break;
        domain.remove_prefix(dot + 1);
        if (domain.empty()) return false;  // a trailing dot
    }
    return true;
}

std::string normalise_email(std::string_view email) { return lower_ascii(email); }

std::string password_problem(std::string_view password) {
    if (utf8_length(password) < 6) return "Password should be at least 6 characters.";
    // bcrypt reads only the first 72 bytes; a longer password would be silently cut.
    if (password.size() > 72) return "Password cannot be longer than 72 characters.";
    if (password.find('\0') != std::string_view::npos) return "Password cannot contain a NUL character.";
    return {};
}

}  // namespace slatewise::backend
