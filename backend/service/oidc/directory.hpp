#pragma once
// What each provider publishes (its discovery document and its key set), fetched over TLS and
// cached. The keys are fetched again for a key id the cache does not know, at most once per
// kKeyRefetchSeconds, so that a stream of made-up key ids cannot make us hammer the provider.
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "service/oidc/https_client.hpp"
#include "service/result.hpp"

namespace slatewise::backend {

struct ProviderEndpoints {
    std::string issuer;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::string jwks_uri;
};

class ProviderDirectory {
public:
    explicit ProviderDirectory(HttpsClient client) : client_(std::move(client)) {}

    // The error is why, in words for the log.
    Result<ProviderEndpoints, std::string> endpoints(const std::string& issuer);
    // `refresh`: the cached set lacks a key the provider used.
    Result<nlohmann::json, std::string> keys(const ProviderEndpoints& provider, bool refresh);

    const HttpsClient& client() const { return client_; }

private:
    struct Entry {
        ProviderEndpoints endpoints;
        std::chrono::steady_clock::time_point fetched;
        nlohmann::json keys;
        std::chrono::steady_clock::time_point keys_fetched;
    };

    HttpsClient client_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace slatewise::backend
