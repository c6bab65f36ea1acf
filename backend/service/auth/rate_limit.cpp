#include "service/auth/rate_limit.hpp"

namespace slatewise::backend {
namespace {

// Ended windows are swept out once the table holds this many keys, so that a flood of new keys
// (made-up addresses) cannot grow it for ever.
constexpr std::size_t kSweepAt = 10000;

}  // namespace

std::optional<std::int64_t> RateLimit::refused(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(key);
    if (found == windows_.end() || now - found->second.start >= window_ || found->second.count < limit_)
        return std::nullopt;
    auto left = std::chrono::ceil<std::chrono::seconds>(found->second.start + window_ - now).count();
    return left < 1 ? 1 : left;
}

void RateLimit::record(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (windows_.size() >= kSweepAt) forget_ended(now);
    Window& window = windows_[key];
    if (window.count == 0 || now - window.start >= window_) window = {now, 0};
    ++window.count;
}

void RateLimit::forget_ended(Clock::time_point now) {
    std::erase_if(windows_, [&](const auto& entry) { return now - entry.second.start >= window_; });
}

}  // namespace slatewise::backend
