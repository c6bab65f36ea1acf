#pragma once
// Backups with PostgreSQL's own tools: pg_dump's custom format, and pg_restore into a new, empty
// database. `connection` is a libpq connection string or URL; it is handed to the tools as it is.
#include <string>

#include "service/db/connection.hpp"

namespace slatewise::backend {

// Writes the whole database (accounts, every table, the sign-up domains, what `migrate` applied)
// to `file`. Throws std::runtime_error when pg_dump fails.
void backup_database(const std::string& connection, const std::string& file);

// Restores `file` into the database, which must hold no Slatewise tables yet; the request roles
// are made first when the server lacks them. The objects belong to the connecting role.
void restore_database(Connection& db, const std::string& connection, const std::string& file);

// The libpq connection string of a database reached by `settings`.
std::string connection_string(const ConnectionSettings& settings);

}  // namespace slatewise::backend
