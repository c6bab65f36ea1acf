#pragma once
// Requests and answers as the handlers see them, independent of the HTTP server library.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace slatewise::backend {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The client's hang-up while its answer is being made: a flag that running work polls, and one
// action that runs at the hang-up itself, on the connection's loop (at once, if it came first),
// so that queued work gives back its place. The action must not hold the connection: it is
// dropped when the answer is made.
class HangUp {
public:
    const std::atomic<bool>* flag() const { return &gone_; }
    void when_hung_up(std::function<void()> action) const;
    // By the connection.
    void hang_up();
    void clear();

private:
    std::atomic<bool> gone_{false};
    mutable std::mutex mutex_;
    mutable std::function<void()> action_;
};

struct HttpRequest {
    std::string method;
    std::string path;  // decoded, without the query
    Pairs query;       // decoded, in order, repeats kept
    Pairs headers;     // names in lower case
    std::string body;
    bool body_too_large = false;
    std::string client;  // the peer's address, for limits per client
    // What the request line and headers tell before the body is read.
    std::size_t target_bytes = 0;  // the raw request target, query included
    std::size_t header_bytes = 0;
    std::optional<std::uint64_t> declared_body_bytes;  // Content-Length (unreadable: the largest value)
    bool body_expected = false;
    // Set by the server once the client has hung up while its answer is being made.
    const std::atomic<bool>* hung_up = nullptr;
    const HangUp* hang_up = nullptr;  // the same, for work that waits in a queue

    bool client_gone() const { return hung_up && hung_up->load(); }
    // First value, or empty. `name` in lower case.
    std::string_view header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string body;
    Pairs headers;
    std::string_view static_body;  // used instead of body when set (compiled-in files)
    // Answered to a caller that sent the publishable key: only such a connection may idle long.
    bool keyed = false;

    HttpResponse& with_header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

HttpResponse json_response(int status, const nlohmann::json& body);
HttpResponse json_text_response(int status, std::string body);
HttpResponse empty_response(int status);

// Letter case in ASCII only, as HTTP names, tokens and e-mail domains use it.
std::string lower_ascii(std::string_view text);
bool equals_ignoring_case(std::string_view a, std::string_view b);

// `application/json`, with or without parameters such as charset.
bool is_json_media_type(std::string_view content_type);

// Decodes an application/x-www-form-urlencoded query: '+' is a space, %XX a byte.
// Malformed escapes are kept as they stand.
Pairs parse_query(std::string_view query);
std::string percent_decode(std::string_view text, bool plus_is_space);

}  // namespace slatewise::backend
