/*
 * Fills one AppContext from literals and the two texts it is given, then returns it by value. Many
 * fields are assigned even where the value equals the default, so the configuration can be read
 * here in one place. The version text is used twice, raw in the identity and parsed in the
 * package, which keeps the two in step. The backend member is not assigned here and leaves the
 * function empty.
 */
#include "core/context.hpp"

#include "core/default_icon.hpp"

namespace slatewise {

// The returned context keeps the address of pages, so that table must outlive it. A parse failure
// leaves by exception, and the partly filled context is discarded.
AppContext build_context(const PageStoreTable& pages, const CompiledTexts& texts) {
    AppContext context;
    AppConfig& config = context.config;

    // Identity
    config.identity.product_name = "Slatewise";
    // The view is copied into an owned string, so the identity does not depend on the storage
    // behind texts.
    config.identity.version = std::string(texts.version);
    config.identity.identifier = "com.slatewise.desktop";
    config.identity.main_binary_name = std::nullopt;

    // The one window, "main"
    WindowConfig window;
    window.label = "main";
    window.create = true;
    window.address = PagePath{"index.html"};
    window.user_agent = std::nullopt;
    window.drag_drop_enabled = true;
    window.center = false;
    // With no position and center off, the configuration asks for no particular place on the
    // screen.
    window.x = window.y = std::nullopt;
    window.width = 800.0;
    window.height = 600.0;
    window.min_width = window.min_height = window.max_width = window.max_height = std::nullopt;
    window.keep_within_screen = std::nullopt;
    window.resizable = true;
    window.maximizable = true;
    window.minimizable = true;
    window.closable = true;
    window.title = "Slatewise";
    window.fullscreen = false;
    window.focus = true;
    window.focusable = true;
    window.transparent = false;
    window.maximized = false;
    window.visible = true;
    window.decorations = true;
    window.always_below = false;
    window.always_on_top = false;
    window.visible_on_all_workspaces = false;
    window.content_protected = false;
    window.skip_taskbar = false;
    window.window_class_name = std::nullopt;
    window.theme = std::nullopt;
    window.title_bar_style = TitleBarStyle::visible;
    window.window_button_position = std::nullopt;
    window.hidden_title = false;
    window.accept_first_mouse = false;
    window.tabbing_identifier = std::nullopt;
    window.additional_browser_args = std::nullopt;
    window.shadow = true;
    window.window_effects = std::nullopt;
    window.private_browsing = false;
    window.parent = std::nullopt;
    window.proxy_url = std::nullopt;
    window.zoom_hotkeys_enabled = false;
    window.browser_extensions_enabled = false;
    window.use_https_scheme = false;
    window.devtools = std::nullopt;
    window.background_colour = std::nullopt;
    window.background_throttling = std::nullopt;
    window.javascript_disabled = false;
    window.allow_link_preview = true;
    window.disable_input_accessory_view = false;
    window.data_directory = std::nullopt;
    window.data_store_identifier = std::nullopt;
    window.scroll_bar_style = ScrollBarStyle::platform_default;
    window.activity_name = window.created_by_activity_name = window.requested_by_scene_identifier = std::nullopt;
    window.form_autofill = true;
    // The list gets a copy, so changes to window after this line would have no effect.
    config.windows = {window};

    // Security, application flags, build settings
    config.security.content_security_policy = std::nullopt;
    config.security.dev_content_security_policy = std::nullopt;
    config.security.freeze_prototype = false;
    config.security.disable_policy_changes = false;
    config.security.asset_protocol = AssetProtocol{false, {}};
    config.security.pattern = CommandPattern::plain;
    config.security.capabilities = {};
    config.security.extra_headers = {};
    // In order: tray icon, private platform interfaces, global script interface, separate toolkit
    // identity.
    config.flags = AppFlags{false, false, false, false};
    // Parsed before the version below, so if both texts are malformed, this one's exception is the
    // one that gets out.
    config.build.dev_url = parse_absolute_url(texts.dev_url);
    config.build.page_folder = "../dist";

    // Packaging and plug-ins
    config.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                              "icons/icon.ico"};
    config.plugins = {};

    // Package description
    context.package.name = "Slatewise";
    context.package.version = parse_semver(texts.version);
    context.package.authors = "you";
    context.package.description = "A Slatewise App";
    context.package.package_name = "app";

    // Permission set of the window "main"
    context.permissions = build_grant();

    // Assembly
    context.assets = AssetRecord{&pages, {}, {}};
    // The icon points at the static pixel array without copying it; width and height are both 32,
    // matching the array's 32 x 32 x 4 bytes.
    context.default_icon = Icon{kDefaultIconRgba, kDefaultIconSize, kDefaultIconSize};
    context.app_icon = std::nullopt;
    context.global_script = std::nullopt;
    // Holds the same value as config.security.pattern; change both together.
    context.pattern = CommandPattern::plain;
    return context;
}

}  // namespace slatewise
