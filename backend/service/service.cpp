#include "service.h"

#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <variant>

#include "embedded.h"
#include "rest_query.h"

namespace slatewise::backend {
namespace {

constexpr std::string_view kAllowedMethods = "GET, HEAD, POST, PATCH, OPTIONS";
constexpr std::string_view kAllowedHeaders =
    "apikey, authorization, x-client-info, content-type, prefer, accept-profile, content-profile, range";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// During an outage every request fails the same way: say so once every few seconds, not per request.
void log_unavailable(const char* what) {
  static std::atomic<std::int64_t> last_logged{0};
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::int64_t previous = last_logged.load();
  if (now - previous >= 5 && last_logged.compare_exchange_strong(previous, now))
    std::cerr << "slatewise-backend: " << what << std::endl;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Service::Service(ServiceSettings settings, Catalog catalog, AuthSettings auth)
    : settings_(std::move(settings)), catalog_(std::move(catalog)), auth_(std::move(auth)), tables_(catalog_, settings_.max_rows) {}

// One connection per HTTP thread: requests on a thread run one after another, so they never share it.
Connection& Service::connection() const {
  thread_local std::unique_ptr<Connection> connection;
  if (!connection) connection = std::make_unique<Connection>(settings_.database);
  return *connection;
}

bool Service::origin_allowed(std::string_view origin) const {
  for (const auto& allowed : settings_.allowed_origins)
    if (allowed == origin) return true;
  return false;
}

bool Service::key_matches(const HttpRequest& request) const {
  std::string_view key = request.header("apikey");
  if (!request.has_header("apikey")) {
    for (const auto& [name, value] : request.query)
      if (name == "apikey") key = value;
  }
  return constant_time_equal(key, settings_.publishable_key);
}

HttpResponse Service::handle(const HttpRequest& request) const {
  HttpResponse response = route(request);
  std::string_view origin = request.header("origin");
  if (!origin.empty() && origin_allowed(origin) && !starts_with(request.path, "/lib/")) {
    response.with_header("Access-Control-Allow-Origin", std::string(origin))
        .with_header("Access-Control-Expose-Headers", "Content-Range, Content-Location")
        .with_header("Vary", "Origin");
  }
  return response;
}

HttpResponse Service::preflight(const HttpRequest& request) const {
  std::string_view origin = request.header("origin");
  if (origin.empty()) return empty_response(204).with_header("Allow", std::string(kAllowedMethods));
  if (!origin_allowed(origin))
    return json_response(403, {{"message", "Origin " + std::string(origin) + " is not allowed to call this service"},
                               {"hint", "add it with --allow-origin"}});
  return empty_response(204)
      .with_header("Access-Control-Allow-Methods", std::string(kAllowedMethods))
      .with_header("Access-Control-Allow-Headers", std::string(kAllowedHeaders))
      .with_header("Access-Control-Max-Age", "86400");
}

HttpResponse Service::route(const HttpRequest& request) const {
  const std::string& path = request.path;
  const bool is_auth = starts_with(path, "/auth/v1/");
  try {
    if (path == kClientLibraryPath) {
      if (request.method != "GET" && request.method != "HEAD" && request.method != "OPTIONS")
        return json_response(405, {{"message", "Method not allowed"}});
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
      if (request.method != "GET" && request.method != "HEAD") return json_response(405, {{"message", "Method not allowed"}});
      connection().exec_ok("select 1");
      return json_response(200, {{"status", "ok"}});
    }
    const bool is_rest = starts_with(path, "/rest/v1/");
    if (!is_auth && !is_rest) return json_response(404, {{"message", "Not found: " + path}});

    if (!key_matches(request)) {
      bool missing = !request.has_header("apikey");
      for (const auto& [name, value] : request.query) missing = missing && name != "apikey";
      return json_response(401, {{"message", missing ? "No API key found in request" : "Invalid API key"},
                                 {"hint", "send the publishable key in the apikey header"}});
    }
    if (request.body_too_large)
      return is_auth ? auth_error(413, "request_too_large", "Request body too large")
                     : rest_error(413, "PGRST413", "Request body too large", nullptr, "bodies are limited to 1 MiB");

    if (is_auth) return auth_.handle(request, std::string_view(path).substr(9), connection());

    auto caller = auth_.caller_for(request);
    if (auto* refusal = std::get_if<HttpResponse>(&caller)) return *refusal;
    return tables_.handle(request, std::string_view(path).substr(9), std::get<Caller>(caller), connection());
  } catch (const RequestError& error) {
    return error.answer;
  } catch (const DatabaseUnavailable& error) {
    log_unavailable(error.what());
    if (path == "/health") return json_response(503, {{"status", "database unavailable"}});
    return is_auth ? auth_error(503, "database_unavailable", "The database is not reachable; try again shortly")
                   : rest_error(503, "PGRST000", "Could not connect to the database", nullptr, "try again shortly");
  } catch (const std::exception& error) {
    std::cerr << "slatewise-backend: " << request.method << " " << path << " failed: " << error.what() << "\n";
    return is_auth ? auth_error(500, "unexpected_failure", "Internal error")
                   : rest_error(500, "PGRST000", "Internal error");
  }
}

}  // namespace slatewise::backend
