#pragma once
// A libpq connection that finds out when the server went away, reconnects on the next use, and
// runs a group of statements as one transaction in a single round trip (pipeline mode).
#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace slatewise::backend {

// Keyword/value pairs for PQconnectdbParams: no string escaping to get wrong.
struct ConnectionSettings {
    std::vector<std::pair<std::string, std::string>> keywords;
    std::string describe() const;  // for messages: host and database, never a password
};

ConnectionSettings settings_from_url(const std::string& url);
ConnectionSettings settings_for_socket(const std::string& socket_dir, const std::string& user);

// The database cannot be reached now: the caller answers 503.
class DatabaseUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Param = std::optional<std::string>;

struct Statement {
    std::string sql;
    std::vector<Param> params;
};

class QueryResult {
public:
    QueryResult() = default;
    explicit QueryResult(PGresult* result);
    bool ok() const;
    int rows() const;
    std::int64_t affected() const;  // rows an insert, update or delete touched
    bool is_null(int row, int column) const;
    std::string value(int row, int column) const;
    std::string sqlstate() const;
    std::string message() const;
    std::string detail() const;
    std::string hint() const;
    bool aborted() const;  // skipped because an earlier statement of its pipeline failed
    PGresult* get_raw() const { return result_.get(); }

private:
    std::shared_ptr<PGresult> result_;
};

// Thrown by the helpers that expect success.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const QueryResult& result);
    QueryResult result;
};

class Connection {
public:
    explicit Connection(ConnectionSettings settings);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs the statements as one implicit transaction: all commit, or none do.
    // Results come back in order; after a failure the rest are marked aborted.
    // Each distinct text is prepared once per connection, so repeats skip parsing and planning.
    // A failure at the commit itself comes after them as one more result.
    std::vector<QueryResult> transaction(const std::vector<Statement>& statements);
    // The same, but the commit waits for `commit_if`, asked once every statement has succeeded:
    // when it says no, nothing is stored. An error at any step, the commit's included, leaves
    // nothing stored and is among the results. Takes a second round trip for the commit.
    using CommitCheck = std::function<bool(const std::vector<QueryResult>&)>;
    std::vector<QueryResult> transaction(const std::vector<Statement>& statements, const CommitCheck& commit_if);
    // One statement (several separated by semicolons when it has no parameters).
    QueryResult exec(const std::string& sql, const std::vector<Param>& params = {});
    // exec that throws DatabaseError unless the statement succeeded.
    QueryResult exec_ok(const std::string& sql, const std::vector<Param>& params = {});

    // Quotes a name for SQL with the server's own rules.
    std::string quote_identifier(const std::string& name);

private:
    PGconn* connected();
    void drop();
    bool stale() const;
    std::vector<QueryResult> run_pipeline(const std::vector<Statement>& statements, bool& sent);
    QueryResult next_result();

    ConnectionSettings settings_;
    PGconn* conn_ = nullptr;
    // Statement text -> name of the server-side prepared statement; they live as long as conn_.
    std::unordered_map<std::string, std::string> prepared_;
    std::uint64_t statements_named_ = 0;
};

// An explicit transaction on `db`: begun by the constructor, rolled back on the way out unless
// commit() ran, so every early return and exception undoes the work.
class TransactionGuard {
public:
    explicit TransactionGuard(Connection& db);
    ~TransactionGuard();
    TransactionGuard(const TransactionGuard&) = delete;
    TransactionGuard& operator=(const TransactionGuard&) = delete;
    void commit();

private:
    Connection& db_;
    bool open_ = true;
};

// Retries connecting for up to `seconds`; used at start-up while a server comes up.
std::unique_ptr<Connection> connect_with_retry(const ConnectionSettings& settings, int seconds);

}  // namespace slatewise::backend
