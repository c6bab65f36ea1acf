#include "service/auth/rate_limit.hpp"

namespace slatewise::backend {
namespace {

// Counts one event in the key's window, or starts a new window when the last one ended; clears
// ended windows on the way, a bounded number of those no other request is clearing (so that two
// requests never wait on each other's rows). Answers the count and the seconds the window has left.
constexpr const char* kRecord = R"sql(
with ended as (
  delete from auth.throttles where ctid = any(array(
    select ctid from auth.throttles
    where ends_at <= now() and (kind, key_hash) <> ($1, sha256(convert_to($2, 'UTF8')))
    limit 100 for update skip locked)))
insert into auth.throttles as t (kind, key_hash, attempts, ends_at)
values ($1, sha256(convert_to($2, 'UTF8')), 1, now() + make_interval(secs => $3::int))
on conflict (kind, key_hash) do update set
  attempts = case when t.ends_at <= now() then 1 else t.attempts + 1 end,
  ends_at = case when t.ends_at <= now() then excluded.ends_at else t.ends_at end
returning attempts, greatest(1, ceil(extract(epoch from ends_at - now())))::bigint)sql";

constexpr const char* kRefused = R"sql(
select greatest(1, ceil(extract(epoch from ends_at - now())))::bigint from auth.throttles
where kind = $1 and key_hash = sha256(convert_to($2, 'UTF8')) and ends_at > now() and attempts >= $3::int)sql";

}  // namespace

std::optional<std::int64_t> RateLimit::refused(Statements& db, const std::string& key) const {
    QueryResult result = db.exec_ok(kRefused, {kind_, key, std::to_string(limit_)});
    if (result.rows() == 0) return std::nullopt;
    return std::stoll(result.value(0, 0));
}

void RateLimit::record(Statements& db, const std::string& key) const {
    db.exec_ok(kRecord, {kind_, key, std::to_string(window_.count())});
}

std::optional<std::int64_t> RateLimit::take(Statements& db, const std::string& key) const {
    QueryResult result = db.exec_ok(kRecord, {kind_, key, std::to_string(window_.count())});
    if (std::stoll(result.value(0, 0)) <= static_cast<std::int64_t>(limit_)) return std::nullopt;
    return std::stoll(result.value(0, 1));
}

}  // namespace slatewise::backend
