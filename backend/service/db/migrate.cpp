/*
 * Applies the compiled-in SQL files in one transaction, and tells whether a database and a login
 * role fit this program. migrate records each file's digest and the program version in
 * slatewise.applied_sql; a later run skips files whose digest is unchanged and refuses a database
 * recorded by a newer program. migration_problem compares the same table with the embedded files
 * without writing, and login_role_problem looks at the current role's rights. Both return a
 * message for the operator, or nothing when they find no problem.
 */
#include "service/db/migrate.hpp"

#include <map>
#include <stdexcept>

#include "service/embedded.hpp"

namespace slatewise::backend {
namespace {

// Run at the start of each migrate, hence the "if not exists" clauses. The primary key on name is
// the conflict target of the later upsert, so a file has one row with its latest digest.
constexpr const char* kRecordTable = R"sql(
create schema if not exists slatewise;
revoke all on schema slatewise from public;
create table if not exists slatewise.applied_sql (
  name text primary key,
  sha256 text not null,
  program_version text not null,
  applied_at timestamptz not null default now()
))sql";

constexpr const char* kRolesHint =
    "Serve with a login role of least privilege: run `slatewise-backend migrate` with the owner role's URL, "
    "then create the login role as a member of slatewise_api (CREATE ROLE slatewise_service LOGIN PASSWORD "
    "'...' IN ROLE slatewise_api) and give `serve` its URL. The README's \"The school's PostgreSQL\" shows "
    "the whole set-up.";

// "1.10.0" after "1.9.3": numbers compared one by one, a missing one counting as 0.
bool newer_version(const std::string& a, const std::string& b) {
    // A part that is empty or holds a non-digit counts as 0, and only its first nine digits are
    // read, which keeps std::stol in range. "1.10.0" gives 1, 10, 0 and "1.9-rc" gives 1, 0.
    auto numbers = [](const std::string& text) {
        std::vector<long> parts;
        std::size_t start = 0;
        while (start <= text.size()) {
            const auto dot = text.find('.', start);
            const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            parts.push_back(part.empty() || part.find_first_not_of("0123456789") != std::string::npos
                                ? 0
                                : std::stol(part.substr(0, 9)));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        return parts;
    };
    auto left = numbers(a);
    auto right = numbers(b);
    // Vectors compare element by element and a longer one wins a tie, so without the zero padding
    // 1.2.0 would count as newer than 1.2.
    left.resize(std::max(left.size(), right.size()));
    right.resize(left.size());
    return left > right;
}

struct Recorded {
    std::string sha256;
    std::string program_version;
};

std::map<std::string, Recorded> recorded_sql(Connection& db) {
    std::map<std::string, Recorded> recorded;
    QueryResult rows = db.exec_ok("select name, sha256, program_version from slatewise.applied_sql");
    for (int row = 0; row < rows.rows(); ++row) recorded[rows.value(row, 0)] = {rows.value(row, 1), rows.value(row, 2)};
    return recorded;
}

// The server does the hashing, at one query per file. migrate and migration_problem both use this,
// so stored and fresh digests have the same form, 64 lowercase hex digits.
std::string digest_of(Connection& db, std::string_view content) {
    return db.exec_ok("select encode(sha256(convert_to($1, 'UTF8')), 'hex')", {std::string(content)}).value(0, 0);
}

}  // namespace

std::vector<MigrationStep> migrate(Connection& db, const std::string& program_version) {
    TransactionGuard transaction(db);
    // Held until the transaction ends and taken before the records are read, so a second migrate
    // waits here instead of reading rows the first is about to change. apply_schema takes the same
    // key, so the two exclude each other as well.
    db.exec_ok("select pg_advisory_xact_lock(7301994052)");
    db.exec_ok(kRecordTable);
    const auto recorded = recorded_sql(db);

    // Going back would leave tables and rules that this program's SQL does not know.
    std::map<std::string, bool> known;
    for (const auto& file : embedded_sql()) known[std::string(file.name)] = true;
    for (const auto& [name, record] : recorded) {
        // Either sign is enough: a recorded file this program does not carry, or a row written by
        // a later version. A row from 1.10.0 stops program 1.9.3 even when the file's text is the
        // same in both.
        if (!known.count(name) || newer_version(record.program_version, program_version))
            throw std::runtime_error("the database was migrated by Slatewise " + record.program_version + " (" + name +
                                     "), newer than this " + program_version +
                                     "; nothing was changed. To go back, restore the backup taken before the upgrade.");
    }

    std::vector<MigrationStep> steps;
    for (const auto& file : embedded_sql()) {
        const std::string name(file.name);
        const std::string digest = digest_of(db, file.content);
        const auto found = recorded.find(name);
        if (found != recorded.end() && found->second.sha256 == digest) {
            // A skipped file keeps its row, so program_version names the version that last applied
            // the text, not the last one to run migrate.
            steps.push_back({name, false});
            continue;
        }
        // A file whose text changed is run again whole, over what its earlier text left, so the
        // SQL must be written to be repeated. exec is used instead of exec_ok so that the error
        // can name the file.
        QueryResult result = db.exec(std::string(file.content));
        if (!result.ok())
            throw std::runtime_error("applying " + name + " failed: " + result.message() +
                                     (result.detail().empty() ? "" : " (" + result.detail() + ")") +
                                     "; nothing was changed");
        db.exec_ok(R"sql(
      insert into slatewise.applied_sql (name, sha256, program_version) values ($1, $2, $3)
      on conflict (name) do update set sha256 = excluded.sha256, program_version = excluded.program_version,
        applied_at = now())sql",
                   {name, digest, program_version});
        steps.push_back({name, true});
    }
    transaction.commit();
    return steps;
}

