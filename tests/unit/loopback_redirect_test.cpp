// The sign-in's loopback listener over real sockets: the one request with the
// flow's state is answered and handed over, anything else is refused while the
// wait goes on, and afterwards nothing listens on the port.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/loopback_redirect.hpp"

namespace slatewise::linux_desktop {
namespace {

using namespace std::chrono_literals;
using Closed = LoopbackRedirect::Closed;

// Runs the main context until `done` holds; a bound so a broken listener fails rather than hangs.
template <typename Done>
bool run_until(Done done, std::chrono::seconds bound = 20s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Does not block, so the bound is checked even when no event arrives. The listener makes
        // progress only while this thread turns the main context, which is why the tests wait here
        // and not on a future.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Address {
    int port;
    std::string path_and_query;  // "/signed-in?state=..."
};

Address split(const std::string& redirect_to) {
    const std::string prefix = "http://127.0.0.1:";
    EXPECT_TRUE(redirect_to.starts_with(prefix)) << redirect_to;
    const auto slash = redirect_to.find('/', prefix.size());
    return {std::stoi(redirect_to.substr(prefix.size(), slash - prefix.size())), redirect_to.substr(slash)};
}

// Returns a connected socket that the caller must close, or -1 when the connection fails.
int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends `request` on another thread (the listener answers on this one) and reads the whole answer.
std::future<std::string> exchange(int port, std::string request) {
    // The async policy is required. A deferred task would never become ready for answer_of, and
    // would run its blocking recv on the very thread that has to answer.
    return std::async(std::launch::async, [port, request] {
        const int fd = connect_to(port);
        if (fd < 0) return std::string("(refused)");
        send(fd, request.data(), request.size(), 0);
        std::string answer;
        char buffer[4096];
        // Reads until the other side closes, so an exchange finishes only if the listener closes
        // the connection after its answer.
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
        close(fd);
        return answer;
    });
}

// The empty line at the end marks the head as complete.
std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// Turns the main context until the answer is in; calling get() at once would block the thread that
// produces it.
std::string answer_of(std::future<std::string> pending) {
    EXPECT_TRUE(run_until([&] { return pending.wait_for(0s) == std::future_status::ready; }));
    return pending.get();
}

class Listener : public ::testing::Test {
protected:
    void open(std::chrono::milliseconds timeout = 60s) {
        auto opened = LoopbackRedirect::open(timeout, [this](const LoopbackRedirect::Ending& e) {
            // Counts every hand-over, so a test can tell one ending from two; ending keeps the
            // latest.
            ++endings;
            ending = e;
        });
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        listener = std::move(opened).take();
        address = split(listener->redirect_to());
    }

    // Tries a real connection, so it tests the port itself and not what the listener reports about
    // it.
    void expect_refused_connection() const {
        const int fd = connect_to(address.port);
        EXPECT_LT(fd, 0) << "something still listens on " << address.port;
        if (fd >= 0) close(fd);
    }

