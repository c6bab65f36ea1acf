/*
 * Turns one table request into one SQL statement, runs it under the caller's database role and
 * shapes the result as an HTTP answer. TableApi::handle first settles schema, table, media types
 * and body, so what it refuses there never reaches the database. It then runs two statements in
 * one transaction, the first setting role and claims, the second doing the work. Failures of
 * either go through database_error, which takes its status from status_for_sqlstate.
 */
#include "table_api.h"

#include "rest_body.h"
#include "rest_query.h"
#include "rest_sql.h"

namespace slatewise::backend {
namespace {

struct Preferences {
  bool representation = false;
  Conflict conflict = Conflict::none;
};

// Cuts the header at commas and trims spaces, so "return=representation,
// resolution=merge-duplicates" sets both fields. If both resolutions are given, the later one
// wins.
Preferences parse_prefer(std::string_view prefer) {
  Preferences preferences;
  while (!prefer.empty()) {
    auto comma = prefer.find(',');
    std::string_view token = prefer.substr(0, comma);
    prefer = comma == std::string_view::npos ? std::string_view{} : prefer.substr(comma + 1);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (token == "return=representation") preferences.representation = true;
    else if (token == "resolution=merge-duplicates") preferences.conflict = Conflict::merge;
    else if (token == "resolution=ignore-duplicates") preferences.conflict = Conflict::ignore;
    // other preferences (return=minimal, missing=default, count=...) change nothing here
  }
  return preferences;
}

bool wants_single_object(std::string_view accept) {
  return accept.find("application/vnd.pgrst.object") != std::string_view::npos;
}

// A missing Accept header means anything will do. The single-object type passes through its
// "+json" ending, while "text/csv" alone leads to a 406.
bool accepts_json(std::string_view accept) {
  return accept.empty() || accept.find("json") != std::string_view::npos || accept.find("*/*") != std::string_view::npos ||
         accept.find("application/*") != std::string_view::npos;
}

bool is_json_content(std::string_view type) {
  auto semicolon = type.find(';');
  // Parameters are cut off before comparing, so "application/json; charset=utf-8" is accepted;
  // without a semicolon the whole value is taken.
  std::string_view media = type.substr(0, semicolon);
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  return media == "application/json";
}

HttpResponse database_error(const Result& result, bool anonymous) {
  // The database reports an absent detail or hint as empty text; the answer shows it as null.
  auto orNull = [](const std::string& text) { return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text); };
  return rest_error(status_for_sqlstate(result.sqlstate(), anonymous), result.sqlstate(), result.message(),
                    orNull(result.detail()), orNull(result.hint()));
}

std::string content_range(std::int64_t offset, std::int64_t rows) {
  if (rows == 0) return "*/*";
  return std::to_string(offset) + "-" + std::to_string(offset + rows - 1) + "/*";
}

}  // namespace

// Exact states are tested before the classes that contain them: 25006 gives 405 and 57P01 gives
// 503, though the later tests for 25 and 57 would give 500. Moving the class tests up would change
// those answers.
int status_for_sqlstate(std::string_view state, bool anonymous) {
  auto starts = [&](std::string_view prefix) { return state.substr(0, prefix.size()) == prefix; };
  if (state == "42501") return anonymous ? 401 : 403;
  if (state == "42P01" || state == "42883") return 404;
  if (state == "23503" || state == "23505" || state == "23P01") return 409;
  if (state == "25006") return 405;
  if (starts("08") || starts("53") || state == "57P01" || state == "57P02" || state == "57P03") return 503;
  if (starts("0L") || starts("0P") || starts("28")) return 403;
  if (starts("09") || starts("25") || starts("2D") || starts("38") || starts("39") || starts("3B") || starts("40") ||
      starts("54") || starts("55") || starts("57") || starts("58") || starts("XX") || (starts("P0") && state != "P0001"))
    return 500;
  // What is left is put down to the request, such as 22P02 for a malformed value, and P0001, the
  // default state of an exception raised in PL/pgSQL.
  return 400;
}

