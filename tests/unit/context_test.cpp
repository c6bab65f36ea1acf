// The application context built from compiled-in constants, the parsers it
// relies on, and the context-builder thread.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "absolute_url.hpp"
#include "context.hpp"
#include "fatal.hpp"
#include "fixture_stores.hpp"
#include "named_thread.hpp"
#include "semver.hpp"
#include "start_url.hpp"

namespace slatewise {
namespace {

TEST(Context, IdentityPackageAndStore) {
    const AppContext context = build_context(generated::fixture_pages, compiled_texts());
    EXPECT_EQ(context.config.identity.product_name, "Slatewise");
    EXPECT_EQ(context.config.identity.version, "0.1.0");
    EXPECT_EQ(context.config.identity.identifier, "com.slatewise.desktop");
    EXPECT_FALSE(context.config.identity.main_binary_name);
    EXPECT_EQ(context.package.name, "Slatewise");
    EXPECT_EQ(context.package.version.major, 0u);
    EXPECT_EQ(context.package.version.minor, 1u);
    EXPECT_EQ(context.package.version.patch, 0u);
    EXPECT_EQ(context.package.version.to_string(), "0.1.0");
    EXPECT_EQ(context.package.authors, "you");
    EXPECT_EQ(context.package.package_name, "app");
    EXPECT_EQ(context.assets.store, &generated::fixture_pages);
    EXPECT_TRUE(context.assets.global_policy_hashes.empty());
    EXPECT_TRUE(context.assets.page_policy_hashes.empty());
    EXPECT_FALSE(context.app_icon);
    EXPECT_FALSE(context.global_script);
}

TEST(Context, TheOneWindow) {
    const AppContext context = build_context(generated::fixture_pages, compiled_texts());
    ASSERT_EQ(context.config.windows.size(), 1u);
    const WindowConfig& w = context.config.windows.front();
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    ASSERT_TRUE(std::holds_alternative<PagePath>(w.address));
    EXPECT_EQ(std::get<PagePath>(w.address).path, "index.html");
    EXPECT_EQ(w.title, "Slatewise");
    EXPECT_EQ(w.width, 800.0);
    EXPECT_EQ(w.height, 600.0);
    EXPECT_FALSE(w.x || w.y || w.min_width || w.min_height || w.max_width || w.max_height || w.keep_within_screen);
    // flags that are on
    for (bool on : {w.drag_drop_enabled, w.resizable, w.maximizable, w.minimizable, w.closable, w.focus, w.focusable,
                    w.visible, w.decorations, w.shadow, w.allow_link_preview, w.form_autofill})
        EXPECT_TRUE(on);
    // flags that are off
    for (bool off : {w.center, w.fullscreen, w.transparent, w.maximized, w.always_below, w.always_on_top,
                     w.visible_on_all_workspaces, w.content_protected, w.skip_taskbar, w.hidden_title,
                     w.accept_first_mouse, w.private_browsing, w.zoom_hotkeys_enabled, w.browser_extensions_enabled,
                     w.use_https_scheme, w.javascript_disabled, w.disable_input_accessory_view})
        EXPECT_FALSE(off);
    // no developer tools, no own user agent, storage in the default place
    EXPECT_FALSE(w.devtools);
    EXPECT_FALSE(w.user_agent || w.proxy_url || w.parent || w.data_directory || w.data_store_identifier);
    EXPECT_FALSE(w.theme || w.background_colour || w.background_throttling || w.window_effects);
    EXPECT_EQ(w.title_bar_style, TitleBarStyle::visible);
    EXPECT_EQ(w.scroll_bar_style, ScrollBarStyle::platform_default);
    // opens the bare local origin, whatever the development address says
    EXPECT_EQ(start_url(w.address, "slatewise://localhost"), "slatewise://localhost");
}

TEST(Context, SecurityBuildAndPackaging) {
    const AppContext context = build_context(generated::fixture_pages, compiled_texts());
    const AppConfig& c = context.config;
    EXPECT_FALSE(c.security.content_security_policy || c.security.dev_content_security_policy);
    EXPECT_FALSE(c.security.freeze_prototype || c.security.disable_policy_changes || c.security.asset_protocol.enabled);
    EXPECT_TRUE(c.security.asset_protocol.scope.empty());
    EXPECT_TRUE(c.security.capabilities.empty());
    EXPECT_TRUE(c.security.extra_headers.empty());
    EXPECT_FALSE(c.flags.tray_icon || c.flags.private_platform_interfaces || c.flags.global_script_interface ||
                 c.flags.separate_toolkit_identity);
    EXPECT_EQ(c.build.dev_url.scheme, "https");
    EXPECT_FALSE(c.build.dev_url.host.empty());
    EXPECT_EQ(c.build.page_folder, "../dist");
    const std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                            "icons/icon.icns", "icons/icon.ico"};
    EXPECT_EQ(c.packaging.icons, icons);
    EXPECT_TRUE(c.plugins.empty());
}

TEST(Context, DefaultIconIs32By32AndOpaque) {
    const AppContext context = build_context(generated::fixture_pages, compiled_texts());
    const Icon& icon = context.default_icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    bool some_blue = false, some_white = false;
    for (std::size_t i = 0; i < 32 * 32; ++i) {
        const std::uint8_t* px = icon.rgba + 4 * i;
        EXPECT_EQ(px[3], 255) << "pixel " << i;
        some_white |= px[0] > 240 && px[1] > 240 && px[2] > 240;
        some_blue |= px[2] > px[0] + 60;
    }
    EXPECT_TRUE(some_blue && some_white);
}

TEST(Context, ACompiledTextThatDoesNotParseFailsTheBuild) {
    const struct {
        CompiledTexts texts;
        const char* message_part;
    } cases[] = {
        {{"0.1", "https://pages.example/"}, "0.1"},
        {{"0.1.0-", "https://pages.example/"}, "0.1.0-"},
        {{"v0.1.0", "https://pages.example/"}, "v0.1.0"},
        {{"0.1.0", "pages.example/app"}, "pages.example/app"},
        {{"0.1.0", "https:///app"}, "https:///app"},
        {{"0.1.0", ""}, "invalid address"},
    };
    for (const auto& c : cases) {
        try {
            build_context(generated::fixture_pages, c.texts);
            ADD_FAILURE() << c.texts.version << " / " << c.texts.dev_url << " built";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
}

TEST(Context, SemanticVersions) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"0.1.0", true},         {"1.2.3-alpha.1", true}, {"1.2.3+build.5", true}, {"1.2.3-rc.1+sha.1f", true},
        {"10.20.30", true},      {"1.2.3-0a", true},      {"0.1", false},          {"0.1.0.0", false},
        {"01.1.0", false},       {"0.1.0-01", false},     {"0.1.0-", false},       {"0.1.0+", false},
        {"0.1.0-a..b", false},   {"a.b.c", false},        {"", false},             {" 0.1.0", false},
        {"0.1.0-ä", false},      {"99999999999999999999.0.0", false},
    };
    for (const auto& c : cases) {
        bool parsed = true;
        try {
            EXPECT_EQ(parse_semver(c.text).to_string(), c.text);
        } catch (const std::invalid_argument&) {
            parsed = false;
        }
        EXPECT_EQ(parsed, c.valid) << '"' << c.text << '"';
    }
}

