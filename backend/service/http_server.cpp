/*
 * Serves HTTP through libmicrohttpd, whose callbacks carry one Exchange per request from the raw
 * request line to completion. The library calls on_request repeatedly for the same request: first
 * with the headers, then with each piece of the body, and last with no data, when the answer is
 * made. Screening happens on the first call and can end the request there. Callbacks run on the
 * pool's threads, so the handlers can be called concurrently for different requests, and a slow
 * one holds up the other connections of its thread.
 */
#include "service/http_server.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>
#include <limits>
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
    // The pointer returned here is what libmicrohttpd later passes to on_request and on_completed
    // as the request's state.
    exchange->raw_uri = uri ? uri : "";
    return exchange;
}

void on_completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    // The one place an Exchange is freed; it runs however the request ended, so the other
    // callbacks must not delete it.
    delete static_cast<Exchange*>(*state);
    *state = nullptr;
}

struct HeaderSink {
    Pairs* headers;
    std::size_t bytes = 0;
};

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* sink = static_cast<HeaderSink*>(cls);
    std::string name = key ? key : "";
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char can hold. Lower-case names are what the header lookups in read_head rely on.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string text = value ? value : "";
    // The 4 stands for the colon, the space and the line end: "host: localhost" counts 4 + 9 + 4 =
    // 17 bytes.
    sink->bytes += name.size() + text.size() + 4;  // "name: value\r\n"
    sink->headers->emplace_back(std::move(name), std::move(text));
    // MHD_YES asks for the next header; MHD_NO would end the iteration early.
    return MHD_YES;
}

MHD_Result send(MHD_Connection* connection, const HttpResponse& answer) {
    // An ordinary body is copied, because the answer may be destroyed as soon as this function
    // returns. A static body is used in place, so its bytes must outlive the sending.
    MHD_Response* response =
        answer.static_body.empty()
            ? MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()),
                                              MHD_RESPMEM_MUST_COPY)
            : MHD_create_response_from_buffer(answer.static_body.size(), const_cast<char*>(answer.static_body.data()),
                                              MHD_RESPMEM_PERSISTENT);
    if (!response) return MHD_NO;
    for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    // Drops only this function's reference; a queued response keeps its own until it has been
    // sent.
    MHD_destroy_response(response);
    return result;
}

void read_head(MHD_Connection* connection, const char* method, Exchange& exchange) {
    HttpRequest& request = exchange.request;
    request.method = method;
    request.target_bytes = exchange.raw_uri.size();
    auto question = exchange.raw_uri.find('?');
    // Cut at the first raw question mark before decoding, so an escaped "%3F" stays part of the
    // path. A plus sign is kept, since it means a space only in form encoding.
    request.path = percent_decode(std::string_view(exchange.raw_uri).substr(0, question), false);
    if (question != std::string::npos)
        request.query = parse_query(std::string_view(exchange.raw_uri).substr(question + 1));
    HeaderSink sink{&request.headers};
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collect_header, &sink);
    request.header_bytes = sink.bytes;
    if (request.has_header("content-length")) {
        std::string_view length = request.header("content-length");
        std::uint64_t declared = 0;
        auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), declared);
        // The whole value must be a number that fits. "12" gives 12, while "12x", an empty value
        // or an overflowing one gives the largest value, so that it counts as too large rather
        // than as absent.
        request.declared_body_bytes = error == std::errc{} && end == length.data() + length.size()
                                          ? declared
                                          : std::numeric_limits<std::uint64_t>::max();
    }
    // "Content-Length: 0" announces no body, whereas an unreadable length does, through the
    // largest value set above.
    request.body_expected = request.declared_body_bytes.value_or(0) > 0 || request.has_header("transfer-encoding");
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                      const char* upload_data, size_t* upload_data_size, void** state) {
    auto* server = static_cast<HttpServer*>(cls);
    auto* exchange = static_cast<Exchange*>(*state);
    if (!exchange) return MHD_NO;
    HttpRequest& request = exchange->request;
    const std::size_t limit = server->settings().max_body_bytes;

    // The first call brings the headers only; started tells it from the last call, which also
    // comes without data.
    if (!exchange->started) {
        exchange->started = true;
        read_head(connection, method, *exchange);
        // Queuing the refusal now, before returning MHD_YES for the body, is what keeps the body
        // from being read.
        if (auto refusal = server->handlers().screen(request)) return send(connection, *refusal);
        // Worth keeping: from now on the connection may idle as long as any keep-alive client's.
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, server->settings().idle_timeout_seconds);
        return MHD_YES;
    }
    if (*upload_data_size > 0) {
        if (!request.body_too_large) {
            // A body of exactly the limit is accepted. With a limit of 1048576, a piece of 1000
            // bytes after 1048000 would make 1049000, so everything gathered is dropped. The flag
            // then keeps later pieces out, which would otherwise fit into the emptied body.
            if (request.body.size() + *upload_data_size > limit) {
                request.body_too_large = true;
                request.body.clear();
                request.body.shrink_to_fit();
            } else {
                request.body.append(upload_data, *upload_data_size);
            }
        }
        *upload_data_size = 0;
        // The size was set to zero to report the piece as consumed, even when it was thrown away;
        // otherwise libmicrohttpd would offer the same bytes again.
        return MHD_YES;
    }
    // An oversized body also arrives here, empty and with body_too_large set, so the answer
    // handler has to check that flag.
    return send(connection, server->handlers().answer(request));
}

void log_error(void*, const char* format, va_list arguments) {
    char text[1024];
    // A message longer than 1023 characters is cut short to fit the buffer.
    std::vsnprintf(text, sizeof text, format, arguments);
    std::cerr << "slatewise-backend: http: " << text;
}

}  // namespace

HttpServer::HttpServer(HttpServerSettings settings, HttpHandlers handlers)
    : settings_(settings), handlers_(std::move(handlers)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(settings_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The options are variadic, so each value must have exactly the type libmicrohttpd expects for
    // its option: no conversion takes place. The logger comes first so that errors in later
    // options reach it. The timeout set here is the short one, which on_request raises once a
    // request passes the screening.
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG, settings_.port, nullptr, nullptr, &on_request, this,
        MHD_OPTION_EXTERNAL_LOGGER, &log_error, nullptr, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(std::max(1u, settings_.threads)),
        MHD_OPTION_CONNECTION_TIMEOUT, settings_.first_request_timeout_seconds, MHD_OPTION_CONNECTION_LIMIT,
        settings_.max_connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, settings_.max_connections_per_address,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, settings_.connection_memory_bytes, MHD_OPTION_URI_LOG_CALLBACK, &on_uri,
        nullptr, MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr, MHD_OPTION_END);
    if (!daemon_)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(settings_.port) +
                                 " (is another service using the port?)");
}

std::uint16_t HttpServer::port() const {
    // Asks the running daemon, because a configured port of 0 is replaced by one the system picks.
    // Without a daemon the configured value is returned.
    const MHD_DaemonInfo* info = daemon_ ? MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
    return info ? info->port : settings_.port;
}

void HttpServer::stop() {
    // Returns only after the daemon's threads have ended, so no callback uses this object
    // afterwards. Clearing the pointer makes a second stop(), such as the destructor's, do
    // nothing.
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

}  // namespace slatewise::backend
