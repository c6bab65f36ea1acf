#pragma once
// The first step of the table API: an HTTP request becomes a description of what it asks for,
// with nothing of HTTP left in it. Later steps plan it, run it and answer it.
#include <string>
#include <string_view>

#include "service/http/types.hpp"
#include "service/rest/query.hpp"

namespace slatewise::backend {

enum class TableAction { read, insert, update };
enum class Conflict { none, merge, ignore };

// `Prefer:` as far as it changes anything here.
struct Preferences {
    bool representation = false;  // return=representation
    Conflict conflict = Conflict::none;
};

struct TableRequest {
    TableAction action = TableAction::read;
    std::string table;
    QuerySpec query;  // select, filters, order, paging (Range folded in), on_conflict, columns
    Preferences preferences;
    bool single_object = false;  // Accept: application/vnd.pgrst.object+json
    std::string body;            // the JSON text of a write
};

// Throws RequestError for what the service does not serve (wrong schema, media type, method, query form).
TableRequest describe_table_request(const HttpRequest& request, std::string_view table);

Preferences parse_prefer(std::string_view prefer);

}  // namespace slatewise::backend
