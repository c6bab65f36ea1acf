/*
 * Turns the HTTP form of a table call into a TableRequest and throws RequestError for what it
 * refuses. The method is settled first, because the action decides which schema header is read and
 * whether a JSON body is required. The query string is parsed next, and a Range header may then
 * fill in paging that it left open.
 */
#include "service/rest/request.hpp"

#include "service/db/catalog.hpp"

namespace slatewise::backend {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// A substring test, so a +json suffix or parameters after the type make no difference.
bool wants_single_object(std::string_view accept) {
    return accept.find("application/vnd.pgrst.object") != std::string_view::npos;
}

// A missing Accept header counts as accepting JSON. The single-object type passes too when written
// with its +json suffix, because that contains "json".
bool accepts_json(std::string_view accept) {
    return accept.empty() || accept.find("json") != std::string_view::npos ||
           accept.find("*/*") != std::string_view::npos || accept.find("application/*") != std::string_view::npos;
}

}  // namespace

// Each pass takes the text before the first comma and keeps the rest for the next.
// "return=representation, resolution=merge-duplicates" gives two tokens, the second without its
// leading space, and sets both fields. If both resolutions are named, the last one wins.
Preferences parse_prefer(std::string_view prefer) {
    Preferences preferences;
    while (!prefer.empty()) {
        auto comma = prefer.find(',');
        std::string_view token = trimmed(prefer.substr(0, comma));
        prefer = comma == std::string_view::npos ? std::string_view{} : prefer.substr(comma + 1);
        if (token == "return=representation")
            preferences.representation = true;
        else if (token == "resolution=merge-duplicates")
            preferences.conflict = Conflict::merge;
        else if (token == "resolution=ignore-duplicates")
            preferences.conflict = Conflict::ignore;
        // other preferences (return=minimal, missing=default, count=...) change nothing here
    }
    return preferences;
}

TableRequest describe_table_request(const HttpRequest& request, std::string_view table) {
    TableRequest described;
    described.table = table;
    if (request.method == "GET" || request.method == "HEAD")
        described.action = TableAction::read;
    else if (request.method == "POST")
        described.action = TableAction::insert;
    else if (request.method == "PATCH")
        described.action = TableAction::update;
    else
        throw RequestError({"PGRST117", "Unsupported HTTP method: " + request.method});
    const bool reading = described.action == TableAction::read;

    std::string_view profile = request.header(reading ? "accept-profile" : "content-profile");
    if (!profile.empty() && profile != kExposedSchema)
        throw RequestError({"PGRST106", "The schema must be one of the following: public"});

    std::string_view accept = request.header("accept");
    if (!accepts_json(accept))
        throw RequestError(
            {"PGRST107", "None of these media types are available: " + std::string(accept), nullptr, nullptr, 406});
    described.single_object = wants_single_object(accept);

    described.query = parse_query_spec(request.query);
    // Paging in the query string wins: a limit or an offset alone is enough for the Range header
    // to be ignored.
    if (reading && !described.query.limit && !described.query.offset && request.has_header("range")) {
        if (auto range = parse_range_header(request.header("range"))) {
            described.query.offset = range->first;
            // The range may come without a limit; it then stays unset and build_select applies its
            // row cap.
            described.query.limit = range->second;
        }
    }
    described.preferences = parse_prefer(request.header("prefer"));
    if (!reading) {
        if (!is_json_media_type(request.header("content-type")))
            throw RequestError({"PGRST107", "Content-Type must be application/json"});
        described.body = request.body;
    }
    return described;
}

}  // namespace slatewise::backend
