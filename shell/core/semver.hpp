#pragma once
// Semantic versions (semver.org 2.0.0).
#include <cstdint>
#include <string>
#include <string_view>

namespace slatewise {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // without the "-"
    std::string build;        // without the "+"
    std::string to_string() const;
};

// Throws std::invalid_argument naming what is wrong with the text.
SemVer parse_semver(std::string_view text);

}  // namespace slatewise
