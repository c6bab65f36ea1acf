/*
 * Accepts TCP connections on one thread and spreads them over several single-threaded event loops.
 * An accepted socket first claims a place in the shared connection counts, then becomes an
 * HttpConnection that is started on its own loop and carries a callback to give the place back.
 * The listening socket is opened before any thread starts, so a failed start leaves nothing
 * running. Stopping goes the other way: threads are joined first, then the objects they used are
 * destroyed in a fixed order.
 */
#include "service/http/server.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "service/http/connection.hpp"

namespace slatewise::backend {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Accepting again after running out of file descriptors or memory waits this long: the
// shortage lasts until some connection closes, and retrying at once would spin.
constexpr std::chrono::milliseconds kAcceptBackOff{100};

// Open connections, in total and per client address.
class ConnectionCounts {
public:
    ConnectionCounts(unsigned total, unsigned per_address) : max_total_(total), max_per_address_(per_address) {}

    bool claim(const asio::ip::address& address) {
        std::lock_guard lock(mutex_);
        // The lookup creates a zero entry for a new address, so a refusal must erase it again, or
        // refused addresses would pile up in the map. With a limit of 2 per address, the third
        // claim finds mine at 2 and changes nothing.
        unsigned& mine = per_address_[address];
        if (total_ >= max_total_ || mine >= max_per_address_) {
            if (mine == 0) per_address_.erase(address);
            return false;
        }
        ++mine;
        ++total_;
        return true;
    }

    bool crowded(unsigned from) {
        std::lock_guard lock(mutex_);
        return total_ >= from;
    }

    void release(const asio::ip::address& address) {
        std::lock_guard lock(mutex_);
        auto found = per_address_.find(address);
        // The entry goes with the address's last connection, so the map holds only addresses that
        // have one open. Each successful claim must be matched by exactly one release, since the
        // total is unsigned and is lowered here without a check.
        if (found != per_address_.end() && --found->second == 0) per_address_.erase(found);
        --total_;
    }

private:
    std::mutex mutex_;
    std::map<asio::ip::address, unsigned> per_address_;
    unsigned total_ = 0;
    const unsigned max_total_;
    const unsigned max_per_address_;
};

// One event loop and the thread that runs it.
struct EventLoop {
    asio::io_context context{1};
    // Without this guard, run() would return as soon as the loop had no work, and the thread would
    // end before its first connection.
    asio::executor_work_guard<asio::io_context::executor_type> keep_running = asio::make_work_guard(context);
    std::thread thread;
};

}  // namespace

struct HttpServer::Listener {
    Listener(const HttpServerSettings& settings, const HttpHandlers& handlers)
        : settings(settings),
          handlers(handlers),
          counts(settings.max_connections, settings.max_connections_per_address) {}

    void accept();
    void accepted(tcp::socket socket, EventLoop& loop);

    // Refers to the HttpServer's own member, as handlers does; the server's destructor calls
    // stop(), which destroys the listener while both still exist.
    const HttpServerSettings& settings;
    const HttpHandlers& handlers;
    ConnectionCounts counts;  // outlives the loops: their connections release their places here
    std::unique_ptr<EventLoop> accepting = std::make_unique<EventLoop>();  // runs nothing but the acceptor
    std::vector<std::unique_ptr<EventLoop>> loops;
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> back_off;
    std::size_t next_loop = 0;
    std::uint16_t port = 0;
};

// Runs on the accepting thread; each connection goes to the next loop in turn.
void HttpServer::Listener::accept() {
    // The loop is chosen before the connection arrives, because the new socket is bound to that
    // loop's context from the start. With two loops the indexes run 0, 1, 0, 1; a failed accept
    // uses up its turn as well.
    EventLoop& loop = *loops[next_loop++ % loops.size()];
    acceptor->async_accept(loop.context, [this, &loop](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (ec) {
            back_off->expires_after(kAcceptBackOff);
            back_off->async_wait([this](boost::system::error_code wait_error) {
                // A cancelled wait brings an error and must not start another accept.
                if (!wait_error) accept();
            });
            return;
        }
        // The next accept is issued only after this socket has been handed over, so one accept at
        // a time is pending.
        accepted(std::move(socket), loop);
        accept();
    });
}

