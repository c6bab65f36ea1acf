/*
 * Turns a window's configured address into the URL text to open.
 */
#include "core/start_url.hpp"

namespace slatewise {

std::string start_url(const WindowAddress& address, std::string_view origin) {
    if (const auto* url = std::get_if<AbsoluteUrl>(&address)) return url->text;
    std::string_view path = std::get<PagePath>(address).path;
    if (path == "index.html") return std::string(origin);
    // Drops one leading slash, so "/help.html" does not give "origin//help.html".
    if (path.starts_with('/')) path.remove_prefix(1);
    return std::string(origin) + "/" + std::string(path);
}

}  // namespace slatewise
