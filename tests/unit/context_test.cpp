// The application context built from compiled-in constants, the parsers it
// relies on, and the context-builder thread.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "core/absolute_url.hpp"
#include "core/context.hpp"
#include "core/fatal.hpp"
#include "core/named_thread.hpp"
#include "core/semver.hpp"
#include "core/start_url.hpp"
#include "fixture_stores.hpp"

namespace slatewise {
namespace {

TEST(Context, WhatIsParsedOrDerivedFollowsTheTextsAndTheStore) {
    // The version and development address come from the compiled texts, the assets from the
    // store given: a builder that ignored any of them would fail on one of these rows.
    const struct {
        const PageStoreTable* store;
        CompiledTexts texts;
        // For "12.3.45-rc.1+b.7" these are 12, 3 and 45. The suffix is covered by to_string, which
        // has to give back the whole text.
        unsigned major, minor, patch;
        const char* dev_scheme;
        const char* dev_host;
        std::optional<std::uint16_t> dev_port;
    } cases[] = {
        {&generated::fixture_pages,
         {"0.1.0", "https://pages.example/"},
         0,
         1,
         0,
         "https",
         "pages.example",
         std::nullopt},
        {&generated::slatewise_pages,
         {"12.3.45-rc.1+b.7", "HTTP://pages.example:8443/app/"},
         12,
         3,
         45,
         "http",
         "pages.example",
         8443},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts.version);
        const AppContext context = build_context(*c.store, c.texts);
        EXPECT_EQ(context.config.identity.version, c.texts.version);
        EXPECT_EQ(context.package.version.to_string(), c.texts.version);
        EXPECT_EQ(context.package.version.major, c.major);
        EXPECT_EQ(context.package.version.minor, c.minor);
        EXPECT_EQ(context.package.version.patch, c.patch);
        EXPECT_EQ(context.config.build.dev_url.scheme, c.dev_scheme);
        EXPECT_EQ(context.config.build.dev_url.host, c.dev_host);
        EXPECT_EQ(context.config.build.dev_url.port, c.dev_port);
        // Compares pointers, so the context must refer to the very store it was given, and that
        // store has to outlive it.
        EXPECT_EQ(context.assets.store, c.store);
        // The one window opens the bare local origin, whatever the development address says.
        ASSERT_EQ(context.config.windows.size(), 1u);
        EXPECT_EQ(start_url(context.config.windows.front().address, "slatewise://localhost"), "slatewise://localhost");
    }
}

TEST(Context, DefaultIconIs32By32AndOpaque) {
    const AppContext context = build_context(generated::fixture_pages, compiled_texts());
    const Icon& icon = context.default_icon;
    // The size is asserted first because the loop below reads 32 * 32 * 4 = 4096 bytes whatever
    // the icon says about itself.
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    bool some_blue = false, some_white = false;
    for (std::size_t i = 0; i < 32 * 32; ++i) {
        // Four bytes to a pixel and no padding between rows: pixel 33, the second one in the
        // second row, starts at byte 132.
        const std::uint8_t* px = icon.rgba + 4 * i;
        EXPECT_EQ(px[3], 255) << "pixel " << i;
        some_white |= px[0] > 240 && px[1] > 240 && px[2] > 240;
        // The sum is computed as int and cannot wrap around. With a red of 220 the blue would have
        // to exceed 280, so such a pixel never counts as blue.
        some_blue |= px[2] > px[0] + 60;
    }
    EXPECT_TRUE(some_blue && some_white);
}

TEST(Context, ACompiledTextThatDoesNotParseFailsTheBuild) {
    const struct {
        CompiledTexts texts;
        // Mostly the offending text itself, which the error has to quote. Searching for an empty
        // address would succeed in any message, so that row looks for "invalid address" instead.
        const char* message_part;
    } cases[] = {
        {{"0.1", "https://pages.example/"}, "0.1"},       {{"0.1.0-", "https://pages.example/"}, "0.1.0-"},
        {{"v0.1.0", "https://pages.example/"}, "v0.1.0"}, {{"0.1.0", "pages.example/app"}, "pages.example/app"},
        {{"0.1.0", "https:///app"}, "https:///app"},      {{"0.1.0", ""}, "invalid address"},
    };
    for (const auto& c : cases) {
        try {
            build_context(generated::fixture_pages, c.texts);
            // Reached only when build_context returns normally, since a throw goes straight to the
            // catch. An exception of another type leaves the test body and fails the test as well.
            ADD_FAILURE() << c.texts.version << " / " << c.texts.dev_url << " built";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
}

TEST(Context, SemanticVersions) {
    const struct {
        const char* text;
        // A leading zero is refused only where an identifier is all digits: "1.2.3-0a" is valid,
        // while "01.1.0" and "0.1.0-01" are not. The row of twenty nines is larger than 64 bits
        // can hold and must be refused, not wrapped.
        bool valid;
    } cases[] = {
        {"0.1.0", true},
        {"1.2.3-alpha.1", true},
        {"1.2.3+build.5", true},
        {"1.2.3-rc.1+sha.1f", true},
        {"10.20.30", true},
        {"1.2.3-0a", true},
        {"0.1", false},
        {"0.1.0.0", false},
        {"01.1.0", false},
        {"0.1.0-01", false},
        {"0.1.0-", false},
        {"0.1.0+", false},
        {"0.1.0-a..b", false},
        {"a.b.c", false},
        {"", false},
        {" 0.1.0", false},
        {"0.1.0-ä", false},
        {"99999999999999999999.0.0", false},
    };
    for (const auto& c : cases) {
        bool parsed = true;
        try {
            // A text that parses must also print back unchanged. When parsing throws, the
            // comparison is skipped and only the flag is judged.
            EXPECT_EQ(parse_semver(c.text).to_string(), c.text);
        } catch (const std::invalid_argument&) {
            parsed = false;
        }
        EXPECT_EQ(parsed, c.valid) << '"' << c.text << '"';
    }
}

TEST(Context, AbsoluteAddresses) {
    // The scheme is put in lower case, "user@" is left out of the host, and the query and fragment
    // stay attached to the path.
    const AbsoluteUrl url = parse_absolute_url("HTTPS://user@pages.example:8443/app/?q#f");
    EXPECT_EQ(url.scheme, "https");
    EXPECT_EQ(url.host, "pages.example");
    EXPECT_EQ(url.port, 8443);
    EXPECT_EQ(url.path_and_rest, "/app/?q#f");
    // The brackets stay part of the host, which keeps the colons inside them apart from the one
    // before the port.
    EXPECT_EQ(parse_absolute_url("http://[::1]:54321").host, "[::1]");
    for (const char* bad : {"", "index.html", "/index.html", "//host/x", "https:/host", "https://", "https://:80/",
                            "1http://host/", "https://host:99999/", "https://host:8x/", "https://ho st/"}) {
        EXPECT_THROW(parse_absolute_url(bad), std::invalid_argument) << bad;
    }
}

TEST(Context, StartAddresses) {
    // index.html is the page behind the bare origin, so its name is left out. Other pages are
    // appended as a path, and an absolute address ignores the origin altogether.
    EXPECT_EQ(start_url(PagePath{"index.html"}, "slatewise://localhost"), "slatewise://localhost");
    EXPECT_EQ(start_url(PagePath{"dashboard.html"}, "slatewise://localhost"), "slatewise://localhost/dashboard.html");
    EXPECT_EQ(start_url(parse_absolute_url("https://pages.example/a"), "slatewise://localhost"),
              "https://pages.example/a");
}

TEST(ContextThread, RunsNamedWithAnExact8MiBStack) {
    std::size_t stack_size = 0;
    // Linux keeps at most 15 characters of a thread name plus the terminating null, so the
    // kernel's copy ends at "generated app c". The name used in reports is kept separately and in
    // full.
    char kernel_name[16] = {};
    std::string report_name;
    // The body writes to locals by reference and they are read right after the call, so the call
    // must not return before the thread has finished.
    const int error = run_on_named_thread("generated app context creation", 8u * 1024 * 1024, [&] {
        pthread_attr_t attributes;
        // A failing ASSERT leaves only the lambda. stack_size then stays 0 and the check after the
        // call fails too.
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
    // The name belongs to the thread: naming the new one leaves the caller as "main".
    EXPECT_EQ(current_thread_name(), "main");
}

TEST(ContextThread, AThreadThatCannotBeCreatedReportsTheSystemError) {
    // A stack below the system minimum is refused by pthread_attr_setstacksize.
    bool ran = false;
    // The error arrives as the return value, not as an exception, and the body never runs.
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
