/*
 * Builds the whole response for one URL: it picks a body from the backend setup or the assets,
 * then adds the configured headers, the origin, the content type and an optional policy. An
 * exception on the way turns into a plain-text 500 answer.
 */
#include "core/scheme_answer.hpp"

#include <exception>
#include <optional>

namespace slatewise {

SchemeAnswer answer_request(const AssetRecord& assets, const HeaderList& configured_headers, std::string_view origin,
                            std::string_view url, const BackendSetup& backend) {
    SchemeAnswer answer;
    try {
        const std::string_view path = request_path(url, origin);
        AssetAnswer asset;
        // The problem page comes before the path is looked at, so it answers each URL whose path
        // could be read.
        if (backend.problem_page) {
            asset = {*backend.problem_page, "text/html", std::nullopt};
        } else if (backend.module && normalise_path(path) == kBackendModulePath) {
            asset = {*backend.module, "text/javascript", std::nullopt};
        } else {
            asset = resolve_asset(assets, path);
        }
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
    // Assigned, not appended, because the failure may have come after some of the normal headers
    // were added.
    answer.headers = {{"Access-Control-Allow-Origin", std::string(origin)}, {"Content-Type", "text/plain"}};
    return answer;
}

}  // namespace slatewise