HttpResponse TableApi::handle(const HttpRequest& request, std::string_view table_name, const Caller& caller,
                              Connection& db) const {
  const bool reading = request.method == "GET" || request.method == "HEAD";
  // Reads name their schema in Accept-Profile and writes in Content-Profile; without the header
  // the exposed schema is assumed.
  std::string_view profile = request.header(reading ? "accept-profile" : "content-profile");
  if (!profile.empty() && profile != kExposedSchema)
    return rest_error(406, "PGRST106", "The schema must be one of the following: public");

  const TableInfo* table = catalog_.find(table_name);
  if (!table)
    return rest_error(404, "42P01", "relation \"public." + std::string(table_name) + "\" does not exist", nullptr,
                      "the table API serves the tables of the public schema");

  std::string_view accept = request.header("accept");
  if (!accepts_json(accept))
    return rest_error(406, "PGRST107", "None of these media types are available: " + std::string(accept));
  const bool single = wants_single_object(accept);

  QuerySpec parsed = parse_query_spec(request.query);
  // The query string takes precedence: a limit or an offset alone is enough for the Range header
  // to be ignored. A header that cannot be parsed is skipped, not refused.
  if (reading && !parsed.limit && !parsed.offset && request.has_header("range")) {
    if (auto range = parse_range_header(request.header("range"))) {
      parsed.offset = range->first;
      parsed.limit = range->second;
    }
  }
  Preferences preferences = parse_prefer(request.header("prefer"));

  Statement statement;
  if (reading) {
    statement = build_select(*table, parsed, max_rows_, single);
  } else if (request.method == "POST" || request.method == "PATCH") {
    if (!is_json_content(request.header("content-type")))
      return rest_error(415, "PGRST107", "Content-Type must be application/json");
    const bool insert = request.method == "POST";
    // The column list from the query applies to inserts only; an update takes its columns from the
    // body.
    WriteBody body = parse_write_body(*table, request.body, insert, insert ? parsed.body_columns : std::nullopt);
    if (insert) {
      // An insert of no rows succeeds without touching the database.
      if (body.row_count == 0) return empty_response(201);
      statement = build_insert(*table, body.columns, std::move(body.rows_json), preferences.conflict, parsed.on_conflict,
                               parsed, preferences.representation);
    } else {
      // An update must say which rows; a bare update of a whole table is refused.
      if (parsed.filters.empty())
        return rest_error(400, "21000", "UPDATE requires a WHERE clause", nullptr, "add a filter such as id=eq.1");
      // Nothing to set, and SQL has no UPDATE with an empty SET list. The filter check comes
      // first, so a body without columns and without a filter still gets the 400.
      if (body.columns.empty()) return empty_response(204);
      statement = build_update(*table, body.columns, std::move(body.rows_json), parsed, preferences.representation);
    }
  } else {
    return rest_error(405, "PGRST117", "Unsupported HTTP method: " + request.method);
  }

  // The third argument, true, limits both settings to this transaction. The connection goes on to
  // serve other callers, who must not inherit this role or these claims. This statement has to
  // come first so that the second runs under the role.
  auto results = db.transaction({
      {"select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)", {caller.role, caller.claims}},
      std::move(statement),
  });
  if (!results[0].ok()) return database_error(results[0], caller.anonymous);
  const Result& result = results[1];
  if (!result.ok()) return database_error(result, caller.anonymous);

  if (reading) {
    // A read returns one row: the row count in the first column and the finished JSON text in the
    // second.
    std::int64_t rows = std::stoll(result.value(0, 0));
    if (single && rows != 1)
      return rest_error(406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                        "The result contains " + std::to_string(rows) + " rows");
    HttpResponse response = json_text_response(200, result.value(0, 1));
    // Relies on json_text_response putting Content-Type first among the headers.
    if (single) response.headers[0].second = "application/vnd.pgrst.object+json; charset=utf-8";
    response.with_header("Content-Range", content_range(parsed.offset.value_or(0), rows));
    return response;
  }
  const int status = request.method == "POST" ? 201 : 204;
  if (!preferences.representation) return empty_response(status);
  // A 204 cannot carry a body, so an update that returns its rows answers 200; an insert keeps its
  // 201.
  return json_text_response(status == 204 ? 200 : status, result.value(0, 0));
}

}  // namespace slatewise::backend
