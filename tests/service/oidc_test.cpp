#include <gtest/gtest.h>

#include "service/oidc/redirects.hpp"
#include "service/oidc/sealed_secret.hpp"

using namespace slatewise::backend;

namespace {

// Only loopback on any port by default; an administrator's prefix adds exactly what it names.
TEST(Redirects, AllowList) {
    const std::vector<std::string> listed = {"https://app.school.example/signed-in"};
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:45678/signed-in?state=x", true},
        {"http://[::1]:1/", true},
        {"http://127.0.0.1/signed-in", false},            // no port: not where the app listens
        {"http://127.0.0.1:80@evil.example/", false},     // a user part naming another host
        {"http://127.0.0.1:8080/x@evil.example", false},  // the same, smuggled in the path
        {"http://127.0.0.1.evil.example:8080/", false},   // a name that starts like loopback
        {"https://127.0.0.1:8080/", false},               // the app's listener speaks http
        {"http://localhost:8080/", false},                // a name, which the network may resolve elsewhere
        {"http://127.0.0.1:8080/#fragment", false},
        {"http://127.0.0.1:08080/", false},
        {"https://app.school.example/signed-in?x=1", true},
        {"https://app.school.example.evil.example/", false},
        {"https://evil.example/signed-in", false},
        {"javascript:alert(1)//127.0.0.1:1/", false},
    };
    for (const auto& [address, allowed] : cases) EXPECT_EQ(redirect_allowed(address, listed), allowed) << address;
    EXPECT_FALSE(redirect_allowed("http://127.0.0.1:1/" + std::string(kMaxRedirectBytes, 'a'), listed));

    EXPECT_EQ(redirect_prefix_problem("https://app.school.example/"), "");
    EXPECT_NE(redirect_prefix_problem("https://app.school.example"), "");  // would match app.school.example.evil
    EXPECT_NE(redirect_prefix_problem("ftp://app.school.example/"), "");
}

TEST(Redirects, QueryAppendedKeepsTheAppsOwn) {
    EXPECT_EQ(with_query("http://127.0.0.1:5/cb?state=a b", {{"code", "x&y=z"}}),
              "http://127.0.0.1:5/cb?state=a b&code=x%26y%3Dz");
    EXPECT_EQ(with_query("http://127.0.0.1:5/cb", {{"error", "access_denied"}, {"error_description", "No, sorry."}}),
              "http://127.0.0.1:5/cb?error=access_denied&error_description=No%2C%20sorry.");
}

TEST(SealedSecret, OpensOnlyWithItsSigningSecret) {
    const std::string sealed = seal_secret("client-secret", "signing secret one");
    EXPECT_EQ(sealed.find("client-secret"), std::string::npos);
    EXPECT_EQ(open_secret(sealed, "signing secret one"), "client-secret");
    EXPECT_EQ(open_secret(sealed, "signing secret two"), std::nullopt);
    std::string altered = sealed;
    altered[13] ^= 1;
    EXPECT_EQ(open_secret(altered, "signing secret one"), std::nullopt);
    EXPECT_NE(seal_secret("client-secret", "signing secret one"), sealed);  // a fresh nonce each time
}

}  // namespace
