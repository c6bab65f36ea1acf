#include "platform/gtk4/start_environment.hpp"

#include <glib.h>

#include <string>

namespace slatewise::gtk4 {
namespace {

// GTK 4 draws windows with OpenGL by default. The page is painted by WebKit
// without GPU compositing (linux/web_view_parts.cpp), so GL would only copy
// one picture per frame, and without a GPU (software GL, as under Xvfb) its
// shaders are compiled at start-up: the window mapped after 22 s against 4 s
// with the cairo renderer on a loaded 2-core machine. A renderer the user
// chose wins.
void prefer_cairo_renderer() { g_setenv("GSK_RENDERER", "cairo", FALSE); }

// GTK 4.8 on X11 still sets up GL when the display opens, whatever the renderer, to choose the
// windows' visual: with the cairo renderer that is all it is used for, and it was the largest part
// of GTK 4's extra start-up (display open 19 against 156 ms, bench/startup_phases.mjs). Only with
// the cairo renderer, so a GL renderer the user chose keeps GL; their own GDK_DEBUG flags stay.
void skip_gl_for_cairo() {
    const char* renderer = g_getenv("GSK_RENDERER");
    if (!renderer || std::string(renderer) != "cairo") return;
    const char* flags = g_getenv("GDK_DEBUG");
    std::string with = flags && *flags ? std::string(flags) + ":gl-disable" : "gl-disable";
    g_setenv("GDK_DEBUG", with.c_str(), TRUE);
}

// The web views draw without GPU compositing (linux/web_view_parts.cpp); saying so before the
// first web context exists starts about 40 ms sooner, with no slow starts.
void disable_web_compositing() { g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE); }

}  // namespace

void set_start_environment() {
    prefer_cairo_renderer();
    skip_gl_for_cairo();
    disable_web_compositing();
}

}  // namespace slatewise::gtk4
