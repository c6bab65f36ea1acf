#include "service/oidc/redirects.hpp"

#include <algorithm>

#include "service/oidc/https_client.hpp"

namespace slatewise::backend {
namespace {

// Visible ASCII without the characters that would end or smuggle a URL part.
bool plain_address(std::string_view address) {
    return std::all_of(address.begin(), address.end(), [](char c) {
        return c > ' ' && c <= '~' && c != '\\' && c != '#' && c != '"' && c != '<' && c != '>';
    });
}

bool digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// http://127.0.0.1:PORT/... or http://[::1]:PORT/...: any port, the path free, no user part.
bool loopback(std::string_view address) {
    for (std::string_view host : {"http://127.0.0.1:", "http://[::1]:"}) {
        if (!address.starts_with(host)) continue;
        std::string_view rest = address.substr(host.size());
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos || slash > 5 || !digits(rest.substr(0, slash)) || rest.front() == '0')
            return false;
        return rest.find('@') == std::string_view::npos;
    }
    return false;
}

}  // namespace

bool redirect_allowed(std::string_view address, const std::vector<std::string>& allowed) {
    if (address.size() > kMaxRedirectBytes || !plain_address(address)) return false;
    // Loopback on any port, the path free: the app's listener chooses both.
    if (loopback(address)) return true;
    return std::any_of(allowed.begin(), allowed.end(),
                       [&](const std::string& prefix) { return address.starts_with(prefix); });
}

std::string redirect_prefix_problem(std::string_view prefix) {
    // The host must end where the path starts, so that a prefix cannot match another host's name.
    const auto scheme = prefix.starts_with("https://") ? 8u : prefix.starts_with("http://") ? 7u : 0u;
    const auto slash = scheme ? prefix.find('/', scheme) : std::string_view::npos;
    if (!plain_address(prefix) || slash == std::string_view::npos || slash == scheme ||
        prefix.find('@') != std::string_view::npos)
        return "--redirect-allow takes an http(s) address with its host and a path, such as "
               "https://app.school.example/signed-in, not '" +
               std::string(prefix) + "'";
    return {};
}

std::string with_query(std::string address, const Pairs& params) {
    char separator = address.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : params) {
        address += separator;
        address += form_encode(name) + "=" + form_encode(value);
        separator = '&';
    }
    return address;
}

}  // namespace slatewise::backend
