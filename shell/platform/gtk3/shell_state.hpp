#pragma once
// What the GTK shell keeps for the life of the process.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <list>
#include <memory>
#include <string>

#include "core/app_shell.hpp"
#include "core/context.hpp"
#include "core/local_origin.hpp"
#include "platform/gtk3/menu_bar.hpp"
#include "platform/linux/bridge.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace slatewise::gtk3 {

struct ShellWindow {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

struct Shell {
    Shell(AppContext context, AppBuilder builder) : context(std::move(context)), builder(std::move(builder)) {}
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    AppContext context;
    AppBuilder builder;
    std::string origin{kLocalOrigin};                         // origin text of the local origin
    linux_desktop::GObjectPtr<WebKitWebContext> web_context;  // shared by every web view
    linux_desktop::GObjectPtr<GdkPixbuf> default_icon;
    std::list<ShellWindow> windows;                        // open windows; stable addresses
    std::unique_ptr<linux_desktop::CommandBridge> bridge;  // page commands and their check
    std::unique_ptr<MenuBar> menu;                         // the standard menu of every window
};

}  // namespace slatewise::gtk3
