#include "http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace slatewise::backend {
namespace {

// Per-request state, created from the raw request line so that the query string can be decoded
// by our own rules (form encoding, repeated keys kept in order).
struct Exchange {
  std::string raw_uri;
  bool started = false;
  HttpRequest request;
};

void* on_uri(void*, const char* uri, MHD_Connection*) {
  auto* exchange = new Exchange;
  exchange->raw_uri = uri ? uri : "";
  return exchange;
}

void on_completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
  delete static_cast<Exchange*>(*state);
  *state = nullptr;
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* headers = static_cast<Pairs*>(cls);
  std::string name = key ? key : "";
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  headers->emplace_back(std::move(name), value ? value : "");
  return MHD_YES;
}

MHD_Result send(MHD_Connection* connection, const HttpResponse& answer) {
  MHD_Response* response =
      answer.static_body.empty()
          ? MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY)
          : MHD_create_response_from_buffer(answer.static_body.size(), const_cast<char*>(answer.static_body.data()),
                                            MHD_RESPMEM_PERSISTENT);
  if (!response) return MHD_NO;
  for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return result;
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                      const char* upload_data, size_t* upload_data_size, void** state) {
  auto* server = static_cast<HttpServer*>(cls);
  auto* exchange = static_cast<Exchange*>(*state);
  if (!exchange) return MHD_NO;
  HttpRequest& request = exchange->request;
  const std::size_t limit = server->settings().max_body_bytes;

  if (!exchange->started) {
    exchange->started = true;
    request.method = method;
    auto question = exchange->raw_uri.find('?');
    request.path = percent_decode(std::string_view(exchange->raw_uri).substr(0, question), false);
    if (question != std::string::npos) request.query = parse_query(std::string_view(exchange->raw_uri).substr(question + 1));
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collect_header, &request.headers);
    // A declared body over the limit is refused before it is read.
    if (const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
      if (std::strtoull(length, nullptr, 10) > limit) {
        request.body_too_large = true;
        return send(connection, server->handler()(request));
      }
    }
    return MHD_YES;
  }
  if (*upload_data_size > 0) {
    if (!request.body_too_large) {
      if (request.body.size() + *upload_data_size > limit) {
        request.body_too_large = true;
        request.body.clear();
        request.body.shrink_to_fit();
      } else {
        request.body.append(upload_data, *upload_data_size);
      }
    }
    *upload_data_size = 0;
    return MHD_YES;
  }
  return send(connection, server->handler()(request));
}

void log_error(void*, const char* format, va_list arguments) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::cerr << "slatewise-backend: http: " << text;
}

}  // namespace

HttpServer::HttpServer(HttpServerSettings settings, Handler handler)
    : settings_(settings), handler_(std::move(handler)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(settings_.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  daemon_ = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG, settings_.port, nullptr, nullptr, &on_request, this,
      MHD_OPTION_EXTERNAL_LOGGER, &log_error, nullptr,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
      MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(std::max(1u, settings_.threads)),
      MHD_OPTION_CONNECTION_TIMEOUT, settings_.idle_timeout_seconds,
      MHD_OPTION_CONNECTION_LIMIT, 4096u,
      MHD_OPTION_URI_LOG_CALLBACK, &on_uri, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr,
      MHD_OPTION_END);
  if (!daemon_)
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(settings_.port) +
                             " (is another service using the port?)");
}

void HttpServer::stop() {
  if (daemon_) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

}  // namespace slatewise::backend
