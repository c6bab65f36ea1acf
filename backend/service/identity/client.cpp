/*
 * Turns a peer address into a key for limits, folding IPv4, IPv6 and IPv4-mapped loopback into one
 * name.
 */
#include "service/identity/client.hpp"

namespace slatewise::backend {

std::string client_identity(std::string_view peer_address) {
    if (peer_address.starts_with("127.") || peer_address == "::1" || peer_address.starts_with("::ffff:127."))
        return "loopback";
    return std::string(peer_address);
}

}  // namespace slatewise::backend
