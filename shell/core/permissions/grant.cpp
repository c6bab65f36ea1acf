/*
 * Turns a compact table of module names and blank-separated commands into "plugin:module|command"
 * keys, and those into the grant that access checks read. granted_command_keys expands and sorts
 * the table on first use and keeps the list for the life of the process; build_grant makes a fresh
 * grant from it on each call. A command missing from the table gets no entry, so resolve_access
 * finds nothing for it.
 */
#include "core/permissions/grant.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace slatewise {

namespace {

constexpr std::string_view kGrantedWindow = "main";

// A double or leading blank in commands would yield a key with an empty command name, so the
// separators must stay single.
struct ModuleCommands {
    std::string_view module;
    std::string_view commands;  // separated by single blanks
};

// Each module's default set, plus the web view's print and clear_cache (Sign Out) permissions and
// the sign-in through the system browser.
const std::array<ModuleCommands, 10> kGranted = {{
    {"app",
     "bundle_type identifier name register_listener remove_listener "
     "supports_multiple_windows version shell_version"},
    {"event", "emit emit_to listen unlisten"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend "
     "remove remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp "
     "set_as_window_menu set_as_windows_menu_for_nsapp set_checked set_enabled set_icon "
     "set_text text"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"resources", "close"},
    {"sign_in", "cancel listen open_browser wait"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template "
     "set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip "
     "set_visible"},
    {"webview", "clear_cache get_all_webviews internal_toggle_devtools print webview_position webview_size"},
    {"window",
     "activity_name available_monitors current_monitor cursor_position get_all_windows "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
     "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
     "is_minimizable is_minimized is_resizable is_visible monitor_from_point "
     "outer_position outer_size primary_monitor scale_factor scene_identifier theme title"},
}};

}  // namespace

const std::vector<std::string>& granted_command_keys() {
    // A function-local static is initialised once, even when several threads arrive together, so
    // callers can keep the reference.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const auto& module : kGranted)
            for (std::size_t at = 0; at < module.commands.size();) {
                // The last name has no blank after it: for "close", find gives npos, min turns
                // that into 5, and at becomes 6, which ends the loop.
                const std::size_t end = std::min(module.commands.find(' ', at), module.commands.size());
                out.push_back("plugin:" + std::string(module.module) + "|" +
                              std::string(module.commands.substr(at, end - at)));
                at = end + 1;
            }
        std::sort(out.begin(), out.end());
        return out;
    }();
    return keys;
}

// Entries keep the default local context and have no web view patterns, so the window label alone
// decides for a local page. The refused map stays empty and has_app_manifest stays false, which
// leaves local application commands outside the grant check.
Grant build_grant() {
    const GlobPattern window(kGrantedWindow);
    Grant grant;
    for (const std::string& key : granted_command_keys())
        grant.allowed[key].push_back(GrantedEntry{.context = {}, .windows = {window}, .webviews = {}, .scope = {}});
    return grant;
}

}  // namespace slatewise
