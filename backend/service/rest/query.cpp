/*
 * Reads the query string of a table request into a QuerySpec. parse_query_spec hands each pair to
 * the parser for its key, and a key it does not recognise is taken as a filter on a column of that
 * name. split_list does the comma and quote handling that the list forms share. Unsupported forms
 * are refused with PGRST100 rather than ignored, but whether a column exists is not checked here.
 * parse_range_header stands apart: it gives nullopt for a bad range instead of throwing.
 */
#include "service/rest/query.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace slatewise::backend {
namespace {

[[noreturn]] void bad_request(std::string_view message, std::string details = {}) {
    throw RequestError({"PGRST100", std::string(message),
                        details.empty() ? nlohmann::json(nullptr) : nlohmann::json(std::move(details))});
}

constexpr std::array<std::string_view, 10> kOperators = {"eq",  "neq",  "gt",    "gte", "lt",
                                                         "lte", "like", "ilike", "is",  "in"};

// Names as written in requests: letters, digits, '_', '$', and anything beyond ASCII. Other
// characters would belong to forms not served here (casts, aliases, JSON paths, embedding).
bool plain_name(std::string_view name) {
    // Needs its own test, because all_of is true for an empty range.
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, bytes beyond ASCII are negative and would fail the comparison with
        // 0x80 without this cast.
        unsigned char u = static_cast<unsigned char>(c);
        return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
               u == '$';
    });
}

std::optional<std::int64_t> parse_count(std::string_view text) {
    // Twelve digits stay far below the limit of int64, so sums such as offset plus row count
    // cannot overflow.
    if (text.empty() || text.size() > 12) return std::nullopt;
    std::int64_t value = 0;
    // from_chars stops at the first character that does not fit, so comparing `end` is what
    // refuses "10x". "-5" parses, and is refused for being below zero.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// PostgreSQL text cannot hold a NUL, so it is refused here with a message that says where it was
// found.
void reject_nul(std::string_view text, std::string_view what) {
    if (text.find('\0') != std::string_view::npos) bad_request(std::string(what) + " holds a NUL character");
}

}  // namespace

std::vector<ListItem> split_list(std::string_view text) {
    // Starting with one item means that empty text gives one empty item and "a," gives "a" and "".
    // Callers have to deal with the empty ones.
    std::vector<ListItem> items(1);
    bool in_quotes = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_quotes) {
            // A backslash escapes just inside quotes, where it lets a quote or another backslash
            // into the item. As the last character it has nothing to escape and is kept, and the
            // list is then refused as unterminated.
            if (c == '\\' && i + 1 < text.size()) {
                items.back().text.push_back(text[++i]);
            } else if (c == '"') {
                in_quotes = false;
            } else {
                items.back().text.push_back(c);
            }
        } else if (c == '"') {
            // Quotes may open in the middle of an item: a"b,c" is the single item ab,c. The
            // `quoted` mark covers the whole item and outlasts the closing quote, which lets
            // parse_select tell a column named * from the bare asterisk.
            in_quotes = items.back().quoted = true;
        } else if (c == ',') {
            items.emplace_back();
        } else {
            items.back().text.push_back(c);
        }
    }
    if (in_quotes) bad_request("unterminated double quote in a list", std::string(text));
    return items;
}

std::vector<std::string> parse_select(std::string_view select) {
    reject_nul(select, "select");
    // An empty list stands for all columns, so an empty select means the same as an asterisk.
    if (select.empty() || select == "*") return {};
    std::vector<std::string> columns;
    for (auto& item : split_list(select)) {
        // A quoted name may hold any character: it is only ever looked up in the catalogue.
        if (!item.quoted && item.text == "*")
            bad_request("\"*\" cannot be combined with column names in select", std::string(select));
        if (item.quoted ? item.text.empty() : !plain_name(item.text))
            bad_request("unsupported select form: only \"*\" or a comma-separated list of column names",
                        std::string(select));
        // Each name once: a repeated one would repeat its value in every row of the answer.
        if (std::find(columns.begin(), columns.end(), item.text) != columns.end())
            bad_request("column \"" + item.text + "\" is named more than once in select", std::string(select));
        columns.push_back(std::move(item.text));
    }
    return columns;
}

Filter parse_filter(std::string column, std::string_view expression) {
    reject_nul(column, "a filter column");
    reject_nul(expression, "a filter value");
    // The column comes from the parameter's key, where quoting is not understood, so it must be a
    // plain name.
    if (!plain_name(column)) bad_request("unsupported filter column form", column);
    Filter filter;
    filter.column = std::move(column);
    // Taken off before the operator is looked for: not.eq.5 becomes negated, eq and 5.
    if (expression.starts_with("not.")) {
        filter.negated = true;
        expression.remove_prefix(4);
    }
    // The first dot alone separates, so a value keeps its own dots: eq.1.5 compares with 1.5.
    auto dot = expression.find('.');
    if (dot == std::string_view::npos)
        bad_request("a filter must read operator.value, for example eq.1", std::string(expression));
    std::string_view op = expression.substr(0, dot);
    std::string_view value = expression.substr(dot + 1);
    if (std::find(kOperators.begin(), kOperators.end(), op) == kOperators.end())
        bad_request("unsupported filter operator \"" + std::string(op) + "\"",
                    "supported: eq, neq, gt, gte, lt, lte, like, ilike, is, in (each may follow not.)");
    filter.op = op;
    if (op == "is") {
        // Case is ignored for the value but not for the operator: is.NULL is stored as null, while
        // IS.null was already refused above.
        std::string lower = lower_ascii(value);
        if (lower != "null" && lower != "true" && lower != "false" && lower != "unknown")
            bad_request("\"is\" takes null, true, false or unknown", std::string(value));
        filter.values.push_back(lower);
    } else if (op == "in") {
        if (value.size() < 2 || value.front() != '(' || value.back() != ')')
            bad_request("\"in\" takes a parenthesised list, for example in.(1,2)", std::string(value));
        // Without this test split_list would return one empty item for in.(), which would search
        // for the empty string.
        if (value.size() > 2)  // in.() matches nothing
            for (auto& item : split_list(value.substr(1, value.size() - 2)))
                filter.values.push_back(std::move(item.text));
    } else {
        std::string text(value);
        // An asterisk is accepted in place of the SQL wildcard, which would need escaping in a
        // URL: like.ab* becomes ab%. With other operators an asterisk stays as it is.
        if (op == "like" || op == "ilike") std::replace(text.begin(), text.end(), '*', '%');
        filter.values.push_back(std::move(text));
    }
    return filter;
}

