#pragma once
// The HTTP listener: one thread that only accepts, and a few event loops that read and write the
// connections given to them (an idle keep-alive connection costs a file descriptor, never a
// thread). Nothing here waits: the answer handler replies when it is ready, from any thread, and
// the loops, the accepting thread and the deadlines go on meanwhile.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "service/config/settings.hpp"
#include "service/http/forwarded.hpp"
#include "service/http/types.hpp"

namespace slatewise::backend {

struct HttpServerSettings {
    ListenSettings listen;
    RequestLimits limits;            // of these, the server itself reads only a body's
    TrustedProxies trusted_proxies;  // whose X-Forwarded-For names the client
    unsigned loops = 2;              // event loops
    // A connection that has sent no request worth answering is closed this soon; one that has
    // may idle between requests for the longer time.
    unsigned first_request_timeout_seconds = 10;
    unsigned idle_timeout_seconds = 120;
    // ...except when the service is crowded (this many connections open): then a connection that
    // has only made keyless requests (health checks, the client library) is closed after idling
    // this long, even one that went idle before the crowd came, so that hoarded connections cannot
    // hold the places the app needs.
    unsigned keyless_idle_timeout_seconds = 5;
    unsigned crowded_connections = 1024;
    // A head or body under way, or an answer being sent, must be done this soon, however slowly
    // its bytes come.
    unsigned request_timeout_seconds = 30;
    unsigned max_connections = 4096;
    unsigned max_connections_per_address = 1024;
    // At most this much of a request line and headers is read: above the service's own limits, so
    // that it answers any head past them (or cut off here) with its JSON 414 / 431.
    std::size_t max_head_bytes = 64 * 1024;
};

// Sends an answer; callable once, from any thread.
using Reply = std::function<void(HttpResponse)>;

// Both run on an event loop, so neither may block.
struct HttpHandlers {
    // Sees the request line and headers before any body is read; a refusal is answered at once
    // and the body is never read.
    std::function<std::optional<HttpResponse>(const HttpRequest&)> screen;
    // Takes the whole request and replies, now or later from another thread. The request lives
    // until the reply has been made (the reply keeps its connection).
    std::function<void(const HttpRequest&, Reply)> answer;
};

class HttpServer {
public:
    HttpServer(HttpServerSettings settings, HttpHandlers handlers);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on the listen address; throws std::runtime_error when the port cannot be bound.
    void start();
    void stop();
    // The port listened on: the configured one, or the one the system chose for port 0.
    std::uint16_t port() const;

    const HttpServerSettings& settings() const { return settings_; }
    const HttpHandlers& handlers() const { return handlers_; }

private:
    HttpServerSettings settings_;
    HttpHandlers handlers_;
    struct Listener;
    std::unique_ptr<Listener> listener_;
};

}  // namespace slatewise::backend
