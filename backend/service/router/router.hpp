#pragma once
// Routes each request. From the head alone, before any body is read: the gateway's checks, then
// the API's (route or table, media type, declared size). With the whole request: who is calling
// (identity/caller), then the auth or table API on the database pool. The router itself runs on
// the HTTP loops and never waits on the database.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/auth/api.hpp"
#include "service/db/catalog.hpp"
#include "service/db/pool.hpp"
#include "service/http/server.hpp"
#include "service/http/types.hpp"
#include "service/rest/api.hpp"
#include "service/router/cors.hpp"
#include "service/router/gateway.hpp"

namespace slatewise::backend {

struct RouterSettings {
    std::vector<std::string> allowed_origins;
    std::string publishable_key;
    std::int64_t max_rows = 1000;
    std::uint16_t port = 54321;
    std::string listen_address = "127.0.0.1";
    std::size_t max_body_bytes = 1 << 20;
    std::size_t max_answer_bytes = 8 << 20;    // the JSON of one table answer
    std::size_t max_target_bytes = 16 * 1024;  // request line's target, query included
    std::size_t max_header_bytes = 32 * 1024;
};

class Router {
public:
    // `health` answers /health only, so that a crowded `database` never delays it.
    Router(RouterSettings settings, Catalog catalog, AuthSettings auth, DatabasePool& database, DatabasePool& health);

    // Both on an HTTP loop, from many threads at once.
    // Before the body: the refusal, if the request line and headers already decide one.
    std::optional<HttpResponse> screen(const HttpRequest& head) const;
    // Answers at once what needs no database; hands the rest to the pool, which replies.
    void handle(const HttpRequest& request, Reply reply) const;

private:
    std::optional<HttpResponse> refusal(const HttpRequest& head) const;
    HttpResponse api_answer(const HttpRequest& request, Api api, const FoundCaller& caller, Connection& db) const;

    RouterSettings settings_;
    GatewaySettings gateway_;
    std::string jwt_secret_;
    Catalog catalog_;
    AuthApi auth_;
    TableApi tables_;
    Cors cors_;
    DatabasePool& database_;
    DatabasePool& health_;
};

// The one place a shared failure gets its answer: the gateway's shape for its own failures,
// otherwise the shape of the path's API.
HttpResponse answer_failure(Api api, const Failure& failure);

}  // namespace slatewise::backend
