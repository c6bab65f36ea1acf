/*
 * Leaves the engine's trust as it is: both arguments are ignored.
 */
#include "platform/linux/test_authority.hpp"

namespace slatewise::linux_desktop {

void trust_test_authority(const WebEngine&, const AppContext&) {}

}  // namespace slatewise::linux_desktop
