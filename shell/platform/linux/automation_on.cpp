// WebDriver support for test builds: the driver's sessions announce the
// application and get their windows from the backend.
#include "platform/linux/automation.hpp"

namespace slatewise::linux_desktop {
namespace {

// What the sessions of one web context need; freed with the signal handler.
struct SessionSource {
    const AppContext& context;
    gpointer shell;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer shell) { return open_session_window(shell); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const auto& source = *static_cast<const SessionSource*>(data);
    const SemVer& version = source.context.package.version;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, source.context.package.name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                        static_cast<guint64>(version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), source.shell);
}

}  // namespace

void enable_automation(WebKitWebContext* web_context, const AppContext& context, gpointer shell) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect_data(
        web_context, "automation-started", G_CALLBACK(on_automation_started), new SessionSource{context, shell},
        [](gpointer data, GClosure*) { delete static_cast<SessionSource*>(data); }, GConnectFlags{});
}

}  // namespace slatewise::linux_desktop
