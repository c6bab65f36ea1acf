#include "service/http/connection.hpp"

#include "service/http/request_log.hpp"

#include <sys/socket.h>
#include <algorithm>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <exception>
#include <iostream>
#include <optional>
#include <string_view>

namespace slatewise::backend {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

constexpr std::size_t kReadBytes = 64 * 1024;
// After a closing answer the rest of what the client sends is read and dropped for a short while,
// so that closing with unread data (a reset) cannot destroy the answer on its way.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = 16 << 20;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string_view text_of(const boost::beast::flat_buffer& buffer, std::size_t at_most) {
    return {static_cast<const char*>(buffer.data().data()), std::min(buffer.size(), at_most)};
}

// A handler that throws costs its request, never the thread serving other connections.
HttpResponse internal_error(const HttpRequest& request, const std::exception& error) {
    std::cerr << "slatewise-backend: http: " << request.method << " " << request.path << " failed: " << error.what()
              << "\n";
    return json_response(500, {{"message", "Internal error"}});
}

std::optional<HttpResponse> screen(const HttpHandlers& handlers, const HttpRequest& head) {
    try {
        return handlers.screen(head);
    } catch (const std::exception& error) {
        return internal_error(head, error);
    }
}

// What the client's side of the stream holds now: nothing yet, bytes, or its end (or a failure).
enum class PeerStream { quiet, bytes, ended };

PeerStream peek_stream(int socket) {
    char byte;
    const auto got = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) return PeerStream::bytes;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return PeerStream::quiet;
    return PeerStream::ended;
}

}  // namespace

HttpConnection::HttpConnection(asio::ip::tcp::socket socket, const HttpServerSettings& settings,
                               const HttpHandlers& handlers, std::function<void()> on_close,
                               std::function<bool()> crowded)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      settings_(settings),
      handlers_(handlers),
      on_close_(std::move(on_close)),
      crowded_(std::move(crowded)) {
    error_code ec;
    client_ = socket_.remote_endpoint(ec).address().to_string();
}

HttpConnection::~HttpConnection() {
    if (on_close_) on_close_();
}

void HttpConnection::start() {
    deadline_ = Clock::now() + std::chrono::seconds(settings_.first_request_timeout_seconds);
    watch_deadline();
    read_head();
}

void HttpConnection::set_deadline(std::chrono::seconds after) {
    if (!socket_.is_open()) return;  // closed: nothing may keep it alive now
    deadline_ = Clock::now() + after;
    // A later deadline is picked up when the timer wakes; an earlier one needs it sooner.
    if (deadline_ < timer_.expiry()) watch_deadline();
}

void HttpConnection::watch_deadline() {
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
        if (ec || !self->socket_.is_open()) return;
        const auto now = Clock::now();
        if (now < self->deadline_) return self->watch_deadline();
        if (!self->may_idle_on()) return self->close();
        self->deadline_ =
            std::min(now + std::chrono::seconds(self->settings_.keyless_idle_timeout_seconds), self->idle_until_);
        self->watch_deadline();
    });
}

// A keyless connection idles in short steps, each granted only while the service is not crowded,
// so that one which went idle before the crowd came does not keep its place for the long time.
bool HttpConnection::may_idle_on() const { return idle_ && !keyed_ && Clock::now() < idle_until_ && !crowded_(); }

void HttpConnection::read_head() {
    if (take_head()) return;
    const std::size_t room = settings_.max_head_bytes - buffer_.size();
    socket_.async_read_some(buffer_.prepare(std::min(room, kReadBytes)),
                            [self = shared_from_this()](error_code ec, std::size_t bytes) {
                                if (ec) return self->close();
                                self->buffer_.commit(bytes);
                                self->read_head();
                            });
}

