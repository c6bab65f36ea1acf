// Over-long request lines and header blocks, sent over a real socket to the real HTTP server and
// service: each is answered with the service's own JSON error, not the HTTP library's page.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "service/http_server.hpp"
#include "service/service.hpp"

using namespace slatewise::backend;

namespace {

constexpr const char* kKey = "sb_publishable_test";

struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};

// Sends `request` while reading the answer to the end: the server may answer before it has read
// everything, and then closes.
Answer exchange(std::uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    std::thread writer([&] {
        for (std::size_t at = 0; at < request.size();) {
            ssize_t sent = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
            if (sent <= 0) break;
            at += static_cast<std::size_t>(sent);
        }
        ::shutdown(fd, SHUT_WR);
    });
    std::string raw;
    char buffer[16384];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        raw.append(buffer, static_cast<std::size_t>(got));
    writer.join();
    ::close(fd);
    Answer answer;
    auto split = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.", 0) != 0 || split == std::string::npos) return answer;
    answer.status = std::stoi(raw.substr(9, 3));
    answer.head = raw.substr(0, split);
    answer.body = raw.substr(split + 4);
    return answer;
}

class HeadLimits : public ::testing::Test {
protected:
    void SetUp() override {
        HttpServerSettings settings;
        settings.port = 0;
        settings.threads = 2;
        server = std::make_unique<HttpServer>(
            settings, HttpHandlers{[this](const HttpRequest& head) { return service->screen(head); },
                                   [this](const HttpRequest& request) { return service->handle(request); }});
        server->start();
        ServiceSettings service_settings;
        service_settings.publishable_key = kKey;
        service_settings.port = server->port();
        Catalog catalog;
        catalog.tables["rosters"] = TableInfo{"rosters", "public.rosters", {{"class_id", "class_id", "text", true}}};
        service = std::make_unique<Service>(service_settings, catalog, AuthSettings{"secret", kKey, 3600, "issuer"});
    }

    std::string request(const std::string& target, const std::string& headers, const std::string& key = kKey) const {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
               "\r\napikey: " + key + "\r\n" + headers + "Connection: close\r\n\r\n";
    }

    std::unique_ptr<Service> service;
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
        Answer answer = exchange(server->port(), request(c.target, c.headers));
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.head;
        EXPECT_NE(answer.head.find("Content-Type: application/json"), std::string::npos)
            << c.name << ": " << answer.head;
        auto body = nlohmann::json::parse(answer.body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body.contains("message")) << c.name << ": " << answer.body.substr(0, 200);
    }
}

TEST_F(HeadLimits, HeadsWithinTheLimitsReachTheService) {
    // 2,000 short headers stay within the header limit, yet take more memory than their bytes: the
    // service still decides (here, on a wrong key).
    Answer answer = exchange(server->port(), request("/rest/v1/rosters", many_headers(2000, 4), "wrong"));
    EXPECT_EQ(answer.status, 401) << answer.head;
    EXPECT_NE(answer.body.find("Invalid API key"), std::string::npos) << answer.body;
}

// Beyond what one connection may hold, the library refuses on its own: with the right status, and
// the server goes on answering.
TEST_F(HeadLimits, HeadsBeyondTheConnectionMemoryAreStillRefused) {
    const std::string table = "/rest/v1/rosters?select=*&class_id=eq.";
    Answer url = exchange(server->port(), request(table + std::string(1 << 20, 'x'), ""));
    EXPECT_EQ(url.status, 414) << url.head;
    Answer header =
        exchange(server->port(), request("/rest/v1/rosters", "x-filler: " + std::string(1 << 20, 'y') + "\r\n"));
    EXPECT_EQ(header.status, 431) << header.head;
    Answer next = exchange(server->port(), request("/rest/v1/rosters", "", "wrong"));
    EXPECT_EQ(next.status, 401) << next.head;
}

}  // namespace