std::optional<std::string> migration_problem(Connection& db) {
    // to_regclass gives null for a table that does not exist, where selecting from it would fail.
    QueryResult table = db.exec_ok("select to_regclass('slatewise.applied_sql') is not null");
    if (table.value(0, 0) != "t")
        return "the database holds no Slatewise tables yet, or this role may not read what was applied: run "
               "`slatewise-backend migrate --database-url URL` with the owner role's URL first";
    // exec returns the failure as a result, so a missing read right becomes a message here, not an
    // exception.
    QueryResult readable = db.exec("select name, sha256 from slatewise.applied_sql");
    if (!readable.ok())
        return "the login role may not read slatewise.applied_sql (" + readable.message() +
               "): make it a member of slatewise_api. " + kRolesHint;
    std::map<std::string, std::string> recorded;
    for (int row = 0; row < readable.rows(); ++row) recorded[readable.value(row, 0)] = readable.value(row, 1);
    for (const auto& file : embedded_sql()) {
        const auto found = recorded.find(std::string(file.name));
        if (found == recorded.end() || found->second != digest_of(db, file.content))
            return "the database's tables are not those of this version (" + std::string(file.name) +
                   "): run `slatewise-backend migrate --database-url URL` with the owner role's URL";
        // Matched rows are taken out, so whatever is left after the loop was recorded for files
        // this program does not carry.
        recorded.erase(found);
    }
    if (!recorded.empty())
        return "the database was migrated by a newer Slatewise (" + recorded.begin()->first +
               "): install that version, or restore the backup taken before the upgrade";
    return std::nullopt;
}

std::optional<std::string> login_role_problem(Connection& db) {
    // Membership counts: a role that may SET ROLE to a superuser or an owner is as good as one.
    QueryResult found = db.exec_ok(R"sql(
    select current_user,
      exists (select 1 from pg_roles r where r.rolsuper and pg_has_role(current_user, r.oid, 'MEMBER')),
      exists (select 1 from pg_roles r where r.rolbypassrls and pg_has_role(current_user, r.oid, 'MEMBER')),
      (select string_agg(name, ', ') from (
         select n.nspname || '.' || c.relname as name from pg_class c join pg_namespace n on n.oid = c.relnamespace
         where n.nspname in ('public', 'auth', 'private', 'slatewise') and c.relkind in ('r', 'p', 'v', 'm', 'f')
           and pg_has_role(current_user, c.relowner, 'MEMBER')
         order by 1 limit 3) owned))sql");
    // Column 3 names at most three owned relations. string_agg over no rows gives null, so null
    // means the role owns none of them.
    const std::string role = found.value(0, 0);
    std::string problem;
    // Only the first problem found is reported. PostgreSQL counts a superuser as a member of every
    // role, so the later tests could hold for it too; testing this first names the real cause.
    if (found.value(0, 1) == "t")
        problem = "is a superuser";
    else if (found.value(0, 2) == "t")
        problem = "bypasses row-level security (BYPASSRLS)";
    else if (!found.is_null(0, 3))
        problem = "owns the tables (" + found.value(0, 3) + ")";
    if (problem.empty()) return std::nullopt;
    return "the login role \"" + role + "\" " + problem +
           ". Each request switches to anon or authenticated, but anything run before that switch would pass "
           "every access rule. " +
           kRolesHint;
}

}  // namespace slatewise::backend