// Handles the head if the buffer holds all of it, or more than the bound without its end.
bool HttpConnection::take_head() {
    // Empty lines before a request line are allowed and ignored.
    while (text_of(buffer_, 2) == "\r\n") {
        buffer_.consume(2);
        head_scanned_ = 0;
    }
    if (buffer_.size() == 0) return false;
    if (idle_) {
        idle_ = false;
        set_deadline(std::chrono::seconds(settings_.request_timeout_seconds));
    }
    std::string_view head = text_of(buffer_, settings_.max_head_bytes);
    auto end = head.find("\r\n\r\n", head_scanned_ > 3 ? head_scanned_ - 3 : 0);
    if (end != std::string_view::npos) {
        handle_head(end + 4);
        return true;
    }
    head_scanned_ = head.size();
    if (head.size() < settings_.max_head_bytes) return false;
    refuse_over_long_head();
    return true;
}

void HttpConnection::refuse_over_long_head() {
    started_ = Clock::now();
    HttpRequest head = cut_off_head(text_of(buffer_, settings_.max_head_bytes));
    auto refusal = screen(handlers_, head);
    send(refusal ? std::move(*refusal) : json_response(431, {{"message", "Request header fields too large"}}), false,
         Persistence::close);
}

void HttpConnection::handle_head(std::size_t head_bytes) {
    started_ = Clock::now();
    parser_.emplace(settings_.limits.max_body_bytes);
    parser_->header_limit(static_cast<std::uint32_t>(head_bytes));
    parser_->eager(true);
    error_code ec;
    std::size_t parsed = parser_->put(asio::buffer(buffer_.data().data(), head_bytes), ec);
    buffer_.consume(head_bytes);
    head_scanned_ = 0;
    if (parser_->unknown_coding)
        return send(json_response(501, {{"message", "Transfer-Encoding: only chunked is understood"}}), false,
                    Persistence::close);
    if (ec || parsed != head_bytes)
        return send(json_response(400, {{"message", "Malformed HTTP request: " + ec.message()}}), false,
                    Persistence::close);

    parser_->request.client = client_address(client_, parser_->request, settings_.trusted_proxies);
    const HttpRequest& head = parser_->request;
    if (auto refusal = screen(handlers_, head))
        return send(std::move(*refusal), head.method == "HEAD", Persistence::close);
    // Worth keeping; its body and answer now have the request time, however slowly they come.
    set_deadline(std::chrono::seconds(settings_.request_timeout_seconds));
    if (parser_->is_done()) return answer_request();
    if (head.declared_body_bytes.value_or(0) > settings_.limits.max_body_bytes) {
        parser_->request.body_too_large = true;  // known now: none of it is read
        return answer_request();
    }
    if (parser_->version >= 11 && equals_ignoring_case(head.header("expect"), "100-continue")) {
        asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->read_body();
                          });
        return;
    }
    read_body();
}

void HttpConnection::read_body() {
    if (take_body()) return;
    socket_.async_read_some(buffer_.prepare(kReadBytes), [self = shared_from_this()](error_code ec, std::size_t bytes) {
        if (ec) return self->close();
        self->buffer_.commit(bytes);
        self->read_body();
    });
}

// Feeds what is buffered to the parser; true once the request is complete or has failed.
bool HttpConnection::take_body() {
    if (buffer_.size() == 0) return false;
    error_code ec;
    buffer_.consume(parser_->put(buffer_.data(), ec));
    if (ec == http::error::need_more && buffer_.size() < settings_.max_head_bytes) return false;
    if (ec == http::error::body_limit || (!ec && parser_->is_done())) {
        answer_request();
        return true;
    }
    if (ec) {
        send(json_response(400, {{"message", "Malformed HTTP request body: " + ec.message()}}), false,
             Persistence::close);
        return true;
    }
    return false;
}

