#pragma once
// What the GTK 4 shell keeps for the life of the process.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <list>
#include <memory>
#include <string>

#include "core/app_shell.hpp"
#include "core/context.hpp"
#include "core/local_origin.hpp"
#include "platform/gtk4/menu_bar.hpp"
#include "platform/linux/bridge.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace slatewise::gtk4 {

struct ShellWindow {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
};

struct Shell {
    Shell(AppContext context, AppBuilder builder, GMainLoop* loop)
        : context(std::move(context)), builder(std::move(builder)), loop(loop) {}
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    AppContext context;
    AppBuilder builder;
    std::string origin{kLocalOrigin};                                 // origin text of the local origin
    GMainLoop* loop;                                                  // runs until the last window is gone
    linux_desktop::GObjectPtr<WebKitWebContext> web_context;          // shared by every web view
    linux_desktop::GObjectPtr<WebKitNetworkSession> network_session;  // persistent website data
    linux_desktop::GObjectPtr<GdkTexture> default_icon;
    std::list<ShellWindow> windows;                        // open windows; stable addresses
    std::unique_ptr<linux_desktop::CommandBridge> bridge;  // page commands and their check
    std::unique_ptr<MenuBar> menu;                         // the standard menu of every window
};

}  // namespace slatewise::gtk4
