#include "service/router/router.hpp"

#include <atomic>
#include <chrono>
#include <iostream>

#include "service/db/abandon.hpp"
#include "service/embedded.hpp"
#include "service/identity/caller.hpp"
#include "service/identity/client.hpp"

namespace slatewise::backend {
namespace {

// During an outage every request fails the same way: say so once every few seconds, not per request.
void log_unavailable(const char* what) {
    static std::atomic<std::int64_t> last_logged{0};
    std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::int64_t previous = last_logged.load();
    if (now - previous >= 5 && last_logged.compare_exchange_strong(previous, now))
        std::cerr << "slatewise-backend: " << what << std::endl;
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Public code, fetched with crossorigin="anonymous" and checked by its integrity hash.
HttpResponse client_library() {
    HttpResponse response;
    response.static_body = embedded_client_library();
    response.with_header("Content-Type", "text/javascript; charset=utf-8")
        .with_header("Cache-Control", "public, max-age=31536000, immutable")
        .with_header("Access-Control-Allow-Origin", "*");
    return response;
}

HttpResponse health(Connection& db) {
    try {
        db.exec_ok("select 1");
        return json_response(200, {{"status", "ok"}});
    } catch (const DatabaseUnavailable& error) {
        log_unavailable(error.what());
        return json_response(503, {{"status", "database unavailable"}});
    } catch (const std::exception& error) {
        std::cerr << "slatewise-backend: /health failed: " << error.what() << "\n";
        return answer_failure(Api::service, {FailureKind::internal});
    }
}

std::optional<Failure> key_failure(const CallerError& error) {
    if (error.fault == CallerFault::no_key) return Failure{FailureKind::no_key};
    if (error.fault == CallerFault::wrong_key) return Failure{FailureKind::wrong_key};
    return std::nullopt;
}

}  // namespace

HttpResponse answer_failure(Api api, const Failure& failure) {
    if (answered_by_gateway(failure.kind)) return gateway_answer(failure);
    switch (api) {
        case Api::auth:
            return auth_answer(auth_error_of(failure));
        case Api::table:
            return table_error_response(table_error_of(failure), true);
        case Api::service:
            break;
    }
    return gateway_answer(failure);
}

Router::Router(RouterSettings settings, Catalog catalog, AuthSettings auth, DatabasePool& database,
               DatabasePool& health)
    : settings_(std::move(settings)),
      gateway_{settings_.publishable_key, settings_.port, settings_.max_target_bytes, settings_.max_header_bytes,
               settings_.listen_address},
      jwt_secret_(auth.jwt_secret),
      catalog_(std::move(catalog)),
      auth_(std::move(auth)),
      tables_(catalog_, settings_.max_rows, settings_.max_answer_bytes),
      cors_(settings_.allowed_origins),
      database_(database),
      health_(health) {}

std::optional<HttpResponse> Router::screen(const HttpRequest& head) const {
    auto refused = refusal(head);
    if (!refused) return std::nullopt;
    return cors_.exposed(head, std::move(*refused));
}

std::optional<HttpResponse> Router::refusal(const HttpRequest& head) const {
    const Api api = api_of(head.path);
    // The gateway's own checks come first and answer in its shape, whatever the path.
    if (auto failure = gateway_refusal(head, gateway_)) return answer_failure(api, *failure);
    if (api == Api::service || head.method == "OPTIONS") return std::nullopt;
    const std::string_view route = api_route(head.path);
    if (auto refused = api == Api::auth ? auth_.screen(head, route) : tables_.screen(head, route)) return refused;
    // A body must say it is JSON: a form or text/plain body, which any web page may send without
    // asking first, is refused unread.
    if (head.body_expected && !is_json_media_type(head.header("content-type")))
        return answer_failure(api, {FailureKind::not_json});
    if (head.declared_body_bytes.value_or(0) > settings_.max_body_bytes)
        return answer_failure(api, {FailureKind::body_too_large, settings_.max_body_bytes});
    return std::nullopt;
}

void Router::handle(const HttpRequest& request, Reply reply) const {
    const Api api = api_of(request.path);
    const bool keyed = check_key(request, settings_.publishable_key) == KeyCheck::matches;
    // `request` lives until the reply is made: the reply holds its connection.
    auto send = [this, &request, api, keyed, reply = std::move(reply)](HttpResponse response) {
        response.keyed = keyed;
        // Rows hold pupils' names and auth answers hold tokens: no cache on a shared classroom
        // computer may keep them.
        if (api != Api::service) response.with_header("Cache-Control", "no-store");
        reply(cors_.exposed(request, std::move(response)));
    };
    // None of these waits: they are answered here, on the loop.
    if (request.path == kClientLibraryPath) return send(client_library());
    if (request.method == "OPTIONS") return send(cors_.preflight(request));
    const std::string client = client_identity(request.client);
    // Health checks have a worker and a connection of their own: they never queue behind requests.
    if (request.path == "/health") {
        if (!health_.submit(client, [send](Connection& db) { send(health(db)); }))
            send(answer_failure(api, {FailureKind::busy}));
        return;
    }
    if (api == Api::service) return send(answer_failure(api, {FailureKind::not_found, 0, request.path}));
    // A body without a declared length that ran past the limit.
    if (request.body_too_large)
        return send(answer_failure(api, {FailureKind::body_too_large, settings_.max_body_bytes}));
    FoundCaller caller = find_caller(request, {settings_.publishable_key, jwt_secret_}, now_seconds());
    if (auto failure = caller.ok() || opened_by_browser(request) ? std::nullopt : key_failure(caller.error()))
        return send(answer_failure(api, *failure));
    // The sign-in page's "is the service there" needs no database, nor a worker.
    if (api == Api::auth && api_route(request.path) == "health" && request.method == "GET")
        return send(json_response(200, {{"status", "ok"}}));
    // Each account has its share of the workers; a caller without one is known by its address.
    const std::string share =
        caller.ok() && !caller.value().anonymous() ? "account " + caller.value().user_id : "client " + client;
    bool queued = database_.submit(share, [this, &request, api, caller = std::move(caller), send](Connection& db) {
        // Nobody is left to take the answer: the work is not begun.
        if (request.client_gone()) return send(answer_failure(api, {FailureKind::client_gone}));
        AbandonWatch watch(request.hung_up);
        send(api_answer(request, api, caller, db));
    });
    if (!queued) send(answer_failure(api, {FailureKind::busy}));
}

// On a database thread.
HttpResponse Router::api_answer(const HttpRequest& request, Api api, const FoundCaller& caller, Connection& db) const {
    try {
        if (api == Api::auth) return auth_.handle(request, api_route(request.path), caller, db);
        return tables_.handle(request, api_route(request.path), caller, db);
    } catch (const DatabaseUnavailable& error) {
        log_unavailable(error.what());
        return answer_failure(api, {FailureKind::database_unavailable});
    } catch (const std::exception& error) {
        std::cerr << "slatewise-backend: " << request.method << " " << request.path << " failed: " << error.what()
                  << "\n";
        return answer_failure(api, {FailureKind::internal});
    }
}

}  // namespace slatewise::backend
