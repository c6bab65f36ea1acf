// Requests on the local origin: any URL resolves to an answer (an asset or the 500 text
// answer), and any bytes get a content type, without a crash or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/local_origin.hpp"
#include "core/page_store.hpp"
#include "core/scheme_answer.hpp"
#include "core/sniff.hpp"

namespace slatewise::generated {
extern const PageStoreTable slatewise_pages;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace slatewise;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const AssetRecord assets{&generated::slatewise_pages, {}, {}};

    const SchemeAnswer answer = answer_request(assets, {}, kLocalOrigin, input);
    if (answer.status != 200 && answer.status != 500) __builtin_trap();
    // The input once as a URL under the origin, once as a body and as a path.
    answer_request(assets, {}, kLocalOrigin, std::string(kLocalOrigin) + "/" + std::string(input));
    sniff_mime(input);
    content_type_for(input, input);
    return 0;
}
