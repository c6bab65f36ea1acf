#pragma once
// Requests read into HttpRequest as they are parsed, and the heads of answers.
// Workaround: GCC 12 takes the boost::optional inside Beast's parser for maybe-uninitialized
// (GCC bug 80635, a false positive), so the warning is off for these headers only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/basic_parser.hpp>
#pragma GCC diagnostic pop
#include <cstddef>
#include <string>
#include <string_view>

#include "service/http/types.hpp"

namespace slatewise::backend {

// Parses one request into `request`: the head as the handlers see it, then the body up to
// `max_body_bytes`; past that `body_too_large` is set and parsing stops with error::body_limit.
class RequestParser : public boost::beast::http::basic_parser<true> {
public:
    explicit RequestParser(std::size_t max_body_bytes);

    HttpRequest request;
    int version = 11;             // 10 for HTTP/1.0
    bool unknown_coding = false;  // a transfer coding besides the final chunked: answered 501

private:
    void on_request_impl(boost::beast::http::verb, boost::beast::string_view method, boost::beast::string_view target,
                         int version, boost::beast::error_code&) override;
    void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
    void on_field_impl(boost::beast::http::field, boost::beast::string_view name, boost::beast::string_view value,
                       boost::beast::error_code&) override;
    void on_header_impl(boost::beast::error_code&) override;
    void on_body_init_impl(const boost::optional<std::uint64_t>& content_length, boost::beast::error_code&) override;
    std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override;
    void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view, boost::beast::error_code&) override;
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::beast::error_code&) override;
    void on_finish_impl(boost::beast::error_code&) override {}

    bool take_body(std::size_t bytes, boost::beast::error_code& ec);

    std::size_t max_body_bytes_;
    bool header_done_ = false;
};

// What a head cut off at the bound tells: the request line and the header lines that arrived
// whole. The part that did not fit counts as larger than any limit.
HttpRequest cut_off_head(std::string_view bytes);

// Status line and headers of `answer`, whose body has `body_bytes`.
enum class Persistence { keep, keep_announced, close };  // announced: HTTP/1.0 keep-alive
std::string answer_head(const HttpResponse& answer, std::size_t body_bytes, Persistence persistence);

// Statuses whose answers never carry a body.
bool has_no_body(int status);

}  // namespace slatewise::backend
