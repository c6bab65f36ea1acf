#pragma once
// Byte-to-text helpers for request paths and served pages.
#include <string>
#include <string_view>

namespace slatewise {

// Valid UTF-8 stays as it is; each maximal invalid subpart becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes %XX escapes (either case); a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view text);

// Text safe inside HTML, in an element or a quoted attribute.
std::string html_escaped(std::string_view text);

}  // namespace slatewise
