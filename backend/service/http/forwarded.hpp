#pragma once
// Who sent a request. Behind a reverse proxy every connection comes from the proxy; the address
// it forwards (X-Forwarded-For) is believed only from proxies named as trusted, so a client
// cannot choose the address its throttles count against.
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "service/http/types.hpp"

namespace slatewise::backend {

class TrustedProxies {
public:
    // Each entry an address or a network (10.0.0.0/24, fd00::/64); throws std::invalid_argument.
    static TrustedProxies parse(const std::vector<std::string>& entries);

    bool contains(const boost::asio::ip::address& address) const;
    bool empty() const { return networks_.empty(); }

private:
    struct Network {
        boost::asio::ip::address base;
        unsigned prefix;
    };
    std::vector<Network> networks_;
};

// The peer, or, when the peer is trusted, the nearest address in X-Forwarded-For (every such
// header, read from the right) that is not itself a trusted proxy.
std::string client_address(const std::string& peer, const HttpRequest& head, const TrustedProxies& trusted);

}  // namespace slatewise::backend
