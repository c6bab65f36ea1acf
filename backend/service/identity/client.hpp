#pragma once
// Which client a request comes from, for the limits kept per client (sign-ups, failed sign-ins,
// the database workers' share). Every loopback address is one client: the whole of 127.0.0.0/8
// (and ::1) reaches this machine's service, so counting each address apart would let one program
// multiply its allowance by choosing its source address. A trusted proxy's forwarded address
// would be looked up before this, from the same peer address.
#include <string>
#include <string_view>

namespace slatewise::backend {

std::string client_identity(std::string_view peer_address);

}  // namespace slatewise::backend
