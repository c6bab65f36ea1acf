/*
 * Handles the text side of the sign-in redirect: it tells when a request head has fully arrived,
 * reads the outcome from its query, and composes the HTTP answers. read_redirect gives nothing for
 * a request that is not the expected redirect, and otherwise an outcome holding either a code or
 * an error. redirect_answer turns that outcome into the page the browser shows. No sockets are
 * touched and nothing is remembered between calls.
 */
#include "core/sign_in/loopback_request.hpp"

#include <vector>

#include "core/text.hpp"

namespace slatewise {
namespace {

bool same_secret(std::string_view expected, std::string_view presented) {
    // An empty expected secret matches nothing, not even an empty presented one.
    if (expected.size() != presented.size() || expected.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ presented[i]);
    return difference == 0;
}

// A query value as form encoding writes it ("+" for a blank).
std::string query_value(std::string_view raw) {
    std::string text(raw);
    // Blanks are restored before percent decoding; the other way round, an encoded plus, "%2B",
    // would turn into a blank too.
    for (char& c : text)
        if (c == '+') c = ' ';
    return utf8_lossy(percent_decode(text));
}

struct QueryField {
    std::string name;
    std::string value;
};

std::vector<QueryField> query_fields(std::string_view query) {
    std::vector<QueryField> fields;
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        const auto equals = pair.find('=');
        // Splits at the first "=", so "x=a=b" has the value "a=b". A name without "=" gets an
        // empty value, and the empty pair in "a=1&&b=2" is skipped.
        if (!pair.empty())
            fields.push_back({query_value(pair.substr(0, equals)),
                              equals == std::string_view::npos ? "" : query_value(pair.substr(equals + 1))});
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return fields;
}

std::string answer(std::string_view status, std::string_view type, std::string_view body) {
    std::string text = "HTTP/1.1 ";
    text += status;
    text += "\r\nContent-Type: ";
    text += type;
    // The length counts the body's bytes, not its characters, as HTTP requires.
    text += "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n"
            "Content-Security-Policy: default-src 'none'; base-uri 'none'; form-action 'none'; "
            "frame-ancestors 'none'\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n\r\n";
    text += body;
    return text;
}

}  // namespace

bool request_head_complete(std::string_view head) { return head.find("\r\n\r\n") != std::string_view::npos; }

// For path "/cb" and state "s1", the line "GET /cb?code=a%2Bb&state=s1 HTTP/1.1" gives the code
// "a+b".
std::optional<RedirectOutcome> read_redirect(std::string_view head, const RedirectTarget& target) {
    const std::string_view line = head.substr(0, head.find("\r\n"));
    if (!line.starts_with("GET ")) return std::nullopt;
    std::string_view request_target = line.substr(4);
    const auto blank = request_target.find(' ');
    if (blank == std::string_view::npos || !request_target.substr(blank + 1).starts_with("HTTP/1."))
        return std::nullopt;
    request_target = request_target.substr(0, blank);
    request_target = request_target.substr(0, request_target.find('#'));
    const auto question = request_target.find('?');
    // The path is compared as sent, without percent decoding, and a request without a query is
    // turned away.
    if (request_target.substr(0, question) != target.path || question == std::string_view::npos) return std::nullopt;

    const std::vector<QueryField> fields = query_fields(request_target.substr(question + 1));
    // Points into fields, which is const and outlives its use, so the pointer stays good.
    const std::string* state = nullptr;
    RedirectOutcome outcome;
    for (const QueryField& field : fields) {
        if (field.name == "state") {
            if (state) return std::nullopt;  // two states: not ours to choose between
            state = &field.value;
        } else if (field.name == "code") {
            // When a code or error field is repeated, the last one wins; only state must be
            // unique.
            outcome.code = field.value;
        } else if (field.name == "error") {
            outcome.error = field.value;
        } else if (field.name == "error_description") {
            outcome.error_description = field.value;
        }
    }
    // Nothing read from the query leaves this function unless the state matches, and that goes for
    // errors as well as codes.
    if (!state || !same_secret(target.state, *state)) return std::nullopt;
    if (!outcome.error.empty()) {
        // An error beats a code, so a caller never gets both.
        outcome.code.clear();
    } else if (outcome.code.empty()) {
        // With neither field present an error is filled in, so an empty error reliably means there
        // is a code.
        outcome.error = "invalid_request";
        outcome.error_description = "The sign-in came back without a code.";
    }
    return outcome;
}

std::string redirect_answer(const RedirectOutcome& outcome) {
    std::string body =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Slatewise</title></head>\n<body>\n";
    if (outcome.error.empty()) {
        body += "<h1>You are signed in.</h1>\n<p>Go back to Slatewise.</p>\n";
    } else {
        body += "<h1>Signing in did not work.</h1>\n";
        // The description can come from the query, so it is escaped before it enters the page.
        if (!outcome.error_description.empty()) body += "<p>" + html_escaped(outcome.error_description) + "</p>\n";
        body += "<p>Go back to Slatewise and try again.</p>\n";
    }
    body += "</body>\n</html>\n";
    // A failed sign-in is also sent as 200; only the page text tells the two apart.
    return answer("200 OK", "text/html; charset=utf-8", body);
}

std::string not_found_answer() { return answer("404 Not Found", "text/plain; charset=utf-8", "Not found\n"); }

}  // namespace slatewise
