/*
 * Hands an address to the browser, or to a test command when one is set. The address check comes
 * first and so covers both routes. Failures come back as an Error whose text joins a short context
 * with GLib's message.
 */
#include "platform/linux/system_browser.hpp"

#include <gio/gio.h>

#include <vector>

#include "core/sign_in/browser_address.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/test_browser.hpp"

namespace slatewise::linux_desktop {
namespace {

// Takes ownership of the error: its message is copied before it is freed.
Error taken(GError* error, const std::string& what) {
    Error out{what + ": " + error->message};
    g_error_free(error);
    return out;
}

Result<void> run_test_browser(const char* command, const std::string& address) {
    gint argc = 0;
    gchar** argv = nullptr;
    GError* error = nullptr;
    if (!g_shell_parse_argv(command, &argc, &argv, &error)) return taken(error, "SLATEWISE_TEST_BROWSER");
    // The pointers still belong to argv and address, so argv is freed only after the spawn. A
    // two-word command gives four entries: both words, the address and the closing null.
    std::vector<gchar*> args(argv, argv + argc);
    args.push_back(const_cast<gchar*>(address.c_str()));
    args.push_back(nullptr);
    const bool started =
        g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
    g_strfreev(argv);
    if (!started) return taken(error, "cannot start the test browser");
    return {};
}

}  // namespace

Result<void> open_in_browser(const std::string& address) {
    if (!may_open_in_browser(address))
        return Error{"Only https addresses, or http ones on this computer, are opened in the browser."};
    if (const char* command = test_browser_command()) return run_test_browser(command, address);
    GError* error = nullptr;
    // Through the desktop portal when sandboxed, else the default handler of https.
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error))
        return taken(error, "cannot open the browser");
    return {};
}

}  // namespace slatewise::linux_desktop
