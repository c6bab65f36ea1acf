#pragma once
// Routes requests to the auth and table APIs, checks the publishable key, answers CORS, and gives
// each HTTP thread its own database connection. What the request line and headers decide is
// decided before any body is read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/auth_api.hpp"
#include "service/catalog.hpp"
#include "service/database.hpp"
#include "service/http_types.hpp"
#include "service/table_api.hpp"

namespace slatewise::backend {

inline constexpr std::string_view kClientLibraryPath = "/lib/supabase-js@2.39.7/supabase.js";

struct ServiceSettings {
    ConnectionSettings database;
    std::vector<std::string> allowed_origins;
    std::string publishable_key;
    std::int64_t max_rows = 1000;
    std::uint16_t port =
        54321;  // the service answers only to its own address: 127.0.0.1 or localhost, this port or none
    std::size_t max_body_bytes = 1 << 20;
    std::size_t max_answer_bytes = 8 << 20;    // the JSON of one table answer
    std::size_t max_target_bytes = 16 * 1024;  // request line's target, query included
    std::size_t max_header_bytes = 32 * 1024;
};

// Which API a path belongs to: it decides the shape of every error answer.
enum class Api { auth, table, service };
Api api_of(std::string_view path);
// The error body of `api`: {code, error_code, msg} (auth), {code, details, hint, message} (table),
// {message, hint} (the service's own paths).
HttpResponse error_answer(Api api, int status, std::string_view code, std::string_view message,
                          std::string_view hint = {});

class Service {
public:
    Service(ServiceSettings settings, Catalog catalog, AuthSettings auth);

    // Both safe to call from many threads at once.
    // Before the body: the refusal, if the request line and headers already decide one.
    std::optional<HttpResponse> screen(const HttpRequest& head) const;
    HttpResponse handle(const HttpRequest& request) const;

private:
    std::optional<HttpResponse> refusal(const HttpRequest& head) const;
    HttpResponse route(const HttpRequest& request) const;
    HttpResponse preflight(const HttpRequest& request) const;
    HttpResponse body_too_large(Api api) const;
    HttpResponse with_cors(const HttpRequest& request, HttpResponse response) const;
    bool origin_allowed(std::string_view origin) const;
    bool host_allowed(std::string_view host) const;
    bool key_matches(const HttpRequest& request) const;
    Connection& connection() const;

    ServiceSettings settings_;
    Catalog catalog_;
    AuthApi auth_;
    TableApi tables_;
};

}  // namespace slatewise::backend
