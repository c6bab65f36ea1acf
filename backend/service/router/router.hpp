#pragma once
// Routes each request. From the head alone, before any body is read: the gateway's checks, then
// the API's (route or table, media type, declared size). With the whole request: who is calling
// (identity/caller), then the auth or table API on the database pool. The router itself runs on
// the HTTP loops and never waits on the database.
#include <functional>
#include <optional>
#include <string>

#include "service/auth/api.hpp"
#include "service/auth/hashing_pool.hpp"
#include "service/config/settings.hpp"
#include "service/db/catalog.hpp"
#include "service/db/pool.hpp"
#include "service/http/server.hpp"
#include "service/http/types.hpp"
#include "service/rest/api.hpp"
#include "service/router/cors.hpp"
#include "service/router/gateway.hpp"

namespace slatewise::backend {

class Router {
public:
    // `health` answers /health only, so that a crowded `database` never delays it.
    // Access tokens are signed and checked with `jwt_secret`.
    // `hashing` runs sign-ups and sign-ins, which hash or check a password.
    Router(const Settings& settings, Catalog catalog, std::string jwt_secret, DatabasePool& database,
           DatabasePool& health, HashingPool& hashing);

    // Both on an HTTP loop, from many threads at once.
    // Before the body: the refusal, if the request line and headers already decide one.
    std::optional<HttpResponse> screen(const HttpRequest& head) const;
    // Answers at once what needs no database; hands the rest to the pool, which replies.
    void handle(const HttpRequest& request, Reply reply) const;

private:
    std::optional<HttpResponse> refusal(const HttpRequest& head) const;
    // Queues `work` on `pool` in `share`'s turn, with the reply `send`; past the queue's bound the
    // reply is 503, and the client's hang-up while it waits withdraws it.
    template <typename Pool, typename Send, typename Work>
    void queue(Pool& pool, const HttpRequest& request, Api api, const std::string& share, Send send, Work work) const;
    HttpResponse api_answer(const HttpRequest& request, Api api, const std::function<HttpResponse()>& work) const;

    const Settings settings_;
    const std::string jwt_secret_;
    Catalog catalog_;
    AuthApi auth_;
    TableApi tables_;
    Cors cors_;
    DatabasePool& database_;
    DatabasePool& health_;
    HashingPool& hashing_;
};

// The one place a shared failure gets its answer: the gateway's shape for its own failures,
// otherwise the shape of the path's API.
HttpResponse answer_failure(Api api, const Failure& failure);

}  // namespace slatewise::backend
