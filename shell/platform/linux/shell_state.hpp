#pragma once
// What the shell keeps for the life of the process, on either GTK.
#include <list>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "platform/linux/bridge.hpp"
#include "platform/linux/toolkit.hpp"
#include "platform/linux/web_engine.hpp"

namespace slatewise::linux_desktop {

struct ShellWindow {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
};

struct MainLoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

struct Shell {
    explicit Shell(Toolkit& toolkit) : toolkit(toolkit) {}
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    const AppContext* context = nullptr;  // from the backend's build; outlives the shell
    Toolkit& toolkit;
    std::unique_ptr<GMainLoop, MainLoopUnref> loop{g_main_loop_new(nullptr, FALSE)};  // until the last window goes
    WebEngine engine;                                                                 // shared by every web view
    std::list<ShellWindow> windows;                                                   // open windows; stable addresses
    std::unique_ptr<CommandBridge> bridge;                                            // page commands and their check
};

}  // namespace slatewise::linux_desktop
