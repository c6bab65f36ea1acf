// Over-long request lines and header blocks, sent over a real socket to the real HTTP server and
// service: each is answered with the service's own JSON error, not the HTTP library's page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "raw_http.hpp"
#include "service/http/server.hpp"
#include "service/router/router.hpp"

using namespace slatewise::backend;
using slatewise::backend::testing::RawAnswer;
using slatewise::backend::testing::RawConnection;

namespace {

constexpr const char* kKey = "sb_publishable_test";
constexpr std::size_t kHeadBound = 64 * 1024;
constexpr std::size_t kBodyLimit = 3000;  // no round number: the answers must name this one

// Reads the answer while `send` writes: the server may answer before it has read everything.
RawAnswer answer_while(RawConnection& client, const std::function<void()>& send) {
    std::thread writer(send);
    RawAnswer answer = client.read_answer();
    client.shut_down();
    writer.join();
    return answer;
}

RawAnswer exchange(std::uint16_t port, const std::string& request) {
    RawConnection client(port);
    return answer_while(client, [&] { client.send(request); });
}

void expect_service_error(const RawAnswer& answer, int status, const std::string& name) {
    EXPECT_EQ(answer.status, status) << name << ": " << answer.head;
    EXPECT_NE(answer.head.find("Content-Type: application/json"), std::string::npos) << name << ": " << answer.head;
    EXPECT_NE(answer.head.find("Connection: close"), std::string::npos) << name << ": " << answer.head;
    auto body = nlohmann::json::parse(answer.body, nullptr, false);
    EXPECT_TRUE(body.is_object() && body.contains("message")) << name << ": " << answer.body.substr(0, 200);
}

class HeadLimits : public ::testing::Test {
protected:
    void SetUp() override {
        HttpServerSettings settings;
        settings.listen.port = 0;
        settings.max_head_bytes = kHeadBound;
        settings.limits.max_body_bytes = kBodyLimit;
        server = std::make_unique<HttpServer>(
            settings, HttpHandlers{[this](const HttpRequest& head) { return router->screen(head); },
                                   [this](const HttpRequest& request, Reply reply) {
                                       router->handle(request, std::move(reply));
                                   }});
        server->start();
        Settings router_settings;
        router_settings.publishable_key = kKey;
        router_settings.listen.port = server->port();
        router_settings.limits.max_body_bytes = kBodyLimit;
        Catalog catalog;
        catalog.tables["rosters"] = TableInfo{"rosters", "public.rosters", {{"class_id", "class_id", "text", true}}};
        router = std::make_unique<Router>(router_settings, catalog, "secret", pool, pool, hashing);
    }

    void TearDown() override {
        // The pool's jobs hold replies to the server's connections.
        pool.stop();
        server->stop();
    }

    std::string request(const std::string& target, const std::string& headers, const std::string& key = kKey) const {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
               "\r\napikey: " + key + "\r\n" + headers + "Connection: close\r\n\r\n";
    }

