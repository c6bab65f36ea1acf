/*
 * Decides which address a request counts as coming from and parses the list of proxies whose word
 * is taken for it. Configuration entries become base addresses with prefix lengths, and a lookup
 * compares an address bit by bit with each of them. The connection calls the resolver once a head
 * is parsed, before the handlers screen it, so both screening and answering see the resolved
 * client.
 */
#include "service/http/forwarded.hpp"

#include <stdexcept>

namespace slatewise::backend {
namespace {

namespace ip = boost::asio::ip;

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An IPv4 peer seen on an IPv6 socket counts as the IPv4 address.
ip::address plain(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

// Addresses of different families never match, so callers unwrap IPv4-mapped ones first. A prefix
// of 0 compares no bits and matches the whole family.
bool same_prefix(const ip::address& a, const ip::address& b, unsigned prefix) {
    if (a.is_v4() != b.is_v4()) return false;
    const auto bytes = [](const ip::address& x) {
        if (x.is_v4()) {
            const auto v4 = x.to_v4().to_bytes();
            return std::vector<unsigned char>(v4.begin(), v4.end());
        }
        const auto v6 = x.to_v6().to_bytes();
        return std::vector<unsigned char>(v6.begin(), v6.end());
    };
    const auto left = bytes(a);
    const auto right = bytes(b);
    for (unsigned bit = 0; bit < prefix; ++bit) {
        // Bits count from the most significant: bit 19 is byte 2 under mask 0x10.
        const unsigned mask = 0x80u >> (bit % 8);
        if ((left[bit / 8] & mask) != (right[bit / 8] & mask)) return false;
    }
    return true;
}

}  // namespace

TrustedProxies TrustedProxies::parse(const std::vector<std::string>& entries) {
    TrustedProxies trusted;
    for (const std::string& entry : entries) {
        // Without a slash, substr takes the whole entry and the prefix stays at full width, which
        // matches a single address.
        const auto slash = entry.find('/');
        boost::system::error_code ec;
        const ip::address base = ip::make_address(entry.substr(0, slash), ec);
        if (ec) throw std::invalid_argument("'" + entry + "' is not an address or a network such as 10.0.0.0/24");
        const unsigned width = base.is_v4() ? 32 : 128;
        unsigned prefix = width;
        if (slash != std::string::npos) {
            const std::string bits = entry.substr(slash + 1);
            // Order matters: only one to three digits reach stoul, so it cannot throw here. An
            // IPv4 entry ending in /33 is refused.
            if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(bits) > width)
                throw std::invalid_argument("'" + entry + "' has an invalid prefix length");
            prefix = static_cast<unsigned>(std::stoul(bits));
        }
        trusted.networks_.push_back({plain(base), prefix});
    }
    return trusted;
}

bool TrustedProxies::contains(const ip::address& address) const {
    const ip::address seen = plain(address);
    for (const Network& network : networks_)
        if (same_prefix(seen, network.base, network.prefix)) return true;
    return false;
}

std::string client_address(const std::string& peer, const HttpRequest& head, const TrustedProxies& trusted) {
    boost::system::error_code ec;
    ip::address hop = ip::make_address(peer, ec);
    if (ec || !trusted.contains(hop)) return peer;
    // Hops in the order they were added: the client first, each proxy's peer after it.
    std::vector<std::string_view> hops;
    for (const auto& [name, value] : head.headers) {
        // Names were lowercased when the head was parsed, so an exact comparison is enough.
        if (name != "x-forwarded-for") continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            hops.push_back(trim(rest.substr(0, comma)));
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
    }
    // With hops X, Y, P and only P trusted, the walk passes P, stops at Y and never looks at X. If
    // every hop is trusted, the leftmost one is the result.
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
        const ip::address next = ip::make_address(std::string(*it), ec);
        // What a trusted proxy wrote cannot be garbage; anything before garbage is the client's own.
        if (ec) break;
        hop = next;
        if (!trusted.contains(hop)) break;
    }
    return plain(hop).to_string();
}

}  // namespace slatewise::backend
