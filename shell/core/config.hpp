/*
 * Plain value types that together describe the application to run, gathered in one AppConfig.
 * build_context fills them and hands them on inside AppContext. The defaults here are mostly zero,
 * false or unset rather than usable settings, so a field the builder skips keeps its default; a
 * window left untouched would be 0 by 0 and not visible.
 */
#pragma once
// The configuration record: what application the shell runs. Filled once by
// the context builder from compiled-in constants and read-only afterwards.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/absolute_url.hpp"

namespace slatewise {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
};

// A page path below the local origin, or an absolute address.
struct PagePath {
    // A default WindowAddress holds a PagePath with this string empty, because PagePath is the
    // variant's first alternative.
    std::string path;
};
using WindowAddress = std::variant<PagePath, AbsoluteUrl>;

struct Size {
    double width = 0;
    double height = 0;
};
struct Position {
    double x = 0;
    double y = 0;
};
// Eight bits per channel. The default is all zeros, alpha included, so "no colour chosen" is
// expressed by an empty optional instead.
struct Colour {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

// Keep the window within the screen: on/off, or with margins.
using KeepWithinScreen = std::variant<bool, Size>;

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { platform_default, fluent_overlay };

// Each optional separates "not set" from a real value: an empty theme is neither light nor dark,
// and an empty devtools is neither on nor off.
struct WindowConfig {
    std::string label;
    bool create = false;
    WindowAddress address;
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = false;
    bool center = false;
    // Unset coordinates differ from 0, which is a real position.
    std::optional<double> x, y;
    double width = 0, height = 0;
    // Each limit is separate, so a window may have a minimum width and no maximum.
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<KeepWithinScreen> keep_within_screen;
    bool resizable = false;
    bool maximizable = false;
    bool minimizable = false;
    bool closable = false;
    std::string title;
    bool fullscreen = false;
    bool focus = false;
    bool focusable = false;
    bool transparent = false;
    bool maximized = false;
    bool visible = false;
    bool decorations = false;
    bool always_below = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    std::optional<std::string> window_class_name;
    std::optional<Theme> theme;
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    std::optional<Position> window_button_position;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    bool shadow = false;
    std::optional<std::vector<std::string>> window_effects;
    bool private_browsing = false;
    std::optional<std::string> parent;
    std::optional<AbsoluteUrl> proxy_url;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    std::optional<bool> devtools;
    std::optional<Colour> background_colour;
    std::optional<BackgroundThrottling> background_throttling;
    bool javascript_disabled = false;
    bool allow_link_preview = false;
    bool disable_input_accessory_view = false;
    std::optional<std::string> data_directory;
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::platform_default;
    std::optional<std::string> activity_name, created_by_activity_name, requested_by_scene_identifier;
    bool form_autofill = false;
};

enum class CommandPattern { plain };

// The builder fills this by position, so the order of the members matters.
struct AssetProtocol {
    bool enabled = false;
    std::vector<std::string> scope;
};

struct SecurityConfig {
    std::optional<std::string> content_security_policy;
    std::optional<std::string> dev_content_security_policy;
    bool freeze_prototype = false;
    bool disable_policy_changes = false;
    AssetProtocol asset_protocol;
    CommandPattern pattern = CommandPattern::plain;
    std::vector<std::string> capabilities;
    // A list of pairs rather than a map, so order is kept and a name may appear twice.
    std::vector<std::pair<std::string, std::string>> extra_headers;
};

// Four bools that the builder sets by position: reordering them or inserting one changes their
// meaning without a compile error.
struct AppFlags {
    bool tray_icon = false;
    bool private_platform_interfaces = false;
    bool global_script_interface = false;
    bool separate_toolkit_identity = false;
};

struct BuildConfig {
    AbsoluteUrl dev_url;
    std::string page_folder;
    std::optional<std::string> before_dev_command, before_build_command, before_bundle_command;
    std::optional<std::string> runner;
    // Unset and an empty list are different values here.
    std::optional<std::vector<std::string>> features;
    std::optional<std::vector<std::string>> watched_folders;
};

struct PackagingConfig {
    std::vector<std::string> icons;
};

struct AppConfig {
    Identity identity;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    AppFlags flags;
    BuildConfig build;
    PackagingConfig packaging;
    // Names are unique, and iteration goes in name order.
    std::map<std::string, std::string> plugins;  // plug-in name -> its settings
};

}  // namespace slatewise
