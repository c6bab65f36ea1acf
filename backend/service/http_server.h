#pragma once
// The HTTP listener: libmicrohttpd with a pool of threads, each running its own epoll loop, so
// idle keep-alive connections cost a file descriptor, never a thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "http_types.h"

struct MHD_Daemon;

namespace slatewise::backend {

struct HttpServerSettings {
  std::uint16_t port = 54321;
  unsigned threads = 4;
  std::size_t max_body_bytes = 1 << 20;
  unsigned idle_timeout_seconds = 120;
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  HttpServer(HttpServerSettings settings, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1; throws std::runtime_error when the port cannot be bound.
  void start();
  void stop();

  const HttpServerSettings& settings() const { return settings_; }
  const Handler& handler() const { return handler_; }

 private:
  HttpServerSettings settings_;
  Handler handler_;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace slatewise::backend
