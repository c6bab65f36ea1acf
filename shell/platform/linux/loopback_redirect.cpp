/*
 * Waits on a loopback socket for a sign-in's redirect and reports how the wait ended. open()
 * builds the shared State, binds a port and starts the timer; on_incoming gives each connection an
 * Exchange, on_read collects its request head, and send() writes the answer. An accepted redirect,
 * the timeout and cancel() all meet in State::end(), which closes the listener before calling the
 * handover. An Exchange holds its State only weakly, so an answer can still be written after the
 * listener is gone.
 */
#include "platform/linux/loopback_redirect.hpp"

#include <gio/gio.h>

#include <array>
#include <system_error>
#include <utility>

#include "core/sign_in/redirect_state.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace slatewise::linux_desktop {

namespace {
constexpr const char* kRedirectPath = "/signed-in";
}

struct LoopbackRedirect::State : std::enable_shared_from_this<LoopbackRedirect::State> {
    GObjectPtr<GSocketService> service;
    GObjectPtr<GCancellable> reads = adopt(g_cancellable_new());  // every connection's, ended on close
    // Zero in this field or in timer means there is nothing to disconnect or remove.
    gulong incoming = 0;
    guint timer = 0;
    bool open = true;
    RedirectTarget target;
    std::string redirect_to;
    Handover handover;

    ~State() { close(); }

    // Closes the listening socket at once, so a later connection is refused.
    void close() {
        // Makes a second call harmless: end() closes first, and the destructors call close()
        // again.
        if (!open) return;
        open = false;
        if (timer) g_source_remove(std::exchange(timer, 0));
        // Ends the pending reads only. Answers are written without this cancellable, so one
        // already under way can finish.
        g_cancellable_cancel(reads.get());
        g_socket_service_stop(service.get());
        if (incoming) g_signal_handler_disconnect(service.get(), std::exchange(incoming, 0));
        g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
    }

    // The first ending wins and later ones return at once. The handover is moved out before it is
    // called, so it runs at most once and already sees listening() as false.
    void end(Ending ending) {
        if (!open) return;
        close();
        if (handover) std::exchange(handover, nullptr)(ending);
    }
};

namespace {

using State = LoopbackRedirect::State;

// One browser connection: its request head is read, then answered.
struct Exchange {
    std::weak_ptr<State> state;
    GObjectPtr<GSocketConnection> connection;
    std::array<char, 4096> chunk{};
    std::string head;
    // Kept here because the asynchronous write does not copy its buffer, which must stay valid
    // until on_written.
    std::string answer;

    GInputStream* input() { return g_io_stream_get_input_stream(G_IO_STREAM(connection.get())); }
    GOutputStream* output() { return g_io_stream_get_output_stream(G_IO_STREAM(connection.get())); }
};

void on_written(GObject* stream, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
    g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(exchange->connection.get()), nullptr, nullptr);
}

void send(std::unique_ptr<Exchange> exchange, std::string answer) {
    exchange->answer = std::move(answer);
    // From here the pending write owns the exchange; on_written takes it back and frees it.
    Exchange* raw = exchange.release();
    g_output_stream_write_all_async(raw->output(), raw->answer.data(), raw->answer.size(), G_PRIORITY_DEFAULT, nullptr,
                                    on_written, raw);
}

