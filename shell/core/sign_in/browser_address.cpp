#include "core/sign_in/browser_address.hpp"

#include <stdexcept>

#include "core/absolute_url.hpp"

namespace slatewise {

bool may_open_in_browser(std::string_view address) {
    // Browsers take "\" for "/" in http(s) addresses, so "http://evil\@127.0.0.1/"
    // would go to another host than the one read here.
    if (address.find('\\') != std::string_view::npos) return false;
    AbsoluteUrl url;
    try {
        url = parse_absolute_url(address);
    } catch (const std::invalid_argument&) {
        return false;
    }
    if (url.scheme == "https") return true;
    if (url.scheme != "http") return false;
    const std::string_view authority = address.substr(address.find("//") + 2);
    if (authority.substr(0, authority.find_first_of("/?#")).find('@') != std::string_view::npos) return false;
    std::string host;
    for (char c : url.host) host += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

}  // namespace slatewise
