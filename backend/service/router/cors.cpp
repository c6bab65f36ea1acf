/*
 * Decides by the Origin header what a browser may do with the service. preflight answers OPTIONS
 * requests without naming the allowed origin; the router passes its answer through exposed, which
 * adds that header.
 */
#include "service/router/cors.hpp"

#include <algorithm>

namespace slatewise::backend {
namespace {

constexpr std::string_view kAllowedMethods = "GET, HEAD, POST, PATCH, OPTIONS";
constexpr std::string_view kAllowedHeaders =
    "apikey, authorization, x-client-info, content-type, prefer, accept-profile, content-profile, range";

}  // namespace

// An exact, case-sensitive match of the whole origin, scheme and port included.
bool Cors::allowed(std::string_view origin) const {
    return std::find(allowed_origins_.begin(), allowed_origins_.end(), origin) != allowed_origins_.end();
}

HttpResponse Cors::exposed(const HttpRequest& request, HttpResponse response) const {
    std::string_view origin = request.header("origin");
    // Answers under /lib/ carry their own allowed origin of "*", which a single origin must not
    // displace. An unlisted origin gets the response unchanged, and its browser withholds it from
    // the page.
    if (!origin.empty() && allowed(origin) && !request.path.starts_with("/lib/")) {
        response.with_header("Access-Control-Allow-Origin", std::string(origin))
            .with_header("Access-Control-Expose-Headers", "Content-Range, Content-Location, Date")
            .with_header("Vary", "Origin");
    }
    return response;
}

HttpResponse Cors::preflight(const HttpRequest& request) const {
    std::string_view origin = request.header("origin");
    // Without an Origin this is no browser preflight, so a plain Allow list is enough.
    if (origin.empty()) return empty_response(204).with_header("Allow", std::string(kAllowedMethods));
    if (!allowed(origin))
        return json_response(403,
                             {{"message", "Origin " + std::string(origin) + " is not allowed to call this service"},
                              {"hint", "add it with --allow-origin"}});
    return empty_response(204)
        .with_header("Access-Control-Allow-Methods", std::string(kAllowedMethods))
        .with_header("Access-Control-Allow-Headers", std::string(kAllowedHeaders))
        .with_header("Access-Control-Max-Age", "86400");
}

}  // namespace slatewise::backend
