#pragma once
// Counts events per key (an account, a client address) in fixed windows: past the limit, the key
// is refused until its window ends. The counts are kept in the database (auth.throttles), so
// every service instance on it counts the same events and a restart forgets none.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "service/db/statements.hpp"

namespace slatewise::backend {

class RateLimit {
public:
    // `kind` names the count in the table: one kind per limit.
    RateLimit(std::string kind, unsigned limit, std::chrono::seconds window)
        : kind_(std::move(kind)), limit_(limit), window_(window) {}

    // Seconds until `key` may try again, when its window is used up; none while it may.
    std::optional<std::int64_t> refused(Statements& db, const std::string& key) const;
    // Counts one event of `key`.
    void record(Statements& db, const std::string& key) const;
    // Counts one event of `key` and says, as refused() does, whether it went past the limit; two
    // instances taking the last one at once cannot both have it.
    std::optional<std::int64_t> take(Statements& db, const std::string& key) const;

private:
    const std::string kind_;
    const unsigned limit_;
    const std::chrono::seconds window_;
};

}  // namespace slatewise::backend