std::vector<Order> parse_order(std::string_view order) {
    reject_nul(order, "order");
    std::vector<Order> terms;
    // Unlike an empty select, an empty order is refused: split_list gives one empty item, which is
    // not a plain name.
    for (const auto& list_item : split_list(order)) {
        const std::string& item = list_item.text;
        // The parts are views into `list_item`, so they are valid for this round of the loop and
        // must be copied to be kept.
        std::vector<std::string_view> parts;
        std::string_view rest = item;
        // When no dot is left, substr takes the whole rest, so the last part is stored before the
        // loop ends: a.desc.nullslast gives three parts.
        while (true) {
            auto dot = rest.find('.');
            parts.push_back(rest.substr(0, dot));
            if (dot == std::string_view::npos) break;
            rest.remove_prefix(dot + 1);
        }
        Order term;
        term.column = parts[0];
        if (!plain_name(term.column)) bad_request("unsupported order form", item);
        // A direction may stand only right after the column: a.desc.nullslast passes,
        // a.nullslast.desc is refused.
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (parts[i] == "asc" && i == 1)
                term.ascending = true;
            else if (parts[i] == "desc" && i == 1)
                term.ascending = false;
            else if (parts[i] == "nullsfirst" && !term.nulls_first)
                term.nulls_first = true;
            else if (parts[i] == "nullslast" && !term.nulls_first)
                term.nulls_first = false;
            else
                bad_request("unsupported order form: column[.asc|.desc][.nullsfirst|.nullslast]", item);
        }
        terms.push_back(std::move(term));
    }
    return terms;
}

// Turns inclusive positions into an offset and a count: "0-9" gives 0 and 10, and "5-" gives 5
// with no count. "-5" has no start and "9-0" runs backwards, so both give nullopt.
std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> parse_range_header(std::string_view range) {
    auto dash = range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto from = parse_count(range.substr(0, dash));
    if (!from) return std::nullopt;
    std::string_view to_text = range.substr(dash + 1);
    if (to_text.empty()) return std::make_pair(*from, std::optional<std::int64_t>{});
    auto to = parse_count(to_text);
    if (!to || *to < *from) return std::nullopt;
    return std::make_pair(*from, std::optional<std::int64_t>(*to - *from + 1));
}

QuerySpec parse_query_spec(const Pairs& query) {
    QuerySpec parsed;
    bool seen_select = false;
    // Repeated keys are not treated alike: a second select is refused, order, on_conflict and
    // filters add up, and for limit, offset and columns the last one wins.
    for (const auto& [key, value] : query) {
        if (key == "select") {
            if (seen_select) bad_request("select given more than once");
            seen_select = true;
            parsed.columns = parse_select(value);
        } else if (key == "order") {
            auto terms = parse_order(value);
            parsed.order.insert(parsed.order.end(), terms.begin(), terms.end());
        } else if (key == "limit" || key == "offset") {
            // The test below asks whether a number was read, not whether it is zero, so limit=0 is
            // accepted.
            auto count = parse_count(value);
            if (!count) bad_request("\"" + key + "\" takes a whole number of rows", value);
            (key == "limit" ? parsed.limit : parsed.offset) = count;
        } else if (key == "on_conflict") {
            for (auto& item : split_list(value)) {
                if (!plain_name(item.text)) bad_request("unsupported on_conflict form", value);
                parsed.on_conflict.push_back(std::move(item.text));
            }
        } else if (key == "columns") {
            // These names need not be plain. For an insert, parse_write_body looks them up in the
            // table and refuses unknown ones.
            std::vector<std::string> names;
            for (auto& item : split_list(value)) {
                if (item.text.empty() || item.text.find('\0') != std::string::npos)
                    bad_request("unsupported columns form", value);
                names.push_back(std::move(item.text));
            }
            parsed.body_columns = std::move(names);
        } else if (key == "apikey") {
            // the key may come as a parameter; it is checked before the table API runs
        } else if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
            bad_request("logical filter groups (or, and) are not supported");
        } else if (key.find('.') != std::string::npos) {
            // Must come after the group keys above, since not.or and not.and hold a dot too and
            // would get the wrong message.
            bad_request("filters and options on embedded resources are not supported", key);
        } else {
            parsed.filters.push_back(parse_filter(key, value));
        }
    }
    return parsed;
}

}  // namespace slatewise::backend
