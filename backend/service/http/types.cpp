/*
 * Implements the request and answer helpers and the hang-up signal shared between a connection and
 * the work done for it. HangUp guards its flag and its single action with one mutex, and runs the
 * action outside it. The text functions treat letter case in ASCII only, whatever the locale, and
 * parse_query splits the raw text before percent_decode touches the pieces.
 */
#include "service/http/types.hpp"

#include <algorithm>

namespace slatewise::backend {

void HangUp::when_hung_up(std::function<void()> action) const {
    {
        std::lock_guard lock(mutex_);
        // Checked under the same lock that hang_up() takes, so an action is either stored before
        // the hang-up collects it or run here at once; it cannot fall between the two. A later
        // action replaces one already stored.
        if (!gone_.load()) {
            action_ = std::move(action);
            return;
        }
    }
    action();
}

void HangUp::hang_up() {
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
        action.swap(action_);
    }
    // Run after the lock is released, so an action that calls back into this object does not
    // deadlock. The swap has emptied action_, so a second hang-up does not run it again.
    if (action) action();
}

void HangUp::clear() {
    // Declared before the lock and therefore destroyed after it is released: whatever the action
    // captured is destroyed without the mutex held.
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    gone_ = false;
    dropped.swap(action_);
}

std::string_view HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    // A missing header and one with an empty value look the same here; has_header() tells them
    // apart. A returned view points into this request's headers.
    return {};
}

bool HttpRequest::has_header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return true;
    return false;
}

HttpResponse json_text_response(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    return response;
}

// Written without indentation, and with non-ASCII characters as UTF-8 rather than as escapes.
HttpResponse json_response(int status, const nlohmann::json& body) {
    // Invalid UTF-8 from a database text is replaced, never a reason to fail the answer.
    return json_text_response(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

HttpResponse empty_response(int status) {
    HttpResponse response;
    response.status = status;
    return response;
}

namespace {
char lower_of(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower_of);
    return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower_of(x) == lower_of(y); });
}

bool is_json_media_type(std::string_view type) {
    // Parameters are cut off first, so "application/json ; charset=utf-8" leaves "application/json
    // " and the loops below then strip the space.
    std::string_view media = type.substr(0, type.find(';'));
    while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
    while (!media.empty() && media.front() == ' ') media.remove_prefix(1);
    return equals_ignoring_case(media, "application/json");
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both digits must lie within the text: "%41" gives 4 * 16 + 1 = 65, the letter A, while
        // "%4" and "%zz" are copied as they stand. Decoding is a single pass, so "%2B" yields a
        // plus sign that is not turned into a space.
        if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

Pairs parse_query(std::string_view query) {
    Pairs pairs;
    while (!query.empty()) {
        auto end = query.find('&');
        // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its key or
        // value. For example, "a=1&&b&c=x=y" gives a with "1", b with an empty value and c with
        // "x=y"; the empty part is skipped.
        std::string_view part = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        std::string_view key = part.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
        pairs.emplace_back(percent_decode(key, true), percent_decode(value, true));
    }
    return pairs;
}

}  // namespace slatewise::backend
