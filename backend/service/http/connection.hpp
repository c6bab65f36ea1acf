#pragma once
// One client connection: reads heads and bodies, asks the handlers, writes the answers, and
// closes on its deadlines.
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "service/http/head.hpp"
#include "service/http/server.hpp"

namespace slatewise::backend {

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    // `on_close` runs when the connection is gone (it frees the connection's place); `crowded`
    // tells whether the service holds so many connections that keyless ones idle briefly.
    HttpConnection(boost::asio::ip::tcp::socket socket, const HttpServerSettings& settings,
                   const HttpHandlers& handlers, std::function<void()> on_close, std::function<bool()> crowded);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    void start();

private:
    using Clock = std::chrono::steady_clock;

    void read_head();
    bool take_head();
    void refuse_over_long_head();
    void handle_head(std::size_t head_bytes);
    void read_body();
    bool take_body();
    void answer_request();
    void watch_hang_up();
    void answered(HttpResponse answer, Persistence persistence);
    void send(HttpResponse answer, bool head_only, Persistence persistence);
    void log_answer();
    void next_request();
    void linger();
    void drain();
    void close();

    void set_deadline(std::chrono::seconds after);
    void watch_deadline();
    bool may_idle_on() const;

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    Clock::time_point deadline_;
    const HttpServerSettings& settings_;
    const HttpHandlers& handlers_;
    std::function<void()> on_close_;
    std::function<bool()> crowded_;
    std::string client_;
    bool keyed_ = false;  // some answer went to a caller with the publishable key

    boost::beast::flat_buffer buffer_;
    std::size_t head_scanned_ = 0;  // bytes already searched for the end of the head
    bool idle_ = false;             // between requests: waiting for the next head's first byte
    Clock::time_point idle_until_;  // the longest a keyless connection may idle, step by step
    Clock::time_point started_;     // this request's head was read
    std::optional<RequestParser> parser_;
    HttpResponse response_;  // kept while it is written
    std::string response_head_;
    std::size_t lingered_bytes_ = 0;
    bool awaiting_answer_ = false;
    HangUp hang_up_;  // read by the thread making the answer
};

}  // namespace slatewise::backend
