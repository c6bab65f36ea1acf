#include "service/http/head.hpp"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

namespace slatewise::backend {
namespace {

namespace http = boost::beast::http;
constexpr std::size_t kUnknownSize = std::numeric_limits<std::size_t>::max();

void set_target(HttpRequest& request, std::string_view target) {
    request.target_bytes = target.size();
    auto question = target.find('?');
    request.path = percent_decode(target.substr(0, question), false);
    if (question != std::string_view::npos) request.query = parse_query(target.substr(question + 1));
}

void add_header(HttpRequest& request, std::string_view name, std::string_view value) {
    request.header_bytes += name.size() + value.size() + 4;  // "name: value\r\n"
    request.headers.emplace_back(lower_ascii(name), std::string(value));
}

std::string_view trim(std::string_view text);

// One length, or a list of the same length repeated ("29, 29", which RFC 9112 6.3 lets a
// recipient take as 29); anything else reads as the largest value. The parser has refused
// lists of differing lengths before this.
std::uint64_t declared_length(std::string_view field) {
    std::optional<std::uint64_t> length;
    while (true) {
        auto comma = field.find(',');
        std::string_view item = trim(field.substr(0, comma));
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (item.empty() || error != std::errc{} || end != item.data() + item.size() || (length && *length != value))
            return std::numeric_limits<std::uint64_t>::max();
        length = value;
        if (comma == std::string_view::npos) return *length;
        field.remove_prefix(comma + 1);
    }
}

void read_body_framing(HttpRequest& request) {
    if (request.has_header("content-length"))
        request.declared_body_bytes = declared_length(request.header("content-length"));
    request.body_expected = request.declared_body_bytes.value_or(0) > 0 || request.has_header("transfer-encoding");
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The Date header, formatted once a second per thread.
std::string_view http_date() {
    thread_local std::time_t formatted_at = 0;
    thread_local char text[40];
    std::time_t now = std::time(nullptr);
    if (now != formatted_at) {
        std::tm parts{};
        gmtime_r(&now, &parts);
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        formatted_at = now;
    }
    return text;
}

// The codings of all Transfer-Encoding fields together, in order.
std::vector<std::string_view> transfer_codings(const HttpRequest& request) {
    std::vector<std::string_view> codings;
    for (const auto& [name, value] : request.headers) {
        if (name != "transfer-encoding") continue;
        std::string_view rest = value;
        while (true) {
            auto comma = rest.find(',');
            if (std::string_view coding = trim(rest.substr(0, comma)); !coding.empty()) codings.push_back(coding);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return codings;
}

bool unsafe_in_head(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

RequestParser::RequestParser(std::size_t max_body_bytes) : max_body_bytes_(max_body_bytes) {
    // Enforced here, so that the handlers see `body_too_large`. Not boost::none: Boost 1.74 compares
    // a declared length against it as if it were 0.
    body_limit(std::numeric_limits<std::uint64_t>::max());
}

void RequestParser::on_request_impl(http::verb, boost::beast::string_view method, boost::beast::string_view target,
                                    int http_version, boost::beast::error_code&) {
    request.method.assign(method.data(), method.size());
    set_target(request, std::string_view(target.data(), target.size()));
    version = http_version;
}

void RequestParser::on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value,
                                  boost::beast::error_code&) {
    if (header_done_) return;  // trailers of a chunked body
    add_header(request, std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
}

void RequestParser::on_header_impl(boost::beast::error_code& ec) {
    header_done_ = true;
    read_body_framing(request);
    if (!request.has_header("transfer-encoding")) return;
    // A request body is framed by chunked as its last coding or not at all (RFC 9112 6.3): any
    // other coding leaves its end unknown, and the rest of the stream is not a next request.
    auto codings = transfer_codings(request);
    if (codings.empty() || !equals_ignoring_case(codings.back(), "chunked")) {
        ec = http::error::bad_transfer_encoding;
        return;
    }
    // Chunked is the only coding understood here: a body also encoded otherwise cannot be read
    // as sent, and is answered 501 (RFC 9112 6.1) rather than stored as it stands.
    if (codings.size() > 1) {
        unknown_coding = true;
        ec = http::error::bad_transfer_encoding;
    }
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                                      boost::beast::error_code& ec) {
    if (!content_length) return;
    if (*content_length > max_body_bytes_) {
        request.body_too_large = true;
        ec = http::error::body_limit;
        return;
    }
    // Nothing is reserved for a declared length: memory follows the bytes that arrive.
}

bool RequestParser::take_body(std::size_t bytes, boost::beast::error_code& ec) {
    if (request.body.size() + bytes <= max_body_bytes_) return true;
    request.body_too_large = true;
    request.body.clear();
    request.body.shrink_to_fit();
    ec = http::error::body_limit;
    return false;
}

std::size_t RequestParser::on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) {
    if (take_body(body.size(), ec)) request.body.append(body.data(), body.size());
    return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t size, boost::beast::string_view, boost::beast::error_code& ec) {
    // A chunk that cannot fit is refused before any of it is read.
    take_body(static_cast<std::size_t>(std::min<std::uint64_t>(size, max_body_bytes_ + 1)), ec);
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                              boost::beast::error_code& ec) {
    return on_body_impl(body, ec);
}

HttpRequest cut_off_head(std::string_view bytes) {
    HttpRequest request;
    auto line_end = bytes.find("\r\n");
    std::string_view line = bytes.substr(0, line_end);
    auto method_end = line.find(' ');
    if (method_end != std::string_view::npos) request.method = line.substr(0, method_end);
    if (line_end == std::string_view::npos) {
        request.target_bytes = kUnknownSize;
        return request;
    }
    auto version_start = line.rfind(' ');
    if (method_end != std::string_view::npos && version_start > method_end)
        set_target(request, line.substr(method_end + 1, version_start - method_end - 1));
    for (auto at = line_end + 2;;) {
        auto end = bytes.find("\r\n", at);
        if (end == std::string_view::npos) break;
        std::string_view field = bytes.substr(at, end - at);
        at = end + 2;
        auto colon = field.find(':');
        if (colon != std::string_view::npos && colon > 0)
            add_header(request, field.substr(0, colon), trim(field.substr(colon + 1)));
    }
    request.header_bytes = kUnknownSize;
    return request;
}

bool has_no_body(int status) { return status < 200 || status == 204 || status == 304; }

std::string answer_head(const HttpResponse& answer, std::size_t body_bytes, Persistence persistence) {
    std::string head;
    head.reserve(256);
    auto reason = http::obsolete_reason(static_cast<http::status>(answer.status));
    head.append("HTTP/1.1 ").append(std::to_string(answer.status)).append(" ").append(reason.data(), reason.size());
    head.append("\r\n");
    for (const auto& [name, value] : answer.headers) {
        if (unsafe_in_head(name) || unsafe_in_head(value)) continue;  // never split the answer
        head.append(name).append(": ").append(value).append("\r\n");
    }
    if (!has_no_body(answer.status)) head.append("Content-Length: ").append(std::to_string(body_bytes)).append("\r\n");
    head.append("Date: ").append(http_date()).append("\r\n");
    if (persistence == Persistence::close) head.append("Connection: close\r\n");
    if (persistence == Persistence::keep_announced) head.append("Connection: keep-alive\r\n");
    head.append("\r\n");
    return head;
}

}  // namespace slatewise::backend
