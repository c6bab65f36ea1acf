// The table API's query string and Range header: whatever arrives is parsed or refused with
// a RequestError (a 4xx answer); any other exception, crash or sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/http/types.hpp"
#include "service/rest/query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace slatewise::backend;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto refused_or_parsed = [](auto&& parse) {
        try {
            parse();
        } catch (const RequestError&) {
        }
    };
    refused_or_parsed([&] { parse_query_spec(parse_query(input)); });
    refused_or_parsed([&] { parse_range_header(input); });
    refused_or_parsed([&] { split_list(input); });
    return 0;
}
