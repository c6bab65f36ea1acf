#pragma once
// The invoke key every page call must present: 16 random bytes from the
// operating system, as 20 Z85 characters. Made once at start-up.
#include <string>
#include <string_view>

namespace slatewise {

class InvokeKey {
public:
    // Throws std::system_error when the system's random source fails.
    static InvokeKey generate();

    // Constant-time in the key's content.
    bool matches(std::string_view presented) const;

    // Only for placing the key into the page bridge; never for logging.
    const std::string& text() const { return text_; }

private:
    explicit InvokeKey(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace slatewise
