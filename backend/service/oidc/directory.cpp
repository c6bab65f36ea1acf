/*
 * Fetches what identity providers publish and caches it per issuer. A sign-in asks for the
 * endpoints first and passes them to keys(), which reads the key set from their jwks_uri. The
 * mutex guards the map alone and is released during a fetch, so a slow provider does not block the
 * others; two threads may therefore fetch the same document, and the later one to store it wins.
 */
#include "service/oidc/directory.hpp"

namespace slatewise::backend {
namespace {

constexpr std::chrono::hours kDiscoveryLifetime{1};
constexpr std::chrono::seconds kKeyRefetchSeconds{10};

Result<nlohmann::json, std::string> fetch_json(const HttpsClient& client, const std::string& url) {
    auto answer = client.get(url);
    if (!answer.ok()) return answer.error();
    if (answer.value().status != 200) return url + " answered status " + std::to_string(answer.value().status);
    // Parsing without exceptions gives a discarded value for bad JSON, which is no object either,
    // so one test covers both.
    auto document = nlohmann::json::parse(answer.value().body, nullptr, false);
    if (!document.is_object()) return url + " did not answer a JSON object";
    return document;
}

// A plain http address reads as empty, just like a missing one, and endpoints() refuses both.
std::string https_member(const nlohmann::json& document, const char* name) {
    auto it = document.find(name);
    if (it == document.end() || !it->is_string()) return {};
    std::string value = it->get<std::string>();
    return value.starts_with("https://") ? value : std::string();
}

}  // namespace

Result<ProviderEndpoints, std::string> ProviderDirectory::endpoints(const std::string& issuer) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(issuer);
        if (it != entries_.end() && now - it->second.fetched < kDiscoveryLifetime) return it->second.endpoints;
    }
    std::string base = issuer;
    // Avoids a double slash in the URL; the issuer itself stays as given for the comparison below.
    if (base.ends_with('/')) base.pop_back();
    auto document = fetch_json(client_, base + "/.well-known/openid-configuration");
    if (!document.ok()) return document.error();
    const auto& found = document.value();
    ProviderEndpoints endpoints{found.value("issuer", std::string()), https_member(found, "authorization_endpoint"),
                                https_member(found, "token_endpoint"), https_member(found, "jwks_uri")};
    // OpenID Connect Discovery 4.3: the document must name the very issuer it was fetched for.
    if (endpoints.issuer != issuer) return "the discovery document of " + issuer + " names another issuer";
    if (endpoints.authorization_endpoint.empty() || endpoints.token_endpoint.empty() || endpoints.jwks_uri.empty())
        return "the discovery document of " + issuer + " lacks an https endpoint";
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[issuer];
    // Keys from a former address are dropped, so the next keys() call fetches even without
    // `refresh`.
    if (entry.endpoints.jwks_uri != endpoints.jwks_uri) entry.keys = nlohmann::json();
    entry.endpoints = endpoints;
    entry.fetched = now;
    return endpoints;
}

Result<nlohmann::json, std::string> ProviderDirectory::keys(const ProviderEndpoints& provider, bool refresh) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        Entry& entry = entries_[provider.issuer];
        const bool cached = entry.keys.is_object();
        // Four seconds after a fetch, a refresh still gets the cached set; from ten seconds on it
        // fetches anew.
        if (cached && (!refresh || now - entry.keys_fetched < kKeyRefetchSeconds)) return entry.keys;
    }
    auto keys = fetch_json(client_, provider.jwks_uri);
    if (!keys.ok()) return keys.error();
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[provider.issuer];
    entry.keys = keys.value();
    entry.keys_fetched = now;
    return entry.keys;
}

}  // namespace slatewise::backend
