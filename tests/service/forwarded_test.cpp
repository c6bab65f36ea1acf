// Who sent a request: the forwarded address only from a trusted proxy, and never one a client wrote
// itself; and the settings that name the listening address and the proxies.
#include <gtest/gtest.h>

#include <map>

#include "service/config/settings.hpp"
#include "service/http/forwarded.hpp"

using namespace slatewise::backend;

namespace {

// Each value becomes a header line of its own, so two values test a repeated header, while a comma
// inside one value tests a list.
HttpRequest with_forwarded(std::vector<std::string> values) {
    HttpRequest head;
    head.headers.emplace_back("host", "127.0.0.1");
    for (auto& value : values) head.headers.emplace_back("x-forwarded-for", std::move(value));
    return head;
}

TEST(ForwardedClient, BelievedOnlyFromTrustedProxies) {
    const TrustedProxies trusted = TrustedProxies::parse({"127.0.0.1", "10.1.0.0/16", "fd00::/64"});
    const struct {
        const char* peer;
        std::vector<std::string> forwarded;
        const char* client;
    } cases[] = {
        // No proxy trusted for this peer: the header is the client's own words.
        {"192.0.2.9", {"198.51.100.7"}, "192.0.2.9"},
        {"10.2.0.1", {"198.51.100.7"}, "10.2.0.1"},
        // The proxy appends its peer: what the client wrote before that is ignored.
        {"127.0.0.1", {"198.51.100.7"}, "198.51.100.7"},
        {"127.0.0.1", {"6.6.6.6, 198.51.100.7"}, "198.51.100.7"},
        {"127.0.0.1", {"6.6.6.6", "198.51.100.7"}, "198.51.100.7"},
        // A chain of trusted proxies is walked past.
        {"127.0.0.1", {"6.6.6.6, 198.51.100.7, 10.1.4.4"}, "198.51.100.7"},
        {"::ffff:127.0.0.1", {"198.51.100.7"}, "198.51.100.7"},
        {"fd00::1", {" 2001:db8::5 "}, "2001:db8::5"},
        // Nothing usable forwarded: the nearest hop is the client.
        {"127.0.0.1", {}, "127.0.0.1"},
        {"127.0.0.1", {"not-an-address"}, "127.0.0.1"},
        {"127.0.0.1", {"198.51.100.7, unknown"}, "127.0.0.1"},
        {"127.0.0.1", {"10.1.9.9"}, "10.1.9.9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client_address(c.peer, with_forwarded(c.forwarded), trusted), c.client)
            << c.peer << " forwarding " << testing::PrintToString(c.forwarded);
    }
    // With no proxy named, nobody's header counts.
    EXPECT_EQ(client_address("127.0.0.1", with_forwarded({"198.51.100.7"}), TrustedProxies::parse({})), "127.0.0.1");
}

TEST(ForwardedClient, NetworksMatchByPrefix) {
    const TrustedProxies trusted = TrustedProxies::parse({"10.1.0.0/16", "192.0.2.128/25", "::1"});
    // The last address is IPv4 mapped into IPv6, which must match the plain IPv4 network.
    for (const char* inside : {"10.1.0.0", "10.1.255.255", "192.0.2.200", "::1", "::ffff:10.1.2.3"})
        EXPECT_TRUE(trusted.contains(boost::asio::ip::make_address(inside))) << inside;
    for (const char* outside : {"10.2.0.0", "10.0.255.255", "192.0.2.127", "::2", "127.0.0.1"})
        EXPECT_FALSE(trusted.contains(boost::asio::ip::make_address(outside))) << outside;
    // Refused are host names, prefixes longer than the address (32 bits for IPv4, 128 for IPv6),
    // and an empty or non-numeric prefix or entry.
    for (const char* bad : {"proxy.school.example", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", ""})
        EXPECT_THROW(TrustedProxies::parse({bad}), std::invalid_argument) << bad;
}

// Stands in for the process environment with nothing set, so variables on the test machine cannot
// change the result.
std::optional<std::string> no_environment(const std::string&) { return std::nullopt; }

TEST(Settings, ListenAndTrustedProxies) {
    Settings defaults = parse_settings({"serve", "--data-dir", "/d"}, no_environment);
    EXPECT_EQ(defaults.listen.address, "127.0.0.1");
    EXPECT_TRUE(defaults.trusted_proxies.empty());

    // A repeated --trusted-proxy adds to the list, in the order given.
    Settings given = parse_settings({"serve", "--data-dir", "/d", "--listen", "::", "--trusted-proxy", "127.0.0.1",
                                     "--trusted-proxy", "10.0.0.0/8"},
                                    no_environment);
    EXPECT_EQ(given.listen.address, "::");
    EXPECT_EQ(given.trusted_proxies, (std::vector<std::string>{"127.0.0.1", "10.0.0.0/8"}));

    // A variable can be set only once, so it carries the whole list, split at commas with the
    // spaces dropped.
    const std::map<std::string, std::string> values = {{"SLATEWISE_BACKEND_LISTEN", "10.0.0.5"},
                                                       {"SLATEWISE_BACKEND_TRUSTED_PROXIES", "10.0.0.1, 10.0.0.2"}};
    Settings from_env = parse_settings({"serve", "--data-dir", "/d"}, [&](const std::string& name) {
        auto it = values.find(name);
        // The explicit optional is needed because nullopt and a plain string share no common type
        // for the conditional.
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    EXPECT_EQ(from_env.listen.address, "10.0.0.5");
    EXPECT_EQ(from_env.trusted_proxies, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));

    // Bad values surface as UsageError while parsing, before anything listens. An address with a
    // port is refused too, and the last case ends before the option's value.
    for (std::vector<std::string> bad :
         std::vector<std::vector<std::string>>{{"serve", "--data-dir", "/d", "--listen", "school.example"},
                                               {"serve", "--data-dir", "/d", "--listen", "127.0.0.1:80"},
                                               {"serve", "--data-dir", "/d", "--trusted-proxy", "nginx"},
                                               {"serve", "--data-dir", "/d", "--trusted-proxy"}})
        EXPECT_THROW(parse_settings(bad, no_environment), UsageError) << bad.back();
}

}  // namespace
