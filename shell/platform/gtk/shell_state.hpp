#pragma once
// What the GTK shell keeps for the life of the process.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <list>
#include <memory>
#include <string>

#include "app_shell.hpp"
#include "bridge.hpp"
#include "context.hpp"
#include "menu_bar.hpp"

namespace slatewise::gtk {

struct ShellWindow {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

struct Shell {
    AppContext context;
    AppBuilder builder;
    std::string origin;                       // origin text of the local origin
    WebKitWebContext* web_context = nullptr;  // shared by every web view
    GdkPixbuf* default_icon = nullptr;
    bool local_scheme_registered = false;
    std::list<ShellWindow> windows;           // open windows; stable addresses
    std::unique_ptr<CommandBridge> bridge;    // page commands and their check
    std::unique_ptr<MenuBar> menu;            // the standard menu of every window
};

}  // namespace slatewise::gtk
