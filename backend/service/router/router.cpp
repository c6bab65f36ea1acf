#include "service/router/router.hpp"

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>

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

// The issuer named in access tokens: the service's own auth address.
std::string token_issuer(const ListenSettings& listen) {
    return "http://127.0.0.1:" + std::to_string(listen.port) + "/auth/v1";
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

Router::Router(const Settings& settings, Catalog catalog, std::string jwt_secret, DatabasePool& database,
               DatabasePool& health, HashingPool& hashing)
    : settings_(settings),
      jwt_secret_(std::move(jwt_secret)),
      catalog_(std::move(catalog)),
      auth_(settings_.auth, jwt_secret_, token_issuer(settings_.listen)),
      tables_(catalog_, settings_.tables),
      cors_(settings_.allowed_origins),
      database_(database),
      health_(health),
      hashing_(hashing) {}

std::optional<HttpResponse> Router::screen(const HttpRequest& head) const {
    auto refused = refusal(head);
    if (!refused) return std::nullopt;
    return cors_.exposed(head, std::move(*refused));
}

std::optional<HttpResponse> Router::refusal(const HttpRequest& head) const {
    const Api api = api_of(head.path);
    // The gateway's own checks come first and answer in its shape, whatever the path.
    if (auto failure = gateway_refusal(head, settings_)) return answer_failure(api, *failure);
    if (api == Api::service || head.method == "OPTIONS") return std::nullopt;
    const std::string_view route = api_route(head.path);
    if (auto refused = api == Api::auth ? auth_.screen(head, route) : tables_.screen(head, route)) return refused;
    // A body must say it is JSON: a form or text/plain body, which any web page may send without
    // asking first, is refused unread.
    if (head.body_expected && !is_json_media_type(head.header("content-type")))
        return answer_failure(api, {FailureKind::not_json});
    if (head.declared_body_bytes.value_or(0) > settings_.limits.max_body_bytes)
        return answer_failure(api, {FailureKind::body_too_large, settings_.limits.max_body_bytes});
    return std::nullopt;
}

void Router::handle(const HttpRequest& request, Reply reply) const {
    const Api api = api_of(request.path);
    // The gateway checked the key before the body was read; only such a request is keyed.
    const bool keyed = key_checked(request);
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
        return send(answer_failure(api, {FailureKind::body_too_large, settings_.limits.max_body_bytes}));
    FoundCaller caller = find_caller(request, {settings_.publishable_key, jwt_secret_}, now_seconds());
    // The sign-in page's "is the service there" needs no database, nor a worker.
    if (api == Api::auth && api_route(request.path) == "health" && request.method == "GET")
        return send(json_response(200, {{"status", "ok"}}));
    // Each account has its share of the workers; a caller without one is known by its address.
    const std::string share =
        caller.ok() && !caller.value().anonymous() ? "account " + caller.value().user_id : "client " + client;
    // Hashing a password takes a thread of its own, and a database connection only for each statement.
    if (api == Api::auth && AuthApi::hashes_password(request, api_route(request.path)))
        return queue(hashing_, request, api, share, std::move(send),
                     [this, &request, api, caller = std::move(caller), share](const auto& send) {
                         send(api_answer(request, api, [&] {
                             BorrowedConnection db(database_, share, request.hung_up);
                             return auth_.handle(request, api_route(request.path), caller, db);
                         }));
                     });
    queue(database_, request, api, share, std::move(send),
          [this, &request, api, caller = std::move(caller)](const auto& send, Connection& db) {
              AbandonWatch watch(request.hung_up);
              send(api_answer(request, api, [&] {
                  HeldConnection held(db);
                  if (api == Api::auth) return auth_.handle(request, api_route(request.path), caller, held);
                  return tables_.handle(request, api_route(request.path), caller, db);
              }));
          });
}

template <typename Pool, typename Send, typename Work>
void Router::queue(Pool& pool, const HttpRequest& request, Api api, const std::string& share, Send send,
                   Work work) const {
    // Only the queued job holds the reply; the hang-up's action reaches it while it waits.
    auto reply_once = std::make_shared<Send>(std::move(send));
    std::weak_ptr<Send> waiting_reply = reply_once;
    const auto ticket = pool.submit(share, [&request, api, reply_once, work = std::move(work)](auto&... on) {
        // Nobody is left to take the answer: the work is not begun.
        if (request.client_gone()) return (*reply_once)(answer_failure(api, {FailureKind::client_gone}));
        work(*reply_once, on...);
    });
    if (!ticket) return (*reply_once)(answer_failure(api, {FailureKind::busy}));
    // A client that hangs up while its request waits gives its place back at once.
    if (request.hang_up)
        request.hang_up->when_hung_up([&pool, api, share, ticket, waiting_reply] {
            auto send = waiting_reply.lock();
            if (send && pool.withdraw(share, ticket)) (*send)(answer_failure(api, {FailureKind::client_gone}));
        });
}

// On a database or hashing thread: the API's answer, or the answer to its failure.
HttpResponse Router::api_answer(const HttpRequest& request, Api api, const std::function<HttpResponse()>& work) const {
    try {
        return work();
    } catch (const PoolBusy&) {
        return answer_failure(api, {FailureKind::busy});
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
