#pragma once
// The test certificate authority. Test builds (SLATEWISE_AUTOMATION) trust,
// besides the system's, the authority in the file SLATEWISE_TEST_CA_FILE
// names, for the service of the settings file; the shipped build links the
// version that does nothing.
#include "core/context.hpp"
#include "platform/linux/web_engine.hpp"

namespace slatewise::linux_desktop {

// WebKitGTK offers no way to add an authority to what its network process
// trusts, only to allow one certificate for a host: the service's
// certificate is fetched once and allowed when it verifies against the
// authority for the service's host name, and left refused otherwise. Call
// after enable_automation, so driven views' website data gets it too.
void trust_test_authority(const WebEngine& engine, const AppContext& context);

}  // namespace slatewise::linux_desktop
