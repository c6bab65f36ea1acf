#pragma once
// From a request on the local origin to an asset of the page store.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/page_store.hpp"

namespace slatewise {

// The store as the context carries it, with its two (empty) lists of
// content-security-policy hashes.
struct AssetRecord {
    const PageStoreTable* store = nullptr;
    std::vector<std::string> global_policy_hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> page_policy_hashes;
};

struct AssetAnswer {
    std::string body;
    std::string content_type;
    std::optional<std::string> policy;  // Content-Security-Policy; none is configured
};

struct AssetNotFound : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The path of a request URL: query and fragment cut off, then what follows the
// origin prefix, or "" for a URL outside it.
std::string_view request_path(std::string_view url, std::string_view origin_prefix);

// One trailing "/" removed, percent-decoded (invalid UTF-8 -> U+FFFD),
// "index.html" if empty, one leading "/" removed.
std::string normalise_path(std::string_view path);

// The first entry of: path, path + ".html", path + "/index.html", "/index.html".
// Throws AssetNotFound("asset not found: <normalised path>") if none decodes.
AssetAnswer resolve_asset(const AssetRecord& assets, std::string_view path);

}  // namespace slatewise
