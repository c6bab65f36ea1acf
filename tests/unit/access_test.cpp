/*
 * Decides, for tables of sample calls, whether a window's page may use a command. A page address
 * is first classified as local or remote, and the result goes with the command key and the labels
 * of window and web view into resolve_access(), where a non-empty list of entries means granted.
 * One set of cases runs against the application's own grant, another against a hand-made grant
 * that reaches the rules the first cannot. A further test counts the application's grant per
 * module.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/permissions/access.hpp"
#include "core/permissions/grant.hpp"

namespace slatewise {
namespace {

// The scheme and host that count as local; every classification below is made against this pair.
constexpr LocalOrigin kLocal{"slatewise", "localhost"};

struct OriginCase {
    const char* url;
    CallOrigin::Kind kind;
};

class OriginClassification : public ::testing::TestWithParam<OriginCase> {};

// Compares the kind alone; the address is printed so that a failure shows which case it was.
TEST_P(OriginClassification, SeparatesTheLocalOriginFromEverythingElse) {
    EXPECT_EQ(classify_origin(GetParam().url, kLocal).kind, GetParam().kind) << GetParam().url;
}

// Scheme and host are compared without regard to case, and path, query and fragment do not matter.
// The near misses each break a shortcut: a port makes the origin another one,
// "localhost.evil.example" merely begins with the right host, and the next address carries the
// local one in its query. An empty address counts as remote.
INSTANTIATE_TEST_SUITE_P(
    Urls, OriginClassification,
    ::testing::Values(OriginCase{"slatewise://localhost", CallOrigin::Kind::local},
                      OriginCase{"slatewise://localhost/", CallOrigin::Kind::local},
                      OriginCase{"slatewise://localhost/dashboard.html?tab=1#top", CallOrigin::Kind::local},
                      OriginCase{"SLATEWISE://LocalHost/admin.html", CallOrigin::Kind::local},
                      OriginCase{"slatewise://localhost:8080/", CallOrigin::Kind::remote},
                      OriginCase{"slatewise://localhost.evil.example/", CallOrigin::Kind::remote},
                      OriginCase{"slatewise://evil.example/?slatewise://localhost/", CallOrigin::Kind::remote},
                      OriginCase{"http://localhost/", CallOrigin::Kind::remote},
                      OriginCase{"http://127.0.0.1:54330/index.html", CallOrigin::Kind::remote},
                      OriginCase{"about:blank", CallOrigin::Kind::remote}, OriginCase{"", CallOrigin::Kind::remote}));

struct AccessCase {
    // Becomes part of the test's name, so it must be unique in its list and hold only letters,
    // digits and underscores.
    const char* name;
    const char* key;
    const char* window;
    const char* page_url;
    bool granted;
};

class MainWindowAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(MainWindowAccess, FollowsTheGrant) {
    const Grant grant = build_grant();
    const AccessCase& c = GetParam();
    // The label is passed twice, as window and as web view, so these cases cannot tell which of
    // the two matched. MixedGrantAccess varies them separately.
    const auto entries = resolve_access(grant, c.key, c.window, c.window, classify_origin(c.page_url, kLocal));
    EXPECT_EQ(!entries.empty(), c.granted);
}

// The refused cases change one thing at a time from a call that works: the page, the command, the
// form of the key or the window. "main2" would pass if the pattern "main" were compared as a
// prefix.
INSTANTIATE_TEST_SUITE_P(
    Calls, MainWindowAccess,
    ::testing::Values(
        AccessCase{"title_from_local_page", "plugin:window|title", "main", "slatewise://localhost/", true},
        AccessCase{"print_from_local_page", "plugin:webview|print", "main", "slatewise://localhost/admin.html", true},
        AccessCase{"app_version", "plugin:app|version", "main", "slatewise://localhost/", true},
        AccessCase{"sign_in_from_local_page", "plugin:sign_in|listen", "main", "slatewise://localhost/", true},
        AccessCase{"sign_in_from_remote_page", "plugin:sign_in|open_browser", "main", "https://example.com/", false},
        AccessCase{"close_is_not_granted", "plugin:window|close", "main", "slatewise://localhost/", false},
        AccessCase{"set_title_is_not_granted", "plugin:window|set_title", "main", "slatewise://localhost/", false},
        AccessCase{"unknown_module", "plugin:nosuch|title", "main", "slatewise://localhost/", false},
        AccessCase{"key_without_command", "plugin:window", "main", "slatewise://localhost/", false},
        AccessCase{"plain_command", "title", "main", "slatewise://localhost/", false},
        AccessCase{"print_from_remote_page", "plugin:webview|print", "main", "http://127.0.0.1:54330/", false},
        AccessCase{"title_from_remote_page", "plugin:window|title", "main", "https://example.com/", false},
        AccessCase{"other_window", "plugin:window|title", "second", "slatewise://localhost/", false},
        AccessCase{"window_label_prefix", "plugin:window|title", "main2", "slatewise://localhost/", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Grant, HoldsEachModulesDefaultSetPlusPrintClearCacheAndSignIn) {
    const Grant grant = build_grant();
    // The sum of the counts per module below: 8 + 4 + 5 + 22 + 8 + 1 + 4 + 12 + 6 + 28 = 98.
    // Granting or dropping a command means changing both places.
    EXPECT_EQ(grant.allowed.size(), 98u);
    EXPECT_TRUE(grant.refused.empty());
    EXPECT_FALSE(grant.has_app_manifest);

    std::map<std::string, int> per_module;
    for (const auto& [key, entries] : grant.allowed) {
        // An assertion that stops the test, because the next line cuts the key at a fixed offset.
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        // "plugin:" has 7 characters and in "plugin:window|title" the bar is at 13, so 6
        // characters from index 7 give "window".
        per_module[key.substr(7, key.find('|') - 7)]++;
        // Must stop the test on an empty list, since front() needs an element.
        ASSERT_EQ(entries.size(), 1u) << key;
        const GrantedEntry& entry = entries.front();
        EXPECT_EQ(entry.context.kind, ExecutionContext::Kind::local) << key;
        ASSERT_EQ(entry.windows.size(), 1u) << key;
        EXPECT_EQ(entry.windows.front().text(), "main") << key;
        // Access rests on the window label alone, with no web view pattern beside it.
        EXPECT_TRUE(entry.webviews.empty()) << key;
        EXPECT_FALSE(entry.scope) << key;
    }
    const std::map<std::string, int> expected = {{"app", 8},     {"event", 4},     {"image", 5},   {"menu", 22},
                                                 {"path", 8},    {"resources", 1}, {"sign_in", 4}, {"tray", 12},
                                                 {"webview", 6}, {"window", 28}};
    // Comparing whole maps also catches a module that is new or has vanished, which the total
    // could hide if another count moved the other way.
    EXPECT_EQ(per_module, expected);
}

// A grant shaped unlike the application's, to reach the other rules.
Grant mixed_grant() {
    Grant grant;
    // The empty first part leaves the context at its default, which accepts local pages.
    grant.allowed["plugin:window|title"].push_back({{}, {GlobPattern("main")}, {}, {}});
    grant.allowed["plugin:webview|print"].push_back(
        {{ExecutionContext::Kind::remote, GlobPattern("https://school.example/*")}, {GlobPattern("main")}, {}, {}});
    // The window and web view patterns are alternatives: one match is enough. The window "main"
    // with the web view "panel" passes, and so does "settings-1" with "x".
    grant.allowed["plugin:window|theme"].push_back({{}, {GlobPattern("settings-*")}, {GlobPattern("panel")}, {}});
    grant.allowed["plugin:window|is_focused"].push_back({{}, {GlobPattern("*")}, {}, {}});
    // Names a window other than the one in the test, yet the call from "main" must still be
    // refused: a key in this map is closed whatever labels its entry holds, even against the "*"
    // above.
    grant.refused["plugin:window|is_focused"].push_back({{}, {GlobPattern("other")}, {}, {}});
    return grant;
}

struct MixedCase {
    const char* name;
    const char* key;
    const char* window;
    const char* webview;
    const char* page_url;
    bool granted;
};

class MixedGrantAccess : public ::testing::TestWithParam<MixedCase> {};

TEST_P(MixedGrantAccess, AppliesOriginLabelAndRefusalRules) {
    const Grant grant = mixed_grant();
    const MixedCase& c = GetParam();
    // Here the two labels differ in some cases, unlike in MainWindowAccess.
    const auto entries = resolve_access(grant, c.key, c.window, c.webview, classify_origin(c.page_url, kLocal));
    EXPECT_EQ(!entries.empty(), c.granted);
}

// A remote entry works for addresses that match its pattern and for no others, the local page
// included. The three theme cases try the web view pattern alone, the window pattern alone, and
// neither.
INSTANTIATE_TEST_SUITE_P(Rules, MixedGrantAccess,
                         ::testing::Values(MixedCase{"remote_entry_matches_its_url", "plugin:webview|print", "main",
                                                     "main", "https://school.example/r", true},
                                           MixedCase{"remote_entry_other_url", "plugin:webview|print", "main", "main",
                                                     "https://other.example/r", false},
                                           MixedCase{"remote_entry_refuses_local_page", "plugin:webview|print", "main",
                                                     "main", "slatewise://localhost/", false},
                                           MixedCase{"web_view_pattern_alone_suffices", "plugin:window|theme", "main",
                                                     "panel", "slatewise://localhost/", true},
                                           MixedCase{"window_pattern_alone_suffices", "plugin:window|theme",
                                                     "settings-1", "x", "slatewise://localhost/", true},
                                           MixedCase{"neither_pattern", "plugin:window|theme", "main", "main",
                                                     "slatewise://localhost/", false},
                                           MixedCase{"refused_map_wins", "plugin:window|is_focused", "main", "main",
                                                     "slatewise://localhost/", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace slatewise
