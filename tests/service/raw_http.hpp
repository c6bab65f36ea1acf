/*
 * Sends bytes unchanged to a port on this computer's loopback address and cuts what comes back
 * into answers. One buffer carries everything between calls: read_answer() removes one whole
 * answer from its front, closed_within() adds what still arrives, and unread() shows the rest. The
 * socket must be connected before send() or the reading calls are of use, either by the
 * constructor or by a later connect().
 */
#pragma once
// A bare HTTP/1.1 client over a real socket, for tests that need to send heads byte for byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace slatewise::backend::testing {

struct RawAnswer {
    int status = 0;  // 0: the connection ended without a whole answer
    // Keeps the line end of its last header, so that has() can find that header too. After a
    // failed read it holds up to 200 unread bytes instead.
    std::string head;
    std::string body;
    // Compares a whole header line, exactly and with case. The status line has no line end before
    // it and never matches.
    bool has(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
};

class RawConnection {
public:
    // Without `connect_now`, the socket exists unconnected until connect().
    explicit RawConnection(std::uint16_t port, bool connect_now = true)
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(port) {
        if (connect_now) connect();
    }
    bool connect() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        return connected_;
    }
    ~RawConnection() { ::close(fd_); }
    // The object owns the descriptor; a copy would close it a second time.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    // Ends both directions but leaves the descriptor open for the destructor to close.
    void shut_down() { ::shutdown(fd_, SHUT_RDWR); }

    bool send(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            // send() may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, a
            // connection closed by the peer would raise SIGPIPE and end the test process.
            ssize_t sent = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            at += static_cast<std::size_t>(sent);
        }
        return true;
    }

    // One answer: its head, then as many body bytes as Content-Length gives (none for HEAD).
    RawAnswer read_answer(bool head_only = false, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        for (;;) {
            auto split = buffer_.find("\r\n\r\n");
            if (split != std::string::npos) {
                RawAnswer answer;
                answer.head = buffer_.substr(0, split + 2);
                auto at = answer.head.find("\r\nContent-Length: ");
                // 18 is the length of the searched text with its leading line end, so the number
                // starts there.
                std::size_t length = at == std::string::npos || head_only ? 0 : std::stoul(answer.head.substr(at + 18));
                if (buffer_.size() >= split + 4 + length) {
                    // In "HTTP/1.1 200 OK" the three characters from index 9 are "200".
                    answer.status = buffer_.rfind("HTTP/1.", 0) == 0 ? std::stoi(buffer_.substr(9, 3)) : 0;
                    answer.body = buffer_.substr(split + 4, length);
                    buffer_.erase(0, split + 4 + length);
                    return answer;
                }
            }
            // The wait starts afresh for each chunk.
            if (!receive(wait)) return RawAnswer{0, buffer_.substr(0, 200), {}};
        }
    }

    // True when the server ends the connection (close or reset) within `wait`, with nothing
    // more sent.
    bool closed_within(std::chrono::milliseconds wait) {
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{fd_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the deadline check, which alone
            // decides on false.
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char byte[4096];
            ssize_t got = ::recv(fd_, byte, sizeof byte, 0);
            if (got <= 0) return true;
            // Bytes that come before the end are kept, not counted as a failure; unread() shows
            // them.
            buffer_.append(byte, static_cast<std::size_t>(got));
        }
    }

    const std::string& unread() const { return buffer_; }

private:
    bool receive(std::chrono::milliseconds wait) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return false;
        char chunk[16384];
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int fd_;
    std::uint16_t port_;
    bool connected_ = false;
    std::string buffer_;
};

}  // namespace slatewise::backend::testing
