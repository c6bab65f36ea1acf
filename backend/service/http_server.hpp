#pragma once
// The HTTP listener: libmicrohttpd with a pool of threads, each running its own epoll loop, so
// idle keep-alive connections cost a file descriptor, never a thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "service/http_types.hpp"

struct MHD_Daemon;

namespace slatewise::backend {

struct HttpServerSettings {
    std::uint16_t port = 54321;
    unsigned threads = 4;
    std::size_t max_body_bytes = 1 << 20;
    // A connection that has sent no request worth answering is closed this soon; one that has
    // may idle between requests for the longer time.
    unsigned first_request_timeout_seconds = 10;
    unsigned idle_timeout_seconds = 120;
    unsigned max_connections = 4096;
    unsigned max_connections_per_address = 1024;
    // Request line and headers are read into this much memory per connection (64 bytes more per
    // header line); the service answers any head that fits, past its own limits with a JSON 414 / 431.
    // Bound: libmicrohttpd 0.9.75 refuses a larger head with its own HTML page before any callback
    // runs, and zeroes all of this memory after every request (a read costs ~9% more CPU than at 128 KiB).
    std::size_t connection_memory_bytes = 256 * 1024;
};

struct HttpHandlers {
    // Sees the request line and headers before any body is read; a refusal is answered at once
    // and the body is never read.
    std::function<std::optional<HttpResponse>(const HttpRequest&)> screen;
    std::function<HttpResponse(const HttpRequest&)> answer;
};

class HttpServer {
public:
    HttpServer(HttpServerSettings settings, HttpHandlers handlers);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on 127.0.0.1; throws std::runtime_error when the port cannot be bound.
    void start();
    void stop();
    // The port listened on: the configured one, or the one the system chose for port 0.
    std::uint16_t port() const;

    const HttpServerSettings& settings() const { return settings_; }
    const HttpHandlers& handlers() const { return handlers_; }

private:
    HttpServerSettings settings_;
    HttpHandlers handlers_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace slatewise::backend
