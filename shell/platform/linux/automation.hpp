#pragma once
// WebDriver support. Test builds (SLATEWISE_AUTOMATION) let WebKitWebDriver
// drive the shell; the shipped build links the version that does nothing.
#include "core/context.hpp"
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::linux_desktop {

// Lets a driver start sessions on `web_context`; each session gets the window
// of open_session_window(shell). `context` and `shell` outlive the web context.
void enable_automation(WebKitWebContext* web_context, const AppContext& context, gpointer shell);

// Linked into test builds only: opens the window of a new session on `shell`
// (the Shell of shell_state.hpp) and returns the web view the driver controls.
WebKitWebView* open_session_window(gpointer shell);

// The backend's, test builds only: lets X11 tools tell the session's window
// from "main", which sits at the same place.
void mark_session_window(GtkWindow* window);

}  // namespace slatewise::linux_desktop
