/*
 * Answers HTTP requests for the auth and table APIs, a health probe and an embedded client
 * library. The checks that need only the request line and headers sit in refusal, reached through
 * screen; handle goes to route, which does not repeat the host and key checks, so screen has to
 * run first. Both entry points pass their answers through with_cors, and api_of picks the error
 * shape on either path. Settings and catalog stay unchanged after construction and each thread
 * uses its own database connection, which lets requests run side by side.
 */
#include "service/service.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <variant>

#include "service/credentials.hpp"
#include "service/embedded.hpp"

namespace slatewise::backend {
namespace {

constexpr std::string_view kAllowedMethods = "GET, HEAD, POST, PATCH, OPTIONS";
constexpr std::string_view kAllowedHeaders =
    "apikey, authorization, x-client-info, content-type, prefer, accept-profile, content-profile, range";

// During an outage every request fails the same way: say so once every few seconds, not per request.
void log_unavailable(const char* what) {
    static std::atomic<std::int64_t> last_logged{0};
    std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // With a line logged at second 100, failures at 101 to 104 stay silent and one at 105 logs
    // again. When several threads reach 105 together, the exchange succeeds for one; the others
    // find the value already changed and print nothing.
    std::int64_t previous = last_logged.load();
    if (now - previous >= 5 && last_logged.compare_exchange_strong(previous, now))
        std::cerr << "slatewise-backend: " << what << std::endl;
}

}  // namespace

Api api_of(std::string_view path) {
    if (path.starts_with("/auth/v1/")) return Api::auth;
    if (path.starts_with("/rest/v1/")) return Api::table;
    return Api::service;
}

HttpResponse error_answer(Api api, int status, std::string_view code, std::string_view message, std::string_view hint) {
    switch (api) {
        case Api::auth:
            return auth_error(status, code, message);
        case Api::table:
            return rest_error(status, code, message, nullptr,
                              hint.empty() ? nlohmann::json(nullptr) : nlohmann::json(hint));
        case Api::service:
            break;
    }
    // The service's own shape has no field for the code, so it is dropped here, just as the auth
    // shape above leaves out the hint.
    nlohmann::json body = {{"message", message}};
    if (!hint.empty()) body["hint"] = hint;
    return json_response(status, body);
}

// The order of the members matters: tables_ keeps a reference to catalog_ and reads its limits
// from settings_, so both must be declared before it. The limits come from the member because the
// parameter has been moved from by then. A copied or moved Service would still point at the
// catalog of the old one.
Service::Service(ServiceSettings settings, Catalog catalog, AuthSettings auth)
    : settings_(std::move(settings)),
      catalog_(std::move(catalog)),
      auth_(std::move(auth)),
      tables_(catalog_, settings_.max_rows, settings_.max_answer_bytes) {}

// One connection per worker thread: requests on a thread run one after another, so they never share it.
Connection& Service::connection() const {
    // Created on a thread's first use and destroyed when the thread ends. If the constructor
    // throws, the pointer stays empty and the next call on this thread tries again.
    thread_local std::unique_ptr<Connection> connection;
    if (!connection) connection = std::make_unique<Connection>(settings_.database);
    return *connection;
}

bool Service::origin_allowed(std::string_view origin) const {
    return std::find(settings_.allowed_origins.begin(), settings_.allowed_origins.end(), origin) !=
           settings_.allowed_origins.end();
}

// A page on another site that gets its own name to resolve to 127.0.0.1 (DNS rebinding) still
// sends that name as Host: only the service's own address is answered.
bool Service::host_allowed(std::string_view host) const {
    std::string name = lower_ascii(host);
    std::string port = ":" + std::to_string(settings_.port);
    // With port 54321, "LocalHost:54321" becomes "localhost" and passes, as does "localhost"
    // alone. "localhost:8080" keeps its suffix and is refused.
    if (name.ends_with(port)) name.resize(name.size() - port.size());
    return name == "127.0.0.1" || name == "localhost";
}

bool Service::key_matches(const HttpRequest& request) const {
    std::string_view key = request.header("apikey");
    // The query is consulted only when the header is absent; a header that is present but empty
    // still wins, and then the key is empty. Of several apikey parameters the last one counts.
    if (!request.has_header("apikey")) {
        for (const auto& [name, value] : request.query)
            if (name == "apikey") key = value;
    }
    return constant_time_equal(key, settings_.publishable_key);
}

HttpResponse Service::with_cors(const HttpRequest& request, HttpResponse response) const {
    std::string_view origin = request.header("origin");
    // Paths under /lib/ are left out because route already gives the library a wildcard
    // Access-Control-Allow-Origin, and browsers reject an answer with two values. Vary keeps a
    // cache from handing one origin's answer to another.
    if (!origin.empty() && origin_allowed(origin) && !request.path.starts_with("/lib/")) {
        response.with_header("Access-Control-Allow-Origin", std::string(origin))
            .with_header("Access-Control-Expose-Headers", "Content-Range, Content-Location")
            .with_header("Vary", "Origin");
    }
    return response;
}

std::optional<HttpResponse> Service::screen(const HttpRequest& head) const {
    auto refused = refusal(head);
    if (!refused) return std::nullopt;
    // Refusals carry the CORS headers too; without them a browser would hide the status and
    // message from the calling page.
    return with_cors(head, std::move(*refused));
}

HttpResponse Service::handle(const HttpRequest& request) const {
    HttpResponse response = with_cors(request, route(request));
    // Worked out apart from the routing, so an answer that needs no key, such as /health, can have
    // this false.
    response.keyed = key_matches(request);
    return response;
}

std::optional<HttpResponse> Service::refusal(const HttpRequest& head) const {
    const std::string& path = head.path;
    const Api api = api_of(path);
    // The gateway's own checks come first and answer in its shape, whatever the path. A head too
    // long to read whole may lack its Host header, so its size is checked first.
    if (head.target_bytes > settings_.max_target_bytes)
        return error_answer(
            Api::service, 414, {}, "URI too long",
            "requests are limited to " + std::to_string(settings_.max_target_bytes / 1024) + " KiB of path and query");
    if (head.header_bytes > settings_.max_header_bytes)
        return error_answer(Api::service, 431, {}, "Request header fields too large",
                            "headers are limited to " + std::to_string(settings_.max_header_bytes / 1024) + " KiB");
    if (!host_allowed(head.header("host")))
        return error_answer(Api::service, 421, {},
                            "This service answers only to the host names 127.0.0.1 and localhost");
    // The library is let through before the key check, since a script tag cannot send an apikey
    // header.
    if (path == kClientLibraryPath) {
        if (head.method != "GET" && head.method != "HEAD" && head.method != "OPTIONS")
            return error_answer(Api::service, 405, {}, "Method not allowed");
        return std::nullopt;
    }
    // Browsers send a preflight without the apikey header itself, so asking for the key here would
    // block the real request that follows.
    if (head.method == "OPTIONS") return std::nullopt;
    if (path == "/health") {
        if (head.method != "GET" && head.method != "HEAD")
            return error_answer(Api::service, 405, {}, "Method not allowed");
        return std::nullopt;
    }
    if (api == Api::service) return error_answer(Api::service, 404, {}, "Not found: " + path);

    if (!key_matches(head)) {
        bool missing = !head.has_header("apikey");
        // Stays true only while no query parameter is named apikey, so a wrong key in the query is
        // reported as invalid, not as missing.
        for (const auto& [name, value] : head.query) missing = missing && name != "apikey";
        return error_answer(Api::service, 401, {}, missing ? "No API key found in request" : "Invalid API key",
                            "send the publishable key in the apikey header");
    }
    if (api == Api::auth) {
        // No refusal here means falling through to the media type and size checks below. Service
        // paths have already returned, so the other branch is for tables alone.
        if (auto refused = auth_route_refusal(head.method, std::string_view(path).substr(9))) return refused;
    } else if (auto refused = tables_.screen(head, std::string_view(path).substr(9))) {
        return table_error_response(*refused, true);
    }
    // A body must say it is JSON: a form or text/plain body, which any web page may send without
    // asking first, is refused unread.
    if (head.body_expected && !is_json_media_type(head.header("content-type")))
        return api == Api::auth ? auth_error(415, "unsupported_media_type", "Content-Type must be application/json")
                                : table_error_response({"PGRST107", "Content-Type must be application/json"}, true);
    // A body without a declared length counts as 0 and passes; route answers it through
    // request.body_too_large once reading has run past the limit.
    if (head.declared_body_bytes.value_or(0) > settings_.max_body_bytes) return body_too_large(api);
    return std::nullopt;
}

// Declared too large, or found so while reading: one answer, its limit taken from the setting.
HttpResponse Service::body_too_large(Api api) const {
    // The largest unit that divides evenly is used: 1048576 gives "1 MiB", 1572864 gives "1536
    // KiB" and 1500 gives "1500 bytes".
    std::size_t bytes = settings_.max_body_bytes;
    std::string limit = bytes % (1 << 20) == 0   ? std::to_string(bytes >> 20) + " MiB"
                        : bytes % (1 << 10) == 0 ? std::to_string(bytes >> 10) + " KiB"
                                                 : std::to_string(bytes) + " bytes";
    if (api == Api::auth) return auth_error(413, "request_too_large", "Request body too large");
    return rest_error(413, "PGRST413", "Request body too large", nullptr, "bodies are limited to " + limit);
}

HttpResponse Service::preflight(const HttpRequest& request) const {
    std::string_view origin = request.header("origin");
    // An OPTIONS request without Origin is no CORS preflight, so it just learns the methods.
    if (origin.empty()) return empty_response(204).with_header("Allow", std::string(kAllowedMethods));
    if (!origin_allowed(origin))
        return json_response(403,
                             {{"message", "Origin " + std::string(origin) + " is not allowed to call this service"},
                              {"hint", "add it with --allow-origin"}});
    // Access-Control-Allow-Origin is not set here: with_cors adds it when handle wraps this
    // answer. The max age lets a browser reuse the result for up to a day, 86400 seconds.
    return empty_response(204)
        .with_header("Access-Control-Allow-Methods", std::string(kAllowedMethods))
        .with_header("Access-Control-Allow-Headers", std::string(kAllowedHeaders))
        .with_header("Access-Control-Max-Age", "86400");
}

HttpResponse Service::route(const HttpRequest& request) const {
    const std::string& path = request.path;
    const Api api = api_of(path);
    try {
        // Comes before the OPTIONS and database branches, so the library is served even while the
        // database is down.
        if (path == kClientLibraryPath) {
            // Public code, fetched with crossorigin="anonymous" and checked by its integrity hash.
            HttpResponse response;
            response.static_body = embedded_client_library();
            response.with_header("Content-Type", "text/javascript; charset=utf-8")
                .with_header("Cache-Control", "public, max-age=31536000, immutable")
                .with_header("Access-Control-Allow-Origin", "*");
            return response;
        }
        if (request.method == "OPTIONS") return preflight(request);
        if (path == "/health") {
            // Makes a real round trip, so the probe reports on the database as well as the
            // process; DatabaseUnavailable thrown here turns into the 503 below.
            connection().exec_ok("select 1");
            return json_response(200, {{"status", "ok"}});
        }
        // A body without a declared length that ran past the limit.
        if (request.body_too_large) return body_too_large(api);

        if (api == Api::auth) return auth_.handle(request, std::string_view(path).substr(9), connection());

        // The result holds either the caller or a finished refusal. A refusal is returned before
        // connection() is called, so it does not need the database.
        auto caller = auth_.caller_for(request);
        if (auto* refused = std::get_if<HttpResponse>(&caller)) return *refused;
        return tables_.handle(request, std::string_view(path).substr(9), std::get<Caller>(caller), connection());
    } catch (const DatabaseUnavailable& error) {
        log_unavailable(error.what());
        if (path == "/health") return json_response(503, {{"status", "database unavailable"}});
        return api == Api::auth
                   ? auth_error(503, "database_unavailable", "The database is not reachable; try again shortly")
                   : rest_error(503, "PGRST000", "Could not connect to the database", nullptr, "try again shortly");
    } catch (const std::exception& error) {
        // The details go to the log only; the client gets a general message that reveals nothing
        // about the cause.
        std::cerr << "slatewise-backend: " << request.method << " " << path << " failed: " << error.what() << "\n";
        return api == Api::auth ? auth_error(500, "unexpected_failure", "Internal error")
                                : rest_error(500, "PGRST000", "Internal error");
    }
}

}  // namespace slatewise::backend
