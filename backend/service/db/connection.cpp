#include "service/db/connection.hpp"

#include "service/db/abandon.hpp"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

namespace slatewise::backend {
namespace {

bool connection_lost(PGconn* conn, const QueryResult& result) {
    if (PQstatus(conn) == CONNECTION_BAD) return true;
    std::string state = result.sqlstate();
    // The server is shutting down, crashing or starting, or the link broke.
    return state == "57P01" || state == "57P02" || state == "57P03" || state == "08000" || state == "08003" ||
           state == "08006";
}

thread_local const std::atomic<bool>* watched_client = nullptr;

// Waits for the server's next answer; when the client of the work has gone meanwhile, the
// statement is cancelled (it then ends with an error, and its transaction with it).
void await_answer(PGconn* conn) {
    if (!watched_client) return;
    bool cancelled = false;
    while (PQisBusy(conn)) {
        pollfd fd{PQsocket(conn), POLLIN, 0};
        if (fd.fd < 0 || poll(&fd, 1, 100) < 0 || PQconsumeInput(conn) == 0) return;
        if (cancelled || !work_abandoned()) continue;
        if (PGcancel* cancel = PQgetCancel(conn)) {
            char error[256];
            PQcancel(cancel, error, sizeof error);
            PQfreeCancel(cancel);
        }
        cancelled = true;
    }
}

// Bounds the plans one connection keeps on the server; statements beyond it run unprepared.
constexpr std::size_t kMaxPreparedStatements = 128;
// A statement with more parameters than this is a long `in` list, whose text changes with the
// list's length: kept, each length would hold a plan of its own for the connection's lifetime.
constexpr std::size_t kMaxPreparedParams = 16;

}  // namespace

AbandonWatch::AbandonWatch(const std::atomic<bool>* gone) : previous_(watched_client) { watched_client = gone; }
AbandonWatch::~AbandonWatch() { watched_client = previous_; }
bool work_abandoned() { return watched_client && watched_client->load(); }

std::string ConnectionSettings::describe() const {
    std::string host = "(default)", dbname = "(default)";
    for (const auto& [key, value] : keywords) {
        if (key == "host") host = value;
        if (key == "dbname" && value.find("://") == std::string::npos && value.find('=') == std::string::npos)
            dbname = value;
    }
    return "host " + host + ", database " + dbname;
}

ConnectionSettings settings_from_url(const std::string& url) {
    // libpq expands a URL (or key=value string) given as dbname with expand_dbname.
    return {{{"dbname", url},
             {"application_name", "slatewise-backend"},
             {"connect_timeout", "5"},
             {"options", "-c client_min_messages=warning"}}};
}

ConnectionSettings settings_for_socket(const std::string& socket_dir, const std::string& user) {
    return {{{"host", socket_dir},
             {"user", user},
             {"dbname", "postgres"},
             {"application_name", "slatewise-backend"},
             {"connect_timeout", "5"},
             {"options", "-c client_min_messages=warning"}}};
}

QueryResult::QueryResult(PGresult* result) : result_(result, PQclear) {}

bool QueryResult::ok() const {
    if (!result_) return false;
    auto status = PQresultStatus(result_.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}
int QueryResult::rows() const { return result_ ? PQntuples(result_.get()) : 0; }
std::int64_t QueryResult::affected() const {
    if (!result_) return 0;
    const char* count = PQcmdTuples(result_.get());
    return count && *count ? std::stoll(count) : 0;
}
bool QueryResult::is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
std::string QueryResult::value(int row, int column) const {
    return std::string(PQgetvalue(result_.get(), row, column),
                       static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}
static std::string field(const std::shared_ptr<PGresult>& result, int code) {
    if (!result) return {};
    const char* text = PQresultErrorField(result.get(), code);
    return text ? text : "";
}
std::string QueryResult::sqlstate() const { return field(result_, PG_DIAG_SQLSTATE); }
std::string QueryResult::message() const {
    std::string text = field(result_, PG_DIAG_MESSAGE_PRIMARY);
    if (text.empty() && result_) text = PQresultErrorMessage(result_.get());
    return text;
}
std::string QueryResult::detail() const { return field(result_, PG_DIAG_MESSAGE_DETAIL); }
std::string QueryResult::hint() const { return field(result_, PG_DIAG_MESSAGE_HINT); }
bool QueryResult::aborted() const { return result_ && PQresultStatus(result_.get()) == PGRES_PIPELINE_ABORTED; }

DatabaseError::DatabaseError(const QueryResult& r) : std::runtime_error(r.message()), result(r) {}

Connection::Connection(ConnectionSettings settings) : settings_(std::move(settings)) {}
Connection::~Connection() { drop(); }

void Connection::drop() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    prepared_.clear();
}

// An idle connection should have nothing to read. Anything there (a termination notice, or EOF)
// means the server closed it, so it is replaced before use rather than failing a request.
bool Connection::stale() const {
    if (PQstatus(conn_) != CONNECTION_OK) return true;
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    if (fd.fd < 0) return true;
    return poll(&fd, 1, 0) != 0;
}

PGconn* Connection::connected() {
    if (conn_ && !stale()) return conn_;
    drop();
    std::vector<const char*> keys, values;
    for (const auto& [key, value] : settings_.keywords) {
        keys.push_back(key.c_str());
        values.push_back(value.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
    if (PQstatus(conn_) != CONNECTION_OK) {
        std::string message = PQerrorMessage(conn_);
        drop();
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        throw DatabaseUnavailable("cannot connect to the database (" + settings_.describe() + "): " + message);
    }
    return conn_;
}

// The next statement's result, with the NULL that ends it read too.
QueryResult Connection::next_result() {
    await_answer(conn_);
    QueryResult result(PQgetResult(conn_));
    while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
    if (connection_lost(conn_, result)) {
        drop();
        throw DatabaseUnavailable("the database connection was lost: " + result.message());
    }
    return result;
}

std::vector<QueryResult> Connection::run_pipeline(const std::vector<Statement>& statements, bool& sent) {
    sent = false;
    PGconn* conn = connected();
    if (PQenterPipelineMode(conn) == 0) throw DatabaseUnavailable("the database connection cannot pipeline");
    // Statements first seen here are prepared ahead of their run; the server answers the prepare first.
    std::vector<bool> preparing(statements.size(), false);
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const Statement& statement = statements[i];
        std::vector<const char*> values;
        for (const auto& param : statement.params) values.push_back(param ? param->c_str() : nullptr);
        const int count = static_cast<int>(values.size());
        const std::string* name = nullptr;
        if (auto known = prepared_.find(statement.sql); known != prepared_.end()) {
            name = &known->second;
        } else if (prepared_.size() < kMaxPreparedStatements && statement.params.size() <= kMaxPreparedParams) {
            char fresh[24];
            std::snprintf(fresh, sizeof fresh, "s%llu", static_cast<unsigned long long>(statements_named_++));
            name = &prepared_.emplace(statement.sql, fresh).first->second;
            preparing[i] = true;
            if (PQsendPrepare(conn, name->c_str(), statement.sql.c_str(), count, nullptr) == 0) {
                drop();
                return {};
            }
        }
        const int queued =
            name ? PQsendQueryPrepared(conn, name->c_str(), count, values.data(), nullptr, nullptr, 0)
                 : PQsendQueryParams(conn, statement.sql.c_str(), count, nullptr, values.data(), nullptr, nullptr, 0);
        if (queued == 0) {
            drop();
            return {};
        }
    }
    if (PQpipelineSync(conn) == 0 || PQflush(conn) != 0) {
        drop();
        return {};
    }
    sent = true;
    std::vector<QueryResult> results;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        if (preparing[i]) {
            QueryResult prepared = next_result();
            if (!prepared.ok()) {
                prepared_.erase(statements[i].sql);
                QueryResult run = next_result();  // aborted with it
                // A statement the server refused to parse answers with that refusal.
                results.push_back(prepared.aborted() ? std::move(run) : std::move(prepared));
                continue;
            }
        }
        results.push_back(next_result());
    }
    // An error between the last statement and the Sync's mark belongs to the commit (a deferred
    // constraint, the time-out): nothing was stored, so it is the transaction's result too.
    for (int empty = 0;;) {
        await_answer(conn);
        QueryResult after(PQgetResult(conn));
        if (PQstatus(conn) == CONNECTION_BAD || empty > 2) {
            drop();
            throw DatabaseUnavailable("the database connection was lost");
        }
        if (!after.get_raw()) {
            ++empty;
            continue;
        }
        if (PQresultStatus(after.get_raw()) == PGRES_PIPELINE_SYNC) break;
        if (connection_lost(conn, after)) {
            drop();
            throw DatabaseUnavailable("the database connection was lost: " + after.message());
        }
        if (!after.ok()) results.push_back(std::move(after));
    }
    if (PQexitPipelineMode(conn) == 0) drop();
    return results;
}

std::vector<QueryResult> Connection::transaction(const std::vector<Statement>& statements) {
    bool sent = false;
    auto results = run_pipeline(statements, sent);
    // Nothing reached the server on a connection that had just died: a fresh one is safe to try.
    if (!sent) results = run_pipeline(statements, sent);
    if (!sent) throw DatabaseUnavailable("the database connection was lost while sending");
    return results;
}

std::vector<QueryResult> Connection::transaction(const std::vector<Statement>& statements,
                                                 const CommitCheck& commit_if) {
    std::vector<Statement> framed{{"begin", {}}};
    framed.insert(framed.end(), statements.begin(), statements.end());
    auto results = transaction(framed);
    // Until the commit has answered, every way out undoes the work.
    struct Undo {
        Connection& db;
        bool armed = true;
        ~Undo() {
            if (!armed) return;
            try {
                db.exec("rollback");
            } catch (...) {
                // the connection is gone, and the transaction with it
            }
        }
    } undo{*this};
    results.erase(results.begin());
    for (const QueryResult& result : results)
        if (!result.ok()) return results;
    if (!commit_if(results)) return results;
    undo.armed = false;
    QueryResult commit = exec("commit");
    // COMMIT of a transaction that failed meanwhile answers "ROLLBACK" without an error.
    if (commit.ok() && std::string_view(PQcmdStatus(commit.get_raw())) != "COMMIT")
        throw std::runtime_error("the database rolled the transaction back at its commit");
    if (!commit.ok()) results.push_back(std::move(commit));
    return results;
}

QueryResult Connection::exec(const std::string& sql, const std::vector<Param>& params) {
    PGconn* conn = connected();
    QueryResult result;
    if (params.empty()) {
        result = QueryResult(PQexec(conn, sql.c_str()));
    } else {
        std::vector<const char*> values;
        for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
        result = QueryResult(PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                          nullptr, nullptr, 0));
    }
    // Not retried: a statement that may have run must not run twice.
    if (connection_lost(conn, result)) {
        drop();
        throw DatabaseUnavailable("the database connection was lost: " + result.message());
    }
    return result;
}

QueryResult Connection::exec_ok(const std::string& sql, const std::vector<Param>& params) {
    QueryResult result = exec(sql, params);
    if (!result.ok()) throw DatabaseError(result);
    return result;
}

std::string Connection::quote_identifier(const std::string& name) {
    PGconn* conn = connected();
    char* quoted = PQescapeIdentifier(conn, name.c_str(), name.size());
    if (!quoted) throw std::runtime_error(PQerrorMessage(conn));
    std::string out(quoted);
    PQfreemem(quoted);
    return out;
}

TransactionGuard::TransactionGuard(Connection& db) : db_(db) { db_.exec_ok("begin"); }

TransactionGuard::~TransactionGuard() {
    if (!open_) return;
    try {
        db_.exec("rollback");
    } catch (...) {
        // the connection is gone, and the transaction with it
    }
}

void TransactionGuard::commit() {
    open_ = false;
    db_.exec_ok("commit");
}

std::unique_ptr<Connection> connect_with_retry(const ConnectionSettings& settings, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        auto connection = std::make_unique<Connection>(settings);
        try {
            connection->exec_ok("select 1");
            return connection;
        } catch (const DatabaseUnavailable&) {
            if (std::chrono::steady_clock::now() > deadline) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
}

}  // namespace slatewise::backend
