#pragma once
// The answer to one request on the local origin, independent of any web view.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/asset_resolution.hpp"
#include "core/backend_settings.hpp"

namespace slatewise {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SchemeAnswer {
    int status = 200;
    HeaderList headers;  // in the order they are sent
    std::string body;
};

// Reads only the URL: ranges and other request headers are ignored and the
// whole body is always sent. `origin` is the window's origin text. `backend`
// replaces the build's service module, or every answer with its problem page.
SchemeAnswer answer_request(const AssetRecord& assets, const HeaderList& configured_headers, std::string_view origin,
                            std::string_view url, const BackendSetup& backend = {});

}  // namespace slatewise
