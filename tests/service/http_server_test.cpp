// The HTTP server on its own, over real sockets: how it frames requests and answers, when it
// keeps or ends a connection, and how it bounds what a client may hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "raw_http.hpp"
#include "service/http/head.hpp"
#include "service/http/server.hpp"

using namespace slatewise::backend;
using slatewise::backend::testing::RawAnswer;
using slatewise::backend::testing::RawConnection;
using namespace std::chrono_literals;

namespace {

// Answers with what it was given; refuses "/refuse" when it sees the head; "/slow" is answered a
// second and a half later from a thread of its own, as database work is; a request with an apikey
// header counts as keyed.
class HttpServerTest : public ::testing::Test {
protected:
    void start(HttpServerSettings settings = {}) {
        settings.listen.port = 0;
        server = std::make_unique<HttpServer>(
            settings, HttpHandlers{[this](const HttpRequest& head) -> std::optional<HttpResponse> {
                                       screened_bodies += head.body.size();
                                       if (head.path == "/refuse") return json_response(403, {{"message", "refused"}});
                                       return std::nullopt;
                                   },
                                   [this](const HttpRequest& request, Reply reply) {
                                       if (request.path != "/slow") return reply(echo(request));
                                       std::lock_guard lock(slow_mutex);
                                       slow_answers.emplace_back([&request, reply] {
                                           std::this_thread::sleep_for(1500ms);
                                           reply(echo(request));
                                       });
                                   }});
        server->start();
    }

    static HttpResponse echo(const HttpRequest& request) {
        if (request.body_too_large) return json_response(413, {{"message", "too large"}});
        HttpResponse answer = json_response(200, {{"method", request.method},
                                                  {"path", request.path},
                                                  {"query", request.query},
                                                  {"headers", request.headers},
                                                  {"body", request.body}});
        answer.keyed = request.has_header("apikey");
        return answer;
    }

    nlohmann::json body_of(const RawAnswer& answer) { return nlohmann::json::parse(answer.body, nullptr, false); }

