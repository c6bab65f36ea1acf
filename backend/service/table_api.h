#pragma once
// `/rest/v1/<table>`: reads, inserts, upserts and updates, each run as one transaction under the
// caller's role with its claims set, so that the database's row-level security decides.
#include <cstdint>
#include <string_view>

#include "caller.h"
#include "catalog.h"
#include "database.h"
#include "http_types.h"

namespace slatewise::backend {

class TableApi {
 public:
  TableApi(const Catalog& catalog, std::int64_t max_rows) : catalog_(catalog), max_rows_(max_rows) {}

  // `table` is what follows /rest/v1/ in the path.
  HttpResponse handle(const HttpRequest& request, std::string_view table, const Caller& caller, Connection& db) const;

 private:
  const Catalog& catalog_;
  std::int64_t max_rows_;
};

// The HTTP status for a database error, as the hosted table API chooses it.
int status_for_sqlstate(std::string_view sqlstate, bool anonymous);

}  // namespace slatewise::backend