void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
    const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
    const std::shared_ptr<State> state = exchange->state.lock();
    // A count of 0 means the browser closed before completing its head, and -1 an error or a
    // cancelled read. Returning frees the exchange and its connection reference.
    if (count <= 0 || !state || !state->open) return;  // gone, closed, or the listener ended

    exchange->head.append(exchange->chunk.data(), static_cast<std::size_t>(count));
    if (!request_head_complete(exchange->head)) {
        // Tested after the append, so a head can exceed the limit by up to one chunk, 4096 bytes,
        // before it is turned away.
        if (exchange->head.size() > kRedirectHeadLimit) return send(std::move(exchange), not_found_answer());
        Exchange* raw = exchange.release();
        g_input_stream_read_async(raw->input(), raw->chunk.data(), raw->chunk.size(), G_PRIORITY_DEFAULT,
                                  state->reads.get(), on_read, raw);
        return;
    }
    std::optional<RedirectOutcome> outcome = read_redirect(exchange->head, state->target);
    // Another request, such as one for a different path, gets the not-found answer and leaves the
    // listener open for the real redirect.
    if (!outcome) return send(std::move(exchange), not_found_answer());
    // The answer is made from the outcome before the next line moves it away. The local shared
    // pointer keeps the State alive if the handover drops the listener.
    send(std::move(exchange), redirect_answer(*outcome));
    state->end({LoopbackRedirect::Closed::answered, std::move(*outcome)});
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    // The handler is disconnected before the state goes, so `data` is alive here.
    State& state = *static_cast<State*>(data);
    auto* exchange = new Exchange;
    exchange->state = state.weak_from_this();
    // The service lets go of the connection after the signal, so the exchange needs its own
    // reference.
    exchange->connection = share(connection);
    g_input_stream_read_async(exchange->input(), exchange->chunk.data(), exchange->chunk.size(), G_PRIORITY_DEFAULT,
                              state.reads.get(), on_read, exchange);
    return TRUE;
}

gboolean on_timeout(gpointer data) {
    State& state = *static_cast<State*>(data);
    // Cleared first so that close() does not remove the source that is running now.
    state.timer = 0;  // this source ends by returning FALSE
    // The handover may destroy the listener, so this reference keeps the State until end() has
    // returned.
    const std::shared_ptr<State> keep = state.shared_from_this();
    keep->end({LoopbackRedirect::Closed::timed_out, {}});
    return G_SOURCE_REMOVE;
}

}  // namespace

Result<std::unique_ptr<LoopbackRedirect>> LoopbackRedirect::open(std::chrono::milliseconds timeout, Handover handover) {
    auto state = std::make_shared<State>();
    state->service = adopt(g_socket_service_new());
    state->handover = std::move(handover);
    try {
        state->target = {kRedirectPath, make_redirect_state()};
    } catch (const std::system_error& error) {
        // A failing random source becomes an Error result here instead of an exception for the
        // caller.
        return Error{error.what()};
    }

    auto loopback = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    // Port 0 asks the system for a free port; `bound` then tells which one it chose.
    auto any_port = adopt(g_inet_socket_address_new(loopback.get(), 0));
    GSocketAddress* bound = nullptr;
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(state->service.get()), any_port.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error)) {
        std::string message = std::string("cannot listen on the loopback address: ") + error->message;
        g_error_free(error);
        return Error{message};
    }
    const auto port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    // With port 49152 and state "abc", the part after the host reads ":49152/signed-in?state=abc".
    state->redirect_to = "http://127.0.0.1:" + std::to_string(port) + kRedirectPath + "?state=" + state->target.state;

    // Signal and timer hold a plain pointer to the State; close() detaches both before it is
    // destroyed.
    state->incoming = g_signal_connect(state->service.get(), "incoming", G_CALLBACK(on_incoming), state.get());
    state->timer =
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(timeout.count()), on_timeout, state.get(), nullptr);
    g_socket_service_start(state->service.get());
    return std::unique_ptr<LoopbackRedirect>(new LoopbackRedirect(std::move(state)));
}

LoopbackRedirect::~LoopbackRedirect() {
    // Cleared before closing so that destruction never calls back. The explicit close() matters
    // when a running callback still shares the State.
    state_->handover = nullptr;
    state_->close();
}

const std::string& LoopbackRedirect::redirect_to() const { return state_->redirect_to; }

bool LoopbackRedirect::listening() const { return state_->open; }

void LoopbackRedirect::cancel() {
    const std::shared_ptr<State> keep = state_;  // the handover may drop this listener
    keep->end({Closed::cancelled, {}});
}

}  // namespace slatewise::linux_desktop
