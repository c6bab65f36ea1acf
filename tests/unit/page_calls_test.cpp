/*
 * Checks how a message from a page becomes a Call, whose address that call is given, and how
 * replies are held or answered. trusted_page_url weighs the committed document's address against
 * the one the page presents, while read_call joins the JSON text with a label and an address from
 * its caller. UnansweredCalls owns waiting replies up to a fixed cap, and app_module_value answers
 * a few commands from the application's identity.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "core/bridge/page_calls.hpp"

namespace slatewise {
namespace {

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores, as GoogleTest requires.
struct TrustCase {
    const char* name;
    const char* committed;
    const char* presented;
    const char* trusted;
};

class TrustedPageUrl : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TrustedPageUrl, FollowsTheCommittedDocument) {
    EXPECT_EQ(trusted_page_url(GetParam().committed, GetParam().presented), GetParam().trusted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedPageUrl,
    ::testing::Values(TrustCase{"local_page_names_its_own_path", "slatewise://localhost/",
                                "slatewise://localhost/dashboard.html", "slatewise://localhost/dashboard.html"},
                      // A remote document cannot claim to be a local page.
                      TrustCase{"remote_document_claiming_local", "http://127.0.0.1:54330/x.html",
                                "slatewise://localhost/", "http://127.0.0.1:54330/x.html"},
                      // The previous document, still running after a navigation to a local page, keeps its own origin.
                      TrustCase{"leftover_remote_under_local", "slatewise://localhost/",
                                "http://127.0.0.1:54330/x.html", "http://127.0.0.1:54330/x.html"},
                      TrustCase{"other_host_on_the_scheme", "slatewise://evil/", "slatewise://localhost/",
                                "slatewise://evil/"},
                      TrustCase{"nothing_committed_yet", "", "slatewise://localhost/", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadCall, TakesTheFieldsAndTheTrustedAddress) {
    const Call call = read_call(
        R"({"command":"plugin:app|version","payload":{"a":1},"key":"k","page":"slatewise://localhost/admin.html"})",
        "main", "slatewise://localhost/admin.html");
    EXPECT_EQ(call.command, "plugin:app|version");
    EXPECT_EQ(call.payload, (nlohmann::json{{"a", 1}}));
    EXPECT_EQ(call.presented_key, "k");
    EXPECT_EQ(call.page_url, "slatewise://localhost/admin.html");
    EXPECT_EQ(call.window_label, "main");
    // The single label passed in fills both the window and the webview field.
    EXPECT_EQ(call.webview_label, "main");
}

TEST(ReadCall, MalformedMessagesCarryNoCommandAndNoKey) {
    // The messages fail at different stages: the first two do not parse, the array and null parse
    // but are no objects, and the object has fields of the wrong type. None may throw, since an
    // exception would fail the test.
    for (const char* message : {"", "not json", "[1,2]", R"({"command":7,"key":["k"]})", "null"}) {
        const Call call = read_call(message, "main", "slatewise://localhost/");
        EXPECT_EQ(call.command, "") << message;
        EXPECT_EQ(call.presented_key, "") << message;
    }
}

// A reply that records whether it is still held, as a page's pending promise would be.
struct TrackedReply {
    // Tags must differ between live replies: the set keeps one entry per tag, so the first of two
    // equal ones to go would erase the entry of both.
    TrackedReply(std::set<int>& alive, int tag) : alive(alive), tag(tag) { alive.insert(tag); }
    ~TrackedReply() { alive.erase(tag); }
    std::set<int>& alive;
    int tag;
};

TEST(UnansweredCalls, KeepsAtMostTheCapReleasingTheOldestFirst) {
    // Declared before calls and so destroyed after it: replies still held at the end of the test
    // erase their tags from this set.
    std::set<int> alive;
    UnansweredCalls<TrackedReply> calls;
    const int cap = static_cast<int>(UnansweredCalls<TrackedReply>::kCap);
    for (int i = 0; i < cap; ++i) calls.keep(std::make_unique<TrackedReply>(alive, i));
    EXPECT_EQ(alive.size(), static_cast<std::size_t>(cap));
    // Ten more replies, tagged cap to cap + 9, push out tags 0 to 9. The set is ordered, so its
    // first element is then the oldest reply still held.
    for (int i = cap; i < cap + 10; ++i) calls.keep(std::make_unique<TrackedReply>(alive, i));
    EXPECT_EQ(calls.size(), static_cast<std::size_t>(cap));
    EXPECT_EQ(*alive.begin(), 10);        // the ten oldest were released
    EXPECT_EQ(*alive.rbegin(), cap + 9);  // the newest is held
    calls.clear();
    EXPECT_TRUE(alive.empty());
}

struct AppCase {
    const char* command;
    std::optional<std::string> value;
};

class AppModule : public ::testing::TestWithParam<AppCase> {};

TEST_P(AppModule, AnswersFromTheIdentity) {
    const AppIdentity identity{"slatewise", "0.1.0", "com.slatewise.desktop"};
    // Compares optionals, so an unknown command must give no value at all; an empty string would
    // not pass.
    EXPECT_EQ(app_module_value(GetParam().command, identity), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Commands, AppModule,
                         ::testing::Values(AppCase{"name", "slatewise"}, AppCase{"version", "0.1.0"},
                                           AppCase{"identifier", "com.slatewise.desktop"},
                                           AppCase{"build", std::nullopt}, AppCase{"", std::nullopt}));

}  // namespace
}  // namespace slatewise
