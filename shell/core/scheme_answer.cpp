#include "core/scheme_answer.hpp"

#include <exception>

namespace slatewise {

SchemeAnswer answer_request(const AssetRecord& assets, const HeaderList& configured_headers, std::string_view origin,
                            std::string_view url) {
    SchemeAnswer answer;
    try {
        AssetAnswer asset = resolve_asset(assets, request_path(url, origin));
        answer.headers = configured_headers;
        answer.headers.emplace_back("Access-Control-Allow-Origin", origin);
        answer.headers.emplace_back("Content-Type", std::move(asset.content_type));
        if (asset.policy) answer.headers.emplace_back("Content-Security-Policy", std::move(*asset.policy));
        answer.body = std::move(asset.body);
        return answer;
    } catch (const std::exception& e) {
        answer.body = e.what();
    } catch (...) {
        answer.body = "unknown failure while answering " + std::string(url);
    }
    answer.status = 500;
    answer.headers = {{"Access-Control-Allow-Origin", std::string(origin)}, {"Content-Type", "text/plain"}};
    return answer;
}

}  // namespace slatewise
