#pragma once
// The loopback redirect that ends a sign-in in the system browser (RFC 8252):
// which request carries the answer, and what the browser is shown.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace slatewise {

// A request head longer than this is not the redirect.
inline constexpr std::size_t kRedirectHeadLimit = 16 * 1024;

// The redirect's query: a code, or an error in the words of whoever refused.
struct RedirectOutcome {
    std::string code;
    std::string error;  // empty when a code came
    std::string error_description;
};

// Where the redirect is expected: the path on the listener and its state.
struct RedirectTarget {
    std::string path;   // "/signed-in"
    std::string state;  // secret, compared in constant time
};

// Whether `head` (the bytes read so far) holds a complete request head.
bool request_head_complete(std::string_view head);

// The outcome a complete request head carries, or nothing when it is not a
// GET of the target's path with exactly one matching `state`: such requests
// are answered 404 and the wait goes on. The right request with neither a
// code nor an error is an `invalid_request` error. Values come back as valid
// UTF-8.
std::optional<RedirectOutcome> read_redirect(std::string_view head, const RedirectTarget& target);

// The whole HTTP answer for the redirect: a small page with nothing from
// outside, under a content security policy that allows nothing.
std::string redirect_answer(const RedirectOutcome& outcome);

// The whole HTTP answer for any other request.
std::string not_found_answer();

}  // namespace slatewise