    std::unique_ptr<HttpServer> server;
    std::atomic<std::size_t> screened_bodies{0};
    std::mutex slow_mutex;
    std::vector<std::jthread> slow_answers;  // joined before the server goes: they reply to it
};

TEST_F(HttpServerTest, ListensOnTheLoopbackAtThePortTheSystemChose) {
    start();
    EXPECT_NE(server->port(), 0);
    RawConnection client(server->port());
    ASSERT_TRUE(client.connected());
    client.send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(client.read_answer().status, 200);
    server->stop();
    server->stop();  // twice is harmless
    EXPECT_FALSE(RawConnection(server->port()).connected());
}

TEST_F(HttpServerTest, TheHandlersSeeTheRequestAsSent) {
    start();
    RawConnection client(server->port());
    client.send(
        "GET /a%20b/c%2Fd?x=1&x=2&y=a+b%26c&bad=%zz HTTP/1.1\r\nHost: h\r\nX-Twice: one\r\nX-TWICE: two\r\n"
        "Accept:   spaced value  \r\n\r\n");
    auto request = body_of(client.read_answer());
    EXPECT_EQ(request["path"], "/a b/c/d");
    EXPECT_EQ(request["query"], nlohmann::json::parse(R"([["x","1"],["x","2"],["y","a b&c"],["bad","%zz"]])"));
    EXPECT_EQ(request["headers"],
              nlohmann::json::parse(R"([["host","h"],["x-twice","one"],["x-twice","two"],["accept","spaced value"]])"));
}

TEST_F(HttpServerTest, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
    start();
    RawConnection client(server->port());
    client.send(
        "GET /one HTTP/1.1\r\nHost: h\r\n\r\n"
        "POST /two HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
        "HEAD /three HTTP/1.1\r\nHost: h\r\n\r\n"
        "POST /four HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"
        "GET /five HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(body_of(client.read_answer())["path"], "/one");
    EXPECT_EQ(body_of(client.read_answer())["body"], "hello");
    RawAnswer head = client.read_answer(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.head.find("Content-Length: "), std::string::npos) << head.head;
    EXPECT_EQ(body_of(client.read_answer())["body"], "hello world");  // also: the HEAD answer had no body
    auto last = client.read_answer();
    EXPECT_EQ(body_of(last)["path"], "/five");
    EXPECT_FALSE(last.has("Connection: close")) << last.head;
    EXPECT_FALSE(client.closed_within(300ms));
}

TEST_F(HttpServerTest, HttpOneZeroStaysOpenOnlyWhenAsked) {
    start();
    RawConnection plain(server->port());
    plain.send("GET /x HTTP/1.0\r\n\r\n");
    EXPECT_EQ(plain.read_answer().status, 200);
    EXPECT_TRUE(plain.closed_within(2s));

    RawConnection kept(server->port());
    kept.send("GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    RawAnswer answer = kept.read_answer();
    EXPECT_TRUE(answer.has("Connection: keep-alive")) << answer.head;
    kept.send("GET /y HTTP/1.0\r\n\r\n");
    EXPECT_EQ(body_of(kept.read_answer())["path"], "/y");
}

TEST_F(HttpServerTest, ContinueIsSentOnlyForAHeadThatPassed) {
    start();
    RawConnection client(server->port());
    client.send("POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(client.read_answer().status, 100);
    client.send("data");
    EXPECT_EQ(body_of(client.read_answer())["body"], "data");

    RawConnection refused(server->port());
    refused.send("POST /refuse HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    RawAnswer answer = refused.read_answer();
    EXPECT_EQ(answer.status, 403);
    EXPECT_TRUE(answer.has("Connection: close")) << answer.head;
    EXPECT_TRUE(refused.closed_within(3s));
}

TEST_F(HttpServerTest, ARefusalIsAnsweredBeforeTheBodyAndEndsTheConnection) {
    start();
    RawConnection client(server->port());
    client.send("POST /refuse HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\nsome of it");
    RawAnswer answer = client.read_answer();
    EXPECT_EQ(answer.status, 403);
    EXPECT_TRUE(answer.has("Connection: close")) << answer.head;
    EXPECT_EQ(screened_bodies.load(), 0u);
    EXPECT_TRUE(client.closed_within(3s));
}

TEST_F(HttpServerTest, BodiesPastTheLimitReachTheHandlerAsTooLarge) {
    HttpServerSettings settings;
    settings.limits.max_body_bytes = 1000;
    start(settings);
    struct Case {
        const char* name;
        std::string request;
    };
    std::string chunk = std::string(600, 'c');
    const Case cases[] = {
        {"declared", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 5000\r\n\r\n"},
        {"chunked", "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n258\r\n" + chunk + "\r\n258\r\n" +
                        chunk + "\r\n"},
    };
    for (const auto& c : cases) {
        RawConnection client(server->port());
        client.send(c.request);  // the rest never comes: the answer must not wait for it
        RawAnswer answer = client.read_answer();
        EXPECT_EQ(answer.status, 413) << c.name << ": " << answer.head;
        EXPECT_TRUE(answer.has("Connection: close")) << c.name << ": " << answer.head;
        EXPECT_TRUE(client.closed_within(4s)) << c.name;
    }
    RawConnection within(server->port());
    within.send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b'));
    EXPECT_EQ(body_of(within.read_answer())["body"], std::string(1000, 'b'));
}

TEST_F(HttpServerTest, ConnectionsPastTheLimitsAreClosedAtOnce) {
    struct Case {
        const char* name;
        unsigned total;
        unsigned per_address;
    };
    for (const Case c : {Case{"total", 3, 100}, Case{"per address", 100, 3}}) {
        HttpServerSettings settings;
        settings.max_connections = c.total;
        settings.max_connections_per_address = c.per_address;
        start(settings);
        std::vector<std::unique_ptr<RawConnection>> held;
        for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawConnection>(server->port()));
        RawConnection extra(server->port());
        EXPECT_TRUE(extra.closed_within(3s)) << c.name;
        for (auto& client : held) EXPECT_FALSE(client->closed_within(50ms)) << c.name;
        held.pop_back();
        // The place comes free once the server notices the close, which a loaded machine may delay.
        int status = 0;
        for (auto until = std::chrono::steady_clock::now() + 3s;
             status != 200 && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(100ms);
            RawConnection next(server->port());
            next.send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
            status = next.read_answer(false, 1s).status;
        }
        EXPECT_EQ(status, 200) << c.name;
        server.reset();
    }
}

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::size_t open_sockets() {
    std::size_t sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable).string().starts_with("socket:")) ++sockets;
    }
    return sockets;
}

// Out of file descriptors, the server waits instead of retrying at once, and takes the waiting
// connections when descriptors are free again.
TEST_F(HttpServerTest, RunningOutOfFileDescriptorsNeitherSpinsNorStopsAccepting) {
    start();
    const std::size_t listening = open_sockets();
    {
        // One answer first: the sanitizers check each type once, and need descriptors to do so.
        RawConnection warm_up(server->port());
        warm_up.send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
        ASSERT_EQ(warm_up.read_answer().status, 200);
    }
    // Until the server has seen that connection end too: that is checked on the way as well.
    for (int waited = 0; open_sockets() > listening; waited += 10) {
        ASSERT_LT(waited, 10'000) << "the server kept the warm-up connection";
        std::this_thread::sleep_for(10ms);
    }
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(std::make_unique<RawConnection>(server->port(), false));
    rlimit original{};
    ::getrlimit(RLIMIT_NOFILE, &original);
    rlimit low = original;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) filler.push_back(fd);
    for (auto& client : waiting) ASSERT_TRUE(client->connect());  // the server has no descriptor left for them
    std::this_thread::sleep_for(200ms);
    const double before = cpu_seconds();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(cpu_seconds() - before, 0.3) << "the accept loop spun";

    for (int fd : filler) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &original);
    for (auto& client : waiting) {
        client->send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(client->read_answer().status, 200);
    }
}

// Each phase has a deadline that a client cannot stretch by sending a byte now and then.
TEST_F(HttpServerTest, SlowClientsAreClosedOnTheirDeadlines) {
    HttpServerSettings settings;
    settings.first_request_timeout_seconds = 2;
    settings.request_timeout_seconds = 2;
    settings.idle_timeout_seconds = 3;
    start(settings);
    auto drip = [](RawConnection& client, const std::string& bytes) {
        for (char byte : bytes) {
            if (client.closed_within(300ms)) return true;
            if (!client.send(std::string(1, byte))) return true;
        }
        return false;
    };
    const auto started = std::chrono::steady_clock::now();
    RawConnection first(server->port());
    EXPECT_TRUE(drip(first, "GET /x HTTP/1.1\r\nHost: h\r\n" + std::string(100, ' '))) << "a first head";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);