    // A database that is never reached: every request here is decided before one would be.
    DatabasePool pool{ConnectionSettings{}, PoolSettings{.threads = 1}};
    HashingPool hashing{HashingSettings{.threads = 1}};
    std::unique_ptr<Router> router;
    std::unique_ptr<HttpServer> server;
};

std::string many_headers(std::size_t count, std::size_t value_bytes) {
    std::string lines;
    for (std::size_t i = 0; i < count; ++i)
        lines += "x-h" + std::to_string(i) + ": " + std::string(value_bytes, 'z') + "\r\n";
    return lines;
}

TEST_F(HeadLimits, OverLongHeadsGetTheServiceError) {
    const std::size_t KiB = 1024;
    struct Case {
        const char* name;
        std::string target;
        std::string headers;
        int status;
    };
    const std::string table = "/rest/v1/rosters?select=*&class_id=eq.";
    const Case cases[] = {
        {"a 20 KiB URL", table + std::string(20 * KiB, 'x'), "", 414},
        {"a 200 KiB URL", table + std::string(200 * KiB, 'x'), "", 414},
        {"a 240 KiB URL", table + std::string(240 * KiB, 'x'), "", 414},
        {"a 40 KiB header", "/rest/v1/rosters", "x-filler: " + std::string(40 * KiB, 'y') + "\r\n", 431},
        {"a 200 KiB header", "/rest/v1/rosters", "x-filler: " + std::string(200 * KiB, 'y') + "\r\n", 431},
        {"1,000 headers of 100 bytes", "/rest/v1/rosters", many_headers(1000, 100), 431},
        {"1,500 headers of 20 bytes", "/rest/v1/rosters", many_headers(1500, 20), 431},
        {"a 20 KiB URL and a 200 KiB header", table + std::string(20 * KiB, 'x'),
         "x-filler: " + std::string(200 * KiB, 'y') + "\r\n", 414},
    };
    for (const auto& c : cases) {
        expect_service_error(exchange(server->port(), request(c.target, c.headers)), c.status, c.name);
    }
}

TEST_F(HeadLimits, HeadsWithinTheLimitsReachTheService) {
    // 2,000 short headers stay within the header limit, yet take more memory than their bytes: the
    // service still decides (here, on a wrong key).
    RawAnswer answer = exchange(server->port(), request("/rest/v1/rosters", many_headers(2000, 4), "wrong"));
    EXPECT_EQ(answer.status, 401) << answer.head;
    EXPECT_NE(answer.body.find("Invalid API key"), std::string::npos) << answer.body;
}

// Sends `prefix`, then `piece` repeated until `bytes` have gone, then `suffix`, without building
// the whole head in memory; stops early once the server has closed.
void send_stream(RawConnection& client, const std::string& prefix, const std::string& piece, std::size_t bytes,
                 const std::string& suffix) {
    if (!client.send(prefix)) return;
    for (std::size_t left = bytes; left > 0;) {
        std::size_t size = std::min(left, piece.size());
        if (!client.send(size == piece.size() ? piece : piece.substr(0, size))) return;
        left -= size;
    }
    client.send(suffix);
}

// Heads of any size get the service's own error, and the server goes on answering.
TEST_F(HeadLimits, HeadsOfAnySizeGetTheServiceError) {
    const std::size_t MiB = 1 << 20;
    struct Case {
        std::string name;
        std::string prefix;  // then `piece` repeated for `bytes`, then `suffix`
        std::string piece;
        std::size_t bytes;
        std::string suffix;
        int status;
    };
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\napikey: " + kKey + "\r\n";
    const std::string url = "GET /rest/v1/rosters?select=*&class_id=eq.";
    const std::string head = "GET /rest/v1/rosters HTTP/1.1\r\n" + host;
    std::string lines;  // 1,024 header lines of 64 bytes
    for (int i = 0; i < 1024; ++i) lines += "x-h: " + std::string(57, 'z') + "\r\n";
    std::vector<Case> cases;
    for (std::size_t size : {MiB, 16 * MiB}) {
        std::string mib = std::to_string(size / MiB) + " MiB";
        cases.push_back(
            {"a " + mib + " URL", url, std::string(65536, 'x'), size, " HTTP/1.1\r\n" + host + "\r\n", 414});
        cases.push_back({"a " + mib + " header", head + "x-filler: ", std::string(65536, 'y'), size, "\r\n\r\n", 431});
        cases.push_back({mib + " of 64-byte headers", head, lines, size, "\r\n", 431});
    }
    for (const auto& c : cases) {
        RawConnection client(server->port());
        RawAnswer answer = answer_while(client, [&] { send_stream(client, c.prefix, c.piece, c.bytes, c.suffix); });
        expect_service_error(answer, c.status, c.name);
        RawAnswer next = exchange(server->port(), request("/rest/v1/rosters", "", "wrong"));
        EXPECT_EQ(next.status, 401) << "after " << c.name << ": " << next.head;
    }
}

// The server keeps no more of a head than its bound: a head that has gone past it is answered
// while the client is still in the middle of it.
TEST_F(HeadLimits, AHeadPastTheBoundIsAnsweredWithoutTheRest) {
    const std::size_t bound = kHeadBound;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    struct Case {
        const char* name;
        std::string head;
        int status;
    };
    const Case cases[] = {
        {"an unfinished URL", "GET /rest/v1/rosters?class_id=eq." + std::string(bound, 'x'), 414},
        {"an unfinished header", "GET /rest/v1/rosters HTTP/1.1\r\n" + host + "x-filler: " + std::string(bound, 'y'),
         431},
    };
    for (const auto& c : cases) {
        RawConnection client(server->port());
        ASSERT_TRUE(client.send(c.head));
        RawAnswer answer = client.read_answer();  // the connection stays open: nothing more is sent
        expect_service_error(answer, c.status, c.name);
    }
}

// An over-long head on a connection that has already been answered is refused the same way.
TEST_F(HeadLimits, AnOverLongSecondRequestOnAKeptAliveConnection) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\napikey: wrong\r\n";
    struct Case {
        const char* name;
        std::string second;
        int status;
    };
    const Case cases[] = {
        {"a 1 MiB URL",
         "GET /rest/v1/rosters?class_id=eq." + std::string(1 << 20, 'x') + " HTTP/1.1\r\n" + host + "\r\n", 414},
        {"a 1 MiB header",
         "GET /rest/v1/rosters HTTP/1.1\r\n" + host + "x-filler: " + std::string(1 << 20, 'y') + "\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        RawConnection client(server->port());
        // A request the service answers (a refusal would end the connection).
        ASSERT_TRUE(client.send("OPTIONS /rest/v1/rosters HTTP/1.1\r\n" + host + "\r\n"));
        EXPECT_EQ(client.read_answer().status, 204) << c.name;
        expect_service_error(answer_while(client, [&] { client.send(c.second); }), c.status, c.name);
    }
}

// A body over the limit is refused whether its length is declared or found while reading, with
// the limit as configured, in the shape of its API.
TEST_F(HeadLimits, BodiesOverTheLimitNameIt) {
    struct Case {
        const char* name;
        const char* path;
        bool chunked;
        const char* field;  // where the API puts the limit
    };
    const Case cases[] = {
        {"a declared table body", "/rest/v1/rosters", false, "hint"},
        {"a chunked table body", "/rest/v1/rosters", true, "hint"},
        {"a declared sign-up body", "/auth/v1/signup", false, "msg"},
        {"a chunked sign-up body", "/auth/v1/signup", true, "msg"},
    };
    const std::string body(kBodyLimit + 1, 'x');
    for (const auto& c : cases) {
        std::string head = std::string("POST ") + c.path +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\napikey: " + kKey +
                           "\r\nContent-Type: application/json\r\n";
        std::ostringstream chunk_size;
        chunk_size << std::hex << body.size();
        std::string request =
            c.chunked ? head + "Transfer-Encoding: chunked\r\n\r\n" + chunk_size.str() + "\r\n" + body + "\r\n0\r\n\r\n"
                      : head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        RawAnswer answer = exchange(server->port(), request);
        EXPECT_EQ(answer.status, 413) << c.name << ": " << answer.head;
        auto json = nlohmann::json::parse(answer.body, nullptr, false);
        EXPECT_NE(json.value(c.field, "").find("3000 bytes"), std::string::npos) << c.name << ": " << answer.body;
    }
}

}  // namespace
