#pragma once
// Statements to run, without saying where: on a connection held for the whole request, or on one
// borrowed from the pool for each call, so that slow work between two statements (hashing a
// password) holds no connection.
#include <string>
#include <vector>

#include "service/db/connection.hpp"

namespace slatewise::backend {

class Statements {
public:
    virtual ~Statements() = default;
    virtual QueryResult exec(const std::string& sql, const std::vector<Param>& params = {}) = 0;
    // exec that throws DatabaseError unless the statement succeeded.
    QueryResult exec_ok(const std::string& sql, const std::vector<Param>& params = {}) {
        QueryResult result = exec(sql, params);
        if (!result.ok()) throw DatabaseError(result);
        return result;
    }
    QueryResult run(const Statement& statement) { return exec(statement.sql, statement.params); }
    // All commit, or none do (see Connection::transaction).
    virtual std::vector<QueryResult> transaction(const std::vector<Statement>& statements) = 0;
};

// A connection this thread holds already.
class HeldConnection : public Statements {
public:
    explicit HeldConnection(Connection& db) : db_(db) {}
    QueryResult exec(const std::string& sql, const std::vector<Param>& params = {}) override {
        return db_.exec(sql, params);
    }
    std::vector<QueryResult> transaction(const std::vector<Statement>& statements) override {
        return db_.transaction(statements);
    }

private:
    Connection& db_;
};

}  // namespace slatewise::backend