    std::unique_ptr<LoopbackRedirect> listener;
    Address address;
    int endings = 0;
    std::optional<LoopbackRedirect::Ending> ending;
};

TEST_F(Listener, AnswersTheRedirectHandsOverItsCodeAndCloses) {
    open();
    EXPECT_TRUE(listener->listening());
    EXPECT_TRUE(address.path_and_query.starts_with("/signed-in?state=")) << address.path_and_query;
    // The state must have at least 32 characters.
    EXPECT_GE(address.path_and_query.size(), std::string("/signed-in?state=").size() + 32);

    // The code is added to the query that already carries the state. It is sent percent-encoded
    // and must arrive decoded, so "the%2Fcode" becomes "the/code".
    const std::string page = answer_of(exchange(address.port, get(address.path_and_query + "&code=the%2Fcode")));
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    EXPECT_NE(page.find("You are signed in."), std::string::npos);
    // Asserted before ending is read, since the optional is empty until the callback has run.
    ASSERT_EQ(endings, 1);
    EXPECT_EQ(ending->how, Closed::answered);
    EXPECT_EQ(ending->outcome.code, "the/code");
    EXPECT_FALSE(listener->listening());
    expect_refused_connection();
}

TEST_F(Listener, RefusesOtherRequestsAndWaitsOn) {
    open();
    // The right path and a code, but a state of 64 zeros that is not the flow's own.
    const std::string wrong_state = "/signed-in?state=" + std::string(64, '0') + "&code=forged";
    // Each request fails in its own way: wrong state, wrong path, no state, wrong method in spite
    // of the right state, and no HTTP at all. They all get the same 404, and the count of endings
    // must stay at 0 after each.
    for (const std::string& request :
         {get(wrong_state), get("/favicon.ico"), get("/signed-in?code=forged"),
          "POST " + address.path_and_query + "&code=x HTTP/1.1\r\n\r\n", std::string("not http at all\r\n\r\n")}) {
        const std::string answer = answer_of(exchange(address.port, request));
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 Not Found\r\n")) << request << "\n" << answer;
        EXPECT_EQ(endings, 0) << request;
    }
    // A head that never ends is cut off, and does not end the wait either.
    const std::string endless = "GET /signed-in?state=x HTTP/1.1\r\n" + std::string(40000, 'a');
    // The blank line never comes, so an answer is possible only because the listener stops reading
    // at some size below these 40000 characters.
    EXPECT_TRUE(answer_of(exchange(address.port, endless)).starts_with("HTTP/1.1 404"));

    // A browser that connected and said nothing yet does not hold up the redirect.
    const int idle = connect_to(address.port);
    ASSERT_GE(idle, 0);
    // A refused sign-in also carries the right state and therefore ends the wait, with an error in
    // place of a code. Plus signs in the description are decoded to spaces, and the text is shown
    // on the page.
    const std::string page = answer_of(exchange(
        address.port, get(address.path_and_query + "&error=access_denied&error_description=Not+a+teacher+here")));
    close(idle);
    EXPECT_NE(page.find("Not a teacher here"), std::string::npos) << page;
    ASSERT_EQ(endings, 1);
    EXPECT_EQ(ending->outcome.error, "access_denied");
    EXPECT_EQ(ending->outcome.error_description, "Not a teacher here");
    expect_refused_connection();
}

TEST_F(Listener, RequestsSentInPiecesAreReadWhole) {
    open();
    std::promise<void> first_sent;
    auto answer = std::async(std::launch::async, [&, port = address.port] {
        const int fd = connect_to(port);
        const std::string request = get(address.path_and_query + "&code=slow");
        // The first ten bytes are "GET /signe", so the request breaks off in the middle of its
        // path. The listener must keep them and go on reading until the head is complete.
        send(fd, request.data(), 10, 0);
        first_sent.set_value();
        // Gives the main context time to see the first piece on its own.
        std::this_thread::sleep_for(50ms);
        send(fd, request.data() + 10, request.size() - 10, 0);
        std::string got;
        char buffer[4096];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<size_t>(n));
        close(fd);
        return got;
    });
    EXPECT_TRUE(answer_of(std::move(answer)).starts_with("HTTP/1.1 200"));
    EXPECT_EQ(ending->outcome.code, "slow");
}

TEST_F(Listener, EndsAfterItsTimeOut) {
    open(200ms);
    ASSERT_TRUE(run_until([&] { return endings > 0; }));
    EXPECT_EQ(ending->how, Closed::timed_out);
    expect_refused_connection();
}

TEST_F(Listener, EndsOnCancelAndOnlyOnce) {
    open(300ms);
    listener->cancel();
    // Checked without turning the main context in between, so cancel must call back before it
    // returns.
    ASSERT_EQ(endings, 1);
    EXPECT_EQ(ending->how, Closed::cancelled);
    expect_refused_connection();
    // Neither the time-out nor a second cancel hands anything over again.
    listener->cancel();
    // Waits 600 ms, well past the 300 ms time-out, so a timer still running after the cancel would
    // show up as a second ending.
    const auto until = std::chrono::steady_clock::now() + 600ms;
    run_until([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(endings, 1);
}

TEST_F(Listener, ClosesWithoutHandingOverWhenDropped) {
    open();
    // It has no blank line, so the listener cannot answer it yet. The 200 ms below let the
    // connection be accepted before the listener goes away.
    auto pending = exchange(address.port, "GET /signed-in");  // a request still being read
    const auto until = std::chrono::steady_clock::now() + 200ms;
    run_until([&] { return std::chrono::steady_clock::now() > until; });
    listener.reset();
    // An empty answer also shows that the connection had been made, since a failed one would give
    // "(refused)".
    EXPECT_EQ(answer_of(std::move(pending)), "");  // its connection is closed, unanswered
    EXPECT_EQ(endings, 0);
    expect_refused_connection();
}

TEST_F(Listener, EachListenerHasItsOwnPortAndState) {
    open();
    const Address first = address;
    auto second = LoopbackRedirect::open(60s, [](const LoopbackRedirect::Ending&) {});
    ASSERT_TRUE(second.ok());
    const Address other = split(second.value()->redirect_to());
    EXPECT_NE(first.port, other.port);
    // Covers path and state together; as the path is the same for both, it is the state that must
    // differ.
    EXPECT_NE(first.path_and_query, other.path_and_query);
    // The second listener's state does not open the first.
    EXPECT_TRUE(answer_of(exchange(first.port, get(other.path_and_query + "&code=x"))).starts_with("HTTP/1.1 404"));
    // The foreign state was refused without ending the first listener's wait.
    EXPECT_EQ(endings, 0);
}

}  // namespace
}  // namespace slatewise::linux_desktop
