/*
 * Parses a version by cutting optional parts off its end, build first and then pre-release, and
 * reading three numbers from what is left. The helpers receive the whole text along with their
 * part, so that an error can quote the full version. to_string puts the parts together again.
 */
#include "core/semver.hpp"

#include <charconv>
#include <stdexcept>

namespace slatewise {
namespace {

[[noreturn]] void fail(std::string_view text, std::string_view why) {
    throw std::invalid_argument("invalid version \"" + std::string(text) + "\": " + std::string(why));
}

bool is_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

std::uint64_t number(std::string_view whole, std::string_view part) {
    // Checked before conversion, so a sign, a blank or an empty part is refused and from_chars
    // reads the part to its end.
    if (!is_digits(part)) fail(whole, "expected a number, got \"" + std::string(part) + "\"");
    if (part.size() > 1 && part[0] == '0') fail(whole, "leading zero in \"" + std::string(part) + "\"");
    std::uint64_t value = 0;
    // Values above 64 bits end here, such as 18446744073709551616.
    if (std::from_chars(part.data(), part.data() + part.size(), value).ec != std::errc{})
        fail(whole, "number too large");
    return value;
}

void check_identifiers(std::string_view whole, std::string_view list, bool numeric_rule) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = list.find('.', start);
        const std::string_view id =
            list.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // This also catches an empty list and a dot at either end: after "rc." the next identifier
        // starts at the end of the text and is empty.
        if (id.empty()) fail(whole, "empty identifier");
        if (id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
            std::string_view::npos)
            fail(whole, "invalid character in \"" + std::string(id) + "\"");
        // Only all-digit identifiers fall under the rule: "rc.01" is refused, "01a" passes, and
        // build metadata such as "001" is exempt.
        if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0')
            fail(whole, "leading zero in \"" + std::string(id) + "\"");
        if (dot == std::string_view::npos) return;
        start = dot + 1;
    }
}

}  // namespace

SemVer parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    // The build goes first because it may contain a "-": in "1.2.3+a-b" that dash must not start a
    // pre-release.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = core.substr(plus + 1);
        check_identifiers(text, v.build, false);
        core = core.substr(0, plus);
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre_release = core.substr(dash + 1);
        check_identifiers(text, v.pre_release, true);
        core = core.substr(0, dash);
    }
    const auto dot1 = core.find('.');
    const auto dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) fail(text, "expected major.minor.patch");
    v.major = number(text, core.substr(0, dot1));
    v.minor = number(text, core.substr(dot1 + 1, dot2 - dot1 - 1));
    v.patch = number(text, core.substr(dot2 + 1));
    return v;
}

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) s += "-" + pre_release;
    if (!build.empty()) s += "+" + build;
    return s;
}

}  // namespace slatewise
