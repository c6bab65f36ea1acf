/*
 * Judges a request by its head alone and words the answers to failures. gateway_refusal runs its
 * checks in a fixed order and returns the first Failure, or nothing when the request may go on;
 * gateway_answer turns a Failure into a status with {message, hint}. The path helpers split the
 * auth and table APIs from the service's own paths, and the router uses them to choose handlers.
 */
#include "service/router/gateway.hpp"

#include "service/identity/caller.hpp"

namespace slatewise::backend {
namespace {

// "/auth/v1/" and "/rest/v1/" are both nine bytes long, so one length serves both; a prefix of
// another length would break api_route.
constexpr std::size_t kApiPrefixBytes = std::string_view("/auth/v1/").size();

// A page on another site that gets its own name to resolve to 127.0.0.1 (DNS rebinding) still
// sends that name as Host: only the service's own address is answered.
bool host_allowed(std::string_view host, const GatewaySettings& settings) {
    std::string name = lower_ascii(host);
    std::string suffix = ":" + std::to_string(settings.port);
    // Only the service's own port is cut off. With port 54321, "localhost:54321" becomes
    // "localhost", while "localhost:8080" stays whole and is refused.
    if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    if (name == "127.0.0.1" || name == "localhost") return true;
    // A proxy on another computer names the address it connects to; a wildcard is no name.
    const std::string& own = settings.listen_address;
    if (own == "0.0.0.0" || own == "::") return false;
    // An IPv6 address stands in brackets in a Host header, so "::1" must also match "[::1]".
    return name == own || name == "[" + own + "]";
}

HttpResponse message_answer(int status, std::string_view message, std::string_view hint = {}) {
    nlohmann::json body = {{"message", message}};
    if (!hint.empty()) body["hint"] = hint;
    return json_response(status, body);
}

}  // namespace

// The closing slash is part of the prefix: "/rest/v1" without it belongs to the service and ends
// as not found.
Api api_of(std::string_view path) {
    if (path.starts_with("/auth/v1/")) return Api::auth;
    if (path.starts_with("/rest/v1/")) return Api::table;
    return Api::service;
}

// "/rest/v1/pupils" gives "pupils". Only the length is checked, not the prefix, so the result
// means something only for paths that api_of assigns to an API.
std::string_view api_route(std::string_view path) {
    return path.size() >= kApiPrefixBytes ? path.substr(kApiPrefixBytes) : std::string_view{};
}

bool opened_by_browser(const HttpRequest& head) {
    return head.method == "GET" && (head.path == "/auth/v1/authorize" || head.path == "/auth/v1/callback");
}

// The order matters: sizes, then Host, then the paths that need no key, and the key last.
std::optional<Failure> gateway_refusal(const HttpRequest& head, const GatewaySettings& settings) {
    // A head too long to read whole may lack its Host header, so its size is checked first.
    if (head.target_bytes > settings.max_target_bytes)
        return Failure{FailureKind::target_too_long, settings.max_target_bytes};
    if (head.header_bytes > settings.max_header_bytes)
        return Failure{FailureKind::headers_too_large, settings.max_header_bytes};
    if (!host_allowed(head.header("host"), settings)) return Failure{FailureKind::wrong_host};
    const std::string& path = head.path;
    // Handled ahead of the general OPTIONS rule and the key check, so the library loads without a
    // key.
    if (path == kClientLibraryPath) {
        if (head.method != "GET" && head.method != "HEAD" && head.method != "OPTIONS")
            return Failure{FailureKind::method_not_allowed};
        return std::nullopt;
    }
    // A browser's preflight cannot carry the apikey header, so asking for the key here would block
    // every cross-origin call that needs one.
    if (head.method == "OPTIONS") return std::nullopt;
    if (path == "/health") {
        if (head.method != "GET" && head.method != "HEAD") return Failure{FailureKind::method_not_allowed};
        return std::nullopt;
    }
    // The service's own paths were dealt with above, so what is left outside the two APIs does not
    // exist.
    if (api_of(path) == Api::service) return Failure{FailureKind::not_found, 0, path};
    if (opened_by_browser(head)) return std::nullopt;
    switch (check_key(head, settings.publishable_key)) {
        case KeyCheck::missing:
            return Failure{FailureKind::no_key};
        case KeyCheck::wrong:
            return Failure{FailureKind::wrong_key};
        case KeyCheck::matches:
            break;
    }
    return std::nullopt;
}

// Kinds whose hint names a size read failure.limit, and not_found reads failure.path, so whoever
// creates such a Failure must fill these in.
HttpResponse gateway_answer(const Failure& failure) {
    constexpr std::string_view kSendKey = "send the publishable key in the apikey header";
    switch (failure.kind) {
        case FailureKind::target_too_long:
            return message_answer(414, "URI too long",
                                  "requests are limited to " + describe_bytes(failure.limit) + " of path and query");
        case FailureKind::headers_too_large:
            return message_answer(431, "Request header fields too large",
                                  "headers are limited to " + describe_bytes(failure.limit));
        case FailureKind::wrong_host:
            return message_answer(421, "This service answers only to the host names 127.0.0.1 and localhost");
        case FailureKind::method_not_allowed:
            return message_answer(405, "Method not allowed");
        case FailureKind::not_found:
            return message_answer(404, "Not found: " + failure.path);
        case FailureKind::no_key:
            return message_answer(401, "No API key found in request", kSendKey);
        case FailureKind::wrong_key:
            return message_answer(401, "Invalid API key", kSendKey);
        // Retry-After tells a client in seconds how long to wait before it tries again.
        case FailureKind::busy: {
            HttpResponse answer = message_answer(503, "The service is busy", "try again in a moment");
            answer.with_header("Retry-After", "1");
            return answer;
        }
        // 499 is not a standard status; the connection is already closed, so it mainly labels the
        // outcome.
        case FailureKind::client_gone:
            return message_answer(499, "The client closed the connection");
        case FailureKind::not_json:
            return message_answer(415, "Content-Type must be application/json");
        case FailureKind::body_too_large:
            return message_answer(413, "Request body too large",
                                  "bodies are limited to " + describe_bytes(failure.limit));
        case FailureKind::database_unavailable:
            return message_answer(503, "The database is not reachable", "try again shortly");
        // Leaves the switch for the general 500 below, which gives no detail of the cause.
        case FailureKind::internal:
            break;
    }
    return message_answer(500, "Internal error");
}

}  // namespace slatewise::backend