// The handler replies when its answer is ready, from whichever thread made it; the answer is
// sent from this connection's loop, which goes on serving other connections meanwhile, and the
// request's deadline keeps running.
void HttpConnection::answer_request() {
    const HttpRequest& request = parser_->request;
    Persistence persistence = Persistence::keep;
    if (request.body_too_large || !parser_->is_done() || !parser_->keep_alive())
        persistence = Persistence::close;
    else if (parser_->version < 11)
        persistence = Persistence::keep_announced;
    hang_up_.clear();
    awaiting_answer_ = true;
    parser_->request.hung_up = hang_up_.flag();
    parser_->request.hang_up = &hang_up_;
    watch_hang_up();
    Reply reply = [self = shared_from_this(), persistence](HttpResponse answer) {
        asio::post(self->socket_.get_executor(), [self, persistence, answer = std::move(answer)]() mutable {
            self->answered(std::move(answer), persistence);
        });
    };
    try {
        handlers_.answer(request, reply);
    } catch (const std::exception& error) {
        reply(internal_error(request, error));
    }
}

// While the answer is being made, the end of the client's stream means it has gone: work not yet
// begun for it is dropped, and a write not yet committed is undone. Bytes instead (a pipelined
// request) end the watch; they are read after the answer. A client that closed right behind its
// request has gone before the request is handed on, so no work for it begins.
void HttpConnection::watch_hang_up() {
    if (peek_stream(socket_.native_handle()) == PeerStream::ended) return hang_up_.hang_up();
    socket_.async_wait(asio::ip::tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
        if (ec || !self->awaiting_answer_ || !self->socket_.is_open()) return;
        switch (peek_stream(self->socket_.native_handle())) {
            case PeerStream::ended:
                return self->hang_up_.hang_up();
            case PeerStream::quiet:
                return self->watch_hang_up();
            case PeerStream::bytes:
                return;
        }
    });
}

void HttpConnection::answered(HttpResponse answer, Persistence persistence) {
    awaiting_answer_ = false;
    hang_up_.clear();
    if (!socket_.is_open()) return;  // the deadline ended it meanwhile
    keyed_ = keyed_ || answer.keyed;
    send(std::move(answer), parser_->request.method == "HEAD", persistence);
}

void HttpConnection::send(HttpResponse answer, bool head_only, Persistence persistence) {
    response_ = std::move(answer);
    log_answer();
    std::string_view body = response_.static_body.empty() ? std::string_view(response_.body) : response_.static_body;
    if (has_no_body(response_.status)) body = {};
    response_head_ = answer_head(response_, body.size(), persistence);
    if (head_only) body = {};
    set_deadline(std::chrono::seconds(settings_.request_timeout_seconds));
    std::array<asio::const_buffer, 2> parts{asio::buffer(response_head_), asio::buffer(body.data(), body.size())};
    asio::async_write(socket_, parts, [self = shared_from_this(), persistence](error_code ec, std::size_t) {
        if (ec) return self->close();
        if (persistence == Persistence::close) return self->linger();
        self->next_request();
    });
}

// Every answer leaves through send(), refusals of a malformed head included: each gets its line.
void HttpConnection::log_answer() {
    const std::string id = new_request_id();
    response_.with_header("X-Request-Id", id);
    const bool known = parser_ && !parser_->request.method.empty();
    log_request(request_log_line(id, known ? parser_->request.method : "-", known ? parser_->request.path : "-",
                                 response_.status, Clock::now() - started_));
}

void HttpConnection::next_request() {
    parser_.reset();
    response_ = HttpResponse{};
    idle_ = true;
    const auto idle = std::chrono::seconds(settings_.idle_timeout_seconds);
    const auto step = std::chrono::seconds(settings_.keyless_idle_timeout_seconds);
    idle_until_ = Clock::now() + idle;
    set_deadline(keyed_ ? idle : std::min(idle, step));
    read_head();
}

void HttpConnection::linger() {
    error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    parser_.reset();
    response_ = HttpResponse{};
    buffer_.clear();
    set_deadline(kLingerTime);
    drain();
}

void HttpConnection::drain() {
    socket_.async_read_some(buffer_.prepare(kReadBytes), [self = shared_from_this()](error_code ec, std::size_t bytes) {
        self->lingered_bytes_ += bytes;
        if (ec || self->lingered_bytes_ > kLingerBytes) return self->close();
        self->drain();
    });
}

void HttpConnection::close() {
    error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
}

}  // namespace slatewise::backend
