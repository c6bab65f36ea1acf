/*
 * Runs the compiled-in SQL files in order inside one transaction and commits after the last; a
 * failing file throws before the commit, with its name in the message. Nothing records what was
 * applied, so each call runs all the files again.
 */
#include "service/db/schema.hpp"

#include <stdexcept>
#include <string>

#include "service/db/connection.hpp"
#include "service/embedded.hpp"

namespace slatewise::backend {

void apply_schema(Connection& connection) {
    TransactionGuard transaction(connection);
    connection.exec_ok("select pg_advisory_xact_lock(7301994052)");
    for (const auto& file : embedded_sql()) {
        QueryResult result = connection.exec(std::string(file.content));
        if (!result.ok())
            throw std::runtime_error("applying " + std::string(file.name) + " failed: " + result.message() +
                                     (result.detail().empty() ? "" : " (" + result.detail() + ")"));
    }
    transaction.commit();
}

}  // namespace slatewise::backend
