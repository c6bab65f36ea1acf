#pragma once
// Counts events per key (an account, a client address) in fixed windows: past the limit, the key
// is refused until its window ends. Kept in memory: a restart forgets every count.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace slatewise::backend {

class RateLimit {
public:
    using Clock = std::chrono::steady_clock;

    RateLimit(unsigned limit, std::chrono::seconds window) : limit_(limit), window_(window) {}

    // Seconds until `key` may try again, when its window is used up; none while it may.
    std::optional<std::int64_t> refused(const std::string& key, Clock::time_point now = Clock::now());
    // Counts one event of `key`.
    void record(const std::string& key, Clock::time_point now = Clock::now());

private:
    struct Window {
        Clock::time_point start;
        unsigned count = 0;
    };
    void forget_ended(Clock::time_point now);

    std::mutex mutex_;
    std::unordered_map<std::string, Window> windows_;
    const unsigned limit_;
    const std::chrono::seconds window_;
};

}  // namespace slatewise::backend
