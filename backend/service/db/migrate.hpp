#pragma once
// The database's schema, brought to this program's SQL and recorded, and the checks a service
// makes before it serves a school's own PostgreSQL.
#include <optional>
#include <string>
#include <vector>

#include "service/db/connection.hpp"

namespace slatewise::backend {

// Each SQL file as `migrate` left it: applied now, or already there with the same text.
struct MigrationStep {
    std::string name;
    bool applied = false;
};

// Applies, in order, every compiled-in SQL file that the database lacks or holds another text
// of, and records each with this program's version, all in one transaction. Throws
// std::runtime_error, changing nothing, when the database was migrated by a newer program.
std::vector<MigrationStep> migrate(Connection& db, const std::string& program_version);

// Why this program cannot serve the database as it is (never migrated, migrated by another
// version), with what to run; nothing when it holds exactly this program's SQL.
std::optional<std::string> migration_problem(Connection& db);

// Why the connection's login role must not serve: a superuser, row-level security bypassed, or
// an owner of the tables (each of which the role could also become); nothing when it is fit.
std::optional<std::string> login_role_problem(Connection& db);

}  // namespace slatewise::backend
