/*
 * Turns a request URL into the bytes and content type to serve. request_path cuts the URL down to
 * a path, and resolve_asset normalises that path and tries a fixed list of store keys until one
 * yields bytes. Because the list ends with "/index.html", an unknown path gets the start page
 * rather than an error as long as the store holds that page.
 */
#include "core/asset_resolution.hpp"

#include <array>

#include "core/diagnostics.hpp"
#include "core/sniff.hpp"
#include "core/text.hpp"

namespace slatewise {
namespace {

std::string key_of(std::string_view path) {
    std::string key;
    key.reserve(path.size() + 1);
    if (!path.starts_with('/')) key += '/';
    key += path;
    return key;
}

void record(DiagnosticLevel level, const std::string& message) {
    if (DiagnosticSink* sink = diagnostic_sink()) sink->record(level, message);
}

}  // namespace

std::string_view request_path(std::string_view url, std::string_view origin_prefix) {
    // Cutting first keeps '?' and '#' parts out of the prefix test and the path.
    url = url.substr(0, url.find_first_of("?#"));
    return url.starts_with(origin_prefix) ? url.substr(origin_prefix.size()) : std::string_view{};
}

std::string normalise_path(std::string_view path) {
    // This runs before decoding, so an encoded trailing slash ("%2F") is not removed here.
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = utf8_lossy(percent_decode(path));
    if (decoded.empty()) return "index.html";
    if (decoded.starts_with('/')) decoded.erase(0, 1);
    return decoded;
}

AssetAnswer resolve_asset(const AssetRecord& assets, std::string_view path) {
    const std::string normalised = normalise_path(path);
    // For "/about/" the keys are "/about", "/about.html", "/about/index.html" and "/index.html".
    const std::array<std::string, 4> candidates = {key_of(normalised), key_of(normalised + ".html"),
                                                   key_of(normalised + "/index.html"), "/index.html"};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // The sink is tested here too, so the message isn't built when nobody records it.
        if (i > 0 && diagnostic_sink())
            record(DiagnosticLevel::debug, "asset `" + normalised + "` not found; fallback to " + candidates[i]);
        std::optional<std::string> bytes = assets.store ? lookup(*assets.store, candidates[i]) : std::nullopt;
        if (!bytes) continue;
        AssetAnswer answer;
        // Pages are text: invalid UTF-8 in them is replaced before serving.
        answer.body = candidates[i].ends_with(".html") ? utf8_lossy(*bytes) : std::move(*bytes);
        // The type is derived from the requested name, not from the candidate that matched.
        answer.content_type = content_type_for(answer.body, normalised);
        return answer;
    }
    const std::string error = "asset not found: " + normalised;
    record(DiagnosticLevel::error, error);
    throw AssetNotFound(error);
}

}  // namespace slatewise