void HttpServer::Listener::accepted(tcp::socket socket, EventLoop& loop) {
    boost::system::error_code ec;
    auto address = socket.remote_endpoint(ec).address();
    // The peer may already have gone, which leaves no address to count. Returning destroys the
    // socket, and no place has been claimed on either path.
    if (ec || !counts.claim(address)) return;  // closed at once
    socket.set_option(tcp::no_delay(true), ec);
    // From here the claimed place belongs to the connection, which gets the means to release it
    // and to ask whether the service is crowded.
    auto connection = std::make_shared<HttpConnection>(
        std::move(socket), settings, handlers, [this, address] { counts.release(address); },
        [this] { return counts.crowded(settings.crowded_connections); });
    // Posted, not called, so that start() runs on the loop's thread and not on the accepting one.
    // The captured pointer keeps the connection alive until then.
    asio::post(loop.context, [connection] { connection->start(); });
}

HttpServer::HttpServer(HttpServerSettings settings, HttpHandlers handlers)
    : settings_(settings), handlers_(std::move(handlers)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
    auto listener = std::make_unique<Listener>(settings_, handlers_);
    for (unsigned i = 0; i < std::max(1u, settings_.loops); ++i)
        listener->loops.push_back(std::make_unique<EventLoop>());
    asio::io_context& accepting = listener->accepting->context;
    try {
        tcp::endpoint endpoint(asio::ip::make_address(settings_.listen.address), settings_.listen.port);
        listener->acceptor.emplace(accepting);
        listener->acceptor->open(endpoint.protocol());
        listener->acceptor->set_option(tcp::acceptor::reuse_address(true));
        listener->acceptor->bind(endpoint);
        listener->acceptor->listen(tcp::acceptor::max_listen_connections);
        // Read back from the socket, because a configured port of 0 lets the system choose one.
        listener->port = listener->acceptor->local_endpoint().port();
    } catch (const boost::system::system_error& error) {
        throw std::runtime_error("cannot listen on " + settings_.listen.address + " port " +
                                 std::to_string(settings_.listen.port) + ": " + error.code().message() +
                                 " (is another service using the port?)");
    }
    listener->back_off.emplace(accepting);
    // The raw pointer stays valid when the unique_ptr is moved into listener_ below, as the
    // Listener itself does not move. The timer must exist by now, since a failed accept uses it.
    asio::post(accepting, [raw = listener.get()] { raw->accept(); });
    listener->accepting->thread = std::thread([&context = accepting] { context.run(); });
    for (auto& loop : listener->loops) loop->thread = std::thread([&context = loop->context] { context.run(); });
    listener_ = std::move(listener);
}

std::uint16_t HttpServer::port() const { return listener_ ? listener_->port : settings_.listen.port; }

void HttpServer::stop() {
    if (!listener_) return;
    // Accepting ends first, so that no new connection is posted to a loop that is shutting down.
    // Do not call stop() from one of these threads: a thread cannot join itself.
    listener_->accepting->context.stop();
    listener_->accepting->thread.join();
    for (auto& loop : listener_->loops) loop->context.stop();
    for (auto& loop : listener_->loops) loop->thread.join();
    // The pending accept holds a socket of a loop: it goes before the loops.
    listener_->acceptor.reset();
    listener_->back_off.reset();
    listener_->accepting.reset();
    // Destroying the loops also destroys handlers that never ran, along with connections only they
    // kept alive; those still call into counts, so the Listener must go last.
    listener_->loops.clear();
    listener_.reset();
}

}  // namespace slatewise::backend
