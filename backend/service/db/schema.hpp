#pragma once
// Brings a database up to date with the compiled-in SQL: one transaction, serialised by an
// advisory lock so that two processes starting together do not interleave.
namespace slatewise::backend {

class Connection;

void apply_schema(Connection& connection);

}  // namespace slatewise::backend
