/*
 * Returns false unconditionally, so callers are never told to use mocks.
 */
#include "platform/linux/mock_capture.hpp"

namespace slatewise::linux_desktop {
bool mock_capture_devices() { return false; }
}  // namespace slatewise::linux_desktop
