#pragma once

namespace slatewise::linux_desktop {

// Test builds (SLATEWISE_AUTOMATION) give pages WebKit's mock microphone and
// camera, so capture can be tested on a machine without devices (Xvfb). The
// shipped build links the version that returns false.
bool mock_capture_devices();

}  // namespace slatewise::linux_desktop
