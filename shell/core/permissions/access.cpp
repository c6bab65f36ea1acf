/*
 * Decides whether a caller may run a command, in two steps. classify_origin cuts the page address
 * into scheme, host and port and labels the caller local or remote; resolve_access then takes that
 * label and picks the granted entries that fit the command key, the origin and the caller's
 * labels. Nothing is kept between calls, and an empty result means no access.
 */
#include "core/permissions/access.hpp"

#include <algorithm>
#include <optional>

namespace slatewise {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

struct Authority {
    std::string_view scheme;
    std::string_view host;
    bool has_port = false;
};

// scheme "://" [userinfo "@"] host [":" port], up to the path, query or fragment.
std::optional<Authority> split_authority(std::string_view url) {
    const std::size_t colon = url.find("://");
    // An address without "://", or with nothing before it, has no authority, and classify_origin
    // then calls it remote.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    Authority out;
    out.scheme = url.substr(0, colon);
    std::string_view rest = url.substr(colon + 3);
    // The path, query and fragment go first, so an "@" or ":" in them cannot be taken for part of
    // the authority.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    // A "]" after the last colon means that colon is inside an IPv6 host: "[::1]" has no port,
    // "[::1]:80" has one.
    if (const std::size_t port = rest.rfind(':');
        port != std::string_view::npos && rest.find(']', port) == std::string_view::npos) {
        out.has_port = true;
        rest = rest.substr(0, port);
    }
    out.host = rest;
    return out;
}

bool origin_matches(const ExecutionContext& context, const CallOrigin& origin) {
    if (origin.kind == CallOrigin::Kind::local) return context.kind == ExecutionContext::Kind::local;
    return context.kind == ExecutionContext::Kind::remote && context.remote_url &&
           context.remote_url->matches(origin.url);
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const GlobPattern& p) { return p.matches(label); });
}

}  // namespace

CallOrigin classify_origin(std::string_view page_url, const LocalOrigin& local) {
    const auto authority = split_authority(page_url);
    // Scheme and host compare without regard to ASCII case, and a port of whatever value makes the
    // page remote.
    const bool is_local = authority && equal_ignoring_case(authority->scheme, local.scheme) &&
                          equal_ignoring_case(authority->host, local.host) && !authority->has_port;
    return {is_local ? CallOrigin::Kind::local : CallOrigin::Kind::remote, std::string(page_url)};
}

std::vector<const GrantedEntry*> resolve_access(const Grant& grant, std::string_view key, std::string_view window,
                                                std::string_view webview, const CallOrigin& origin) {
    if (grant.refused.contains(key)) return {};
    const auto found = grant.allowed.find(key);
    if (found == grant.allowed.end()) return {};
    std::vector<const GrantedEntry*> selected;
    for (const GrantedEntry& entry : found->second) {
        if (!origin_matches(entry.context, origin)) continue;
        // One matching label is enough, web view or window; an empty pattern list matches nothing.
        if (any_matches(entry.webviews, webview) || any_matches(entry.windows, window)) selected.push_back(&entry);
    }
    // The pointers lead into the grant, so they hold only while it lives unchanged.
    return selected;
}

}  // namespace slatewise