    RawConnection body(server->port());
    body.send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n");
    EXPECT_TRUE(drip(body, std::string(100, 'b'))) << "a body";

    RawConnection idle(server->port());
    idle.send("GET /x HTTP/1.1\r\nHost: h\r\napikey: k\r\n\r\n");
    EXPECT_EQ(idle.read_answer().status, 200);
    EXPECT_FALSE(idle.closed_within(2500ms)) << "idle, past the first-request time";
    EXPECT_TRUE(idle.closed_within(2s)) << "idle, past the idle time";
}

// When the service is crowded, connections that never used the key cannot hold their places for
// the long keep-alive time, including one that went idle before the crowd came.
TEST_F(HttpServerTest, KeylessConnectionsIdleBriefly) {
    HttpServerSettings settings;
    settings.idle_timeout_seconds = 30;
    settings.keyless_idle_timeout_seconds = 1;
    settings.crowded_connections = 2;
    start(settings);
    RawConnection keyless(server->port());
    keyless.send("GET /health HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(keyless.read_answer().status, 200);
    EXPECT_FALSE(keyless.closed_within(1500ms)) << "not crowded yet: the long keep-alive holds";

    RawConnection keyed(server->port());
    keyed.send("GET /x HTTP/1.1\r\nHost: h\r\napikey: k\r\n\r\n");
    EXPECT_EQ(keyed.read_answer().status, 200);
    EXPECT_TRUE(keyless.closed_within(2500ms)) << "crowded now";
    EXPECT_FALSE(keyed.closed_within(500ms));
}

// An answer that takes long holds no loop: other connections, new ones included, are answered
// meanwhile, and the request's own deadline still ends it.
TEST_F(HttpServerTest, ASlowAnswerStallsNoOtherConnection) {
    HttpServerSettings settings;
    settings.loops = 1;
    settings.request_timeout_seconds = 1;
    start(settings);
    RawConnection slow(server->port());
    slow.send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
    std::this_thread::sleep_for(100ms);
    RawConnection other(server->port());
    other.send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(other.read_answer(false, 1000ms).status, 200) << "answered while the slow answer runs";
    EXPECT_TRUE(slow.closed_within(1500ms)) << "the deadline fired during the slow answer";
}

// A body framed by anything but chunked has no end the server can find: what follows must not
// be read as a next request.
TEST_F(HttpServerTest, TransferEncodingsNotEndingInChunkedAreRefused) {
    start();
    for (std::string coding : {"gzip", "chunked, gzip", "identity", "chunked\r\nTransfer-Encoding: gzip"}) {
        RawConnection client(server->port());
        client.send("POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: " + coding +
                    "\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(client.read_answer().status, 400) << coding;
        EXPECT_TRUE(client.closed_within(1s)) << coding;
    }
}

// Memory follows the bytes that arrive, not the length a client declares.
TEST(RequestParserMemory, ReservesNothingForADeclaredLength) {
    RequestParser parser(1 << 20);
    parser.eager(true);
    const std::string bytes = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1048576\r\n\r\n{";
    boost::beast::error_code ec;
    std::size_t used = parser.put(boost::asio::buffer(bytes), ec);
    if (used < bytes.size()) parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    EXPECT_EQ(parser.request.body, "{");
    EXPECT_LT(parser.request.body.capacity(), 64u * 1024);
}

}  // namespace
