/*
 * Checks a pattern's escapes once on construction, then matches subjects against the raw text
 * without recursion or allocation.
 */
#include "core/permissions/glob.hpp"

namespace slatewise {

GlobPattern::GlobPattern(std::string_view text) : text_(text) {
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] != '\\') continue;
        // Refusing a lone final escape here is what lets matches read the character after a "\"
        // without a bounds check.
        if (i + 1 == text_.size()) throw PatternError("pattern ends in an escape: " + text_);
        ++i;
    }
}

namespace {

// "?" stands for one UTF-8 character, not one byte.
std::size_t next_character(std::string_view text, std::size_t at) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
}

}  // namespace

// Iterative matcher with one backtrack point: the last "*" seen.
bool GlobPattern::matches(std::string_view subject) const {
    std::size_t p = 0, s = 0;
    std::size_t star = std::string::npos, resume = 0;
    while (s < subject.size()) {
        if (p < text_.size() && text_[p] == '*') {
            // The star first takes nothing; resume marks where its run ends so far.
            star = p++;
            resume = s;
            continue;
        }
        if (p < text_.size()) {
            const bool escaped = text_[p] == '\\';
            const char want = escaped ? text_[p + 1] : text_[p];
            if (!escaped && want == '?') {
                ++p;
                s = next_character(subject, s);
                continue;
            }
            if (want == subject[s]) {
                p += escaped ? 2 : 1;
                ++s;
                continue;
            }
        }
        if (star == std::string::npos) return false;
        // On a mismatch the last star takes one more character and the rest is tried again: "a*c"
        // on "abcbc" fails at the second "b", then ends on the last "c".
        p = star + 1;
        s = resume = next_character(subject, resume);
    }
    while (p < text_.size() && text_[p] == '*') ++p;
    return p == text_.size();
}

}  // namespace slatewise
