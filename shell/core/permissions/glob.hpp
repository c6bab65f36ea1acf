#pragma once
// Glob patterns over labels and addresses: "*" matches any run of characters,
// "?" exactly one, and "\" takes the next character literally.
#include <stdexcept>
#include <string>
#include <string_view>

namespace slatewise {

struct PatternError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class GlobPattern {
public:
    // Throws PatternError for a pattern that ends in a lone "\".
    explicit GlobPattern(std::string_view text);

    bool matches(std::string_view subject) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace slatewise