TEST(Context, AbsoluteAddresses) {
    const AbsoluteUrl url = parse_absolute_url("HTTPS://user@pages.example:8443/app/?q#f");
    EXPECT_EQ(url.scheme, "https");
    EXPECT_EQ(url.host, "pages.example");
    EXPECT_EQ(url.port, 8443);
    EXPECT_EQ(url.path_and_rest, "/app/?q#f");
    EXPECT_EQ(parse_absolute_url("http://[::1]:54321").host, "[::1]");
    for (const char* bad : {"", "index.html", "/index.html", "//host/x", "https:/host", "https://", "https://:80/",
                            "1http://host/", "https://host:99999/", "https://host:8x/", "https://ho st/"}) {
        EXPECT_THROW(parse_absolute_url(bad), std::invalid_argument) << bad;
    }
}

TEST(Context, StartAddresses) {
    EXPECT_EQ(start_url(PagePath{"index.html"}, "slatewise://localhost"), "slatewise://localhost");
    EXPECT_EQ(start_url(PagePath{"dashboard.html"}, "slatewise://localhost"), "slatewise://localhost/dashboard.html");
    EXPECT_EQ(start_url(parse_absolute_url("https://pages.example/a"), "slatewise://localhost"), "https://pages.example/a");
}

TEST(ContextThread, RunsNamedWithAnExact8MiBStack) {
    std::size_t stack_size = 0;
    char kernel_name[16] = {};
    std::string report_name;
    const int error = run_on_named_thread("generated app context creation", 8u * 1024 * 1024, [&] {
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_destroy(&attributes);
        pthread_getname_np(pthread_self(), kernel_name, sizeof kernel_name);
        report_name = current_thread_name();
    });
    EXPECT_EQ(error, 0);
    EXPECT_EQ(stack_size, 8u * 1024 * 1024);
    EXPECT_STREQ(kernel_name, "generated app c");
    EXPECT_EQ(report_name, "generated app context creation");
    EXPECT_EQ(current_thread_name(), "main");
}

TEST(ContextThread, AThreadThatCannotBeCreatedReportsTheSystemError) {
    // A stack below the system minimum is refused by pthread_attr_setstacksize.
    bool ran = false;
    EXPECT_EQ(run_on_named_thread("tiny", 1, [&] { ran = true; }), EINVAL);
    EXPECT_FALSE(ran);
}

TEST(ContextThread, FailureReportNamesTheThread) {
    ::testing::internal::CaptureStderr();
    run_on_named_thread("worker name", 1u << 20, [] { report_failure("it broke"); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "thread 'worker name' failed: it broke\n");
}

}  // namespace
}  // namespace slatewise
