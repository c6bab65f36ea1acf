#pragma once
// WebDriver support. Test builds (SLATEWISE_AUTOMATION) let WebKitWebDriver
// drive the shell; the shipped build links the version that does nothing.
#include "core/context.hpp"
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::linux_desktop {

// Lets a driver start sessions on `web_context`; each session gets the window
// of open_session_window(shell). `context` and `shell` outlive the web context.
void enable_automation(WebKitWebContext* web_context, const AppContext& context, gpointer shell);

// The backend's, linked into test builds only: opens the window of a new
// session on `shell` (the backend's shell state) and returns the web view the
// driver controls.
WebKitWebView* open_session_window(gpointer shell);

}  // namespace slatewise::linux_desktop
