/*
 * Checks how a page's call ends: answered by a module, rejected with an exact message, or dropped
 * without any answer. A Harness builds a new CallHandler for each run, feeds it one call and
 * returns an Outcome filled in through the Responder's two callbacks, while its own members keep
 * what reached dispatch and what was logged. One table pairs single calls with their expected
 * answer and another pairs command strings with their parts. The remaining tests look at which
 * calls get as far as a module, at keys that do not match, and at a Responder that settles once.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <vector>

#include "core/permissions/call_handling.hpp"

namespace slatewise {
namespace {

constexpr LocalOrigin kLocal{"slatewise", "localhost"};
// The scheme and host are those of kLocal, which makes this a local page; kRemotePage differs in
// both.
constexpr const char* kLocalPage = "slatewise://localhost/dashboard.html";
constexpr const char* kRemotePage = "http://127.0.0.1:54330/report.html";
// Also acts as a switch: Harness::run presents this exact text as it stands and replaces any other
// value with the real key.
constexpr const char* kForgedKey = "forged";

// What happened to the page's promise.
struct Outcome {
    // True when handle returned false, in which case both optionals are expected to stay empty.
    bool dropped = false;
    std::optional<nlohmann::json> resolved;
    std::optional<std::string> rejected;
};

// Runs one call through a handler whose modules answer two commands, the way
// the shell's window and app modules do.
struct Harness {
    // The grant, the key and the two records below outlive a single run, so entries from several
    // runs on one harness add up.
    Grant grant = build_grant();
    InvokeKey key = InvokeKey::generate();
    std::ostringstream diagnostics;
    // Holds one "module/command" entry per dispatch, added before the command is recognised, so
    // unhandled calls show up too. A plain command has an empty module and is listed as "/greet".
    std::vector<std::string> dispatched;

    // Pass "" as presented_key for a call with the right key, or kForgedKey for one with a wrong
    // key.
    Outcome run(const std::string& command, const std::string& page_url, const std::string& window,
                const std::string& presented_key) {
        CallHandler handler(
            grant, key, kLocal,
            [this](const Invocation& call, const Responder& responder) {
                dispatched.push_back(std::string(call.module) + "/" + std::string(call.command));
                if (call.module == "window" && call.command == "title") {
                    responder.resolve("Slatewise");
                    return true;
                }
                if (call.module == "app" && call.command == "version") {
                    responder.resolve("0.1.0");
                    return true;
                }
                // False means that no module took the command. The handler then rejects the
                // promise itself, for example with "Command is_focused not found".
                return false;
            },
            diagnostics);
        Outcome outcome;
        Call call{command,  nlohmann::json::object(),
                  page_url, presented_key == kForgedKey ? presented_key : key.text(),
                  window,   window};
        // The callbacks write to the local outcome by reference, so the call has to settle before
        // run returns; the dispatch function above answers at once. A resolve without a value is
        // stored as "(no value)", which keeps it apart from no answer at all.
        outcome.dropped = !handler.handle(
            call,
            Responder([&](const std::optional<nlohmann::json>& v) { outcome.resolved = v.value_or("(no value)"); },
                      [&](const std::string& m) { outcome.rejected = m; }));
        return outcome;
    }
};

// A row fills exactly one of resolved and rejected. The test picks its branch by resolved alone,
// so with both null it would compare a message with a null pointer.
struct CallCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* command;
    const char* page_url;
    const char* window;
    const char* resolved;  // the expected answer, or null
    const char* rejected;  // the expected message, or null
};

class CallOutcome : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallOutcome, SettlesThePromiseAsTheRulesSay) {
    const CallCase& c = GetParam();
    Harness harness;
    const Outcome outcome = harness.run(c.command, c.page_url, c.window, "");
    EXPECT_FALSE(outcome.dropped);
    if (c.resolved) {
        // ASSERT rather than EXPECT, because reading an empty optional on the next line would be
        // undefined.
        ASSERT_TRUE(outcome.resolved);
        EXPECT_EQ(*outcome.resolved, c.resolved);
        EXPECT_FALSE(outcome.rejected);
    } else {
        ASSERT_TRUE(outcome.rejected);
        EXPECT_EQ(*outcome.rejected, c.rejected);
        EXPECT_FALSE(outcome.resolved);
    }
    // Holds for the rejected rows as well: a refusal is told to the page and leaves no line in the
    // diagnostics.
    EXPECT_EQ(harness.diagnostics.str(), "");
}

// The two messages quote different things. "not allowed by ACL" repeats the full key, while "not
// found" gives the bare command, as for the granted plugin:window|is_focused that dispatch leaves
// unhandled. Where a call comes from matters too: greet is "not found" from the local page but
// "not allowed" from the remote one, whereas the channel fetch gets the same answer from both.
INSTANTIATE_TEST_SUITE_P(
    Calls, CallOutcome,
    ::testing::Values(CallCase{"granted", "plugin:window|title", kLocalPage, "main", "Slatewise", nullptr},
                      CallCase{"granted_version", "plugin:app|version", kLocalPage, "main", "0.1.0", nullptr},
                      CallCase{"granted_but_unhandled", "plugin:window|is_focused", kLocalPage, "main", nullptr,
                               "Command is_focused not found"},
                      CallCase{"not_granted", "plugin:window|close", kLocalPage, "main", nullptr,
                               "Command plugin:window|close not allowed by ACL"},
                      CallCase{"module_that_does_not_exist", "plugin:nosuch|title", kLocalPage, "main", nullptr,
                               "Command plugin:nosuch|title not allowed by ACL"},
                      CallCase{"module_without_command", "plugin:window", kLocalPage, "main", nullptr,
                               "Command plugin:window not allowed by ACL"},
                      CallCase{"plain_command_from_local_page", "greet", kLocalPage, "main", nullptr,
                               "Command greet not found"},
                      CallCase{"plain_command_from_remote_page", "greet", kRemotePage, "main", nullptr,
                               "Command greet not allowed by ACL"},
                      CallCase{"granted_command_from_remote_page", "plugin:webview|print", kRemotePage, "main", nullptr,
                               "Command plugin:webview|print not allowed by ACL"},
                      CallCase{"wrong_window", "plugin:window|title", kLocalPage, "settings", nullptr,
                               "Command plugin:window|title not allowed by ACL"},
                      CallCase{"channel_fetch_local", "plugin:__channel__|fetch", kLocalPage, "main", nullptr,
                               "Command fetch not found"},
                      CallCase{"channel_fetch_remote", "plugin:__channel__|fetch", kRemotePage, "main", nullptr,
                               "Command fetch not found"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallHandling, RejectedCallsNeverReachAModule) {
    Harness harness;
    harness.run("plugin:window|close", kLocalPage, "main", "");
    harness.run("plugin:window|title", kRemotePage, "main", "");
    harness.run("plugin:window|title", kLocalPage, "other", "");
    // All three runs share the harness, so an entry left by any of them would fail here: one
    // command is not granted, one page is remote and one window is wrong.
    EXPECT_TRUE(harness.dispatched.empty());
    harness.run("plugin:a|b|c", kLocalPage, "main", "");
    harness.run("greet", kLocalPage, "main", "");
    // "plugin:a|b|c" left no entry. The plain greet did reach dispatch from the local page,
    // although nothing there handles it.
    EXPECT_EQ(harness.dispatched, std::vector<std::string>{"/greet"});
}

TEST(CallHandling, WrongKeyDropsTheCallUnansweredWithOneLine) {
    Harness harness;
    // With the right key these three would be resolved, refused by the ACL and not found. With a
    // wrong key they must end alike, so the page learns nothing about the command.
    for (const char* command : {"plugin:window|title", "plugin:window|close", "greet"}) {
        const Outcome outcome = harness.run(command, kLocalPage, "main", kForgedKey);
        EXPECT_TRUE(outcome.dropped) << command;
        EXPECT_FALSE(outcome.resolved) << command;
        EXPECT_FALSE(outcome.rejected) << command;
    }
    EXPECT_TRUE(harness.dispatched.empty());
    const std::string log = harness.diagnostics.str();
    // One newline per dropped call, so three calls give three lines.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
    EXPECT_NE(log.find("invoke key did not match"), std::string::npos);
    // The log may say that a key was wrong, but must not reveal the right one.
    EXPECT_EQ(log.find(harness.key.text()), std::string::npos);
}

TEST(CallHandling, KeyThatDiffersInOneCharacterIsDropped) {
    Harness harness;
    std::string near = harness.key.text();
    // A final '0' becomes '1' and anything else becomes '0', so the last character is sure to
    // differ while the length stays the same. A comparison that stopped early would miss it.
    near.back() = near.back() == '0' ? '1' : '0';
    CallHandler handler(
        harness.grant, harness.key, kLocal, [](const Invocation&, const Responder&) { return false; },
        harness.diagnostics);
    bool settled = false;
    // The other three are wrong in length: cut short, one character too long, and empty. Comparing
    // only as far as the shorter text would let the empty key through.
    for (const std::string& presented : {near, near.substr(0, 19), harness.key.text() + "x", std::string()}) {
        EXPECT_FALSE(handler.handle({"plugin:window|title", {}, kLocalPage, presented, "main", "main"},
                                    Responder([&](const std::optional<nlohmann::json>&) { settled = true; },
                                              [&](const std::string&) { settled = true; })));
    }
    EXPECT_FALSE(settled);
}

struct SplitCase {
    const char* key;
    bool is_module;
    const char* module;
    const char* command;
};

class CommandSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommandSplit, FindsModuleAndCommand) {
    const CommandName name = split_command(GetParam().key);
    EXPECT_EQ(name.is_module, GetParam().is_module);
    EXPECT_EQ(name.module, GetParam().module);
    EXPECT_EQ(name.command, GetParam().command);
}

// The prefix "plugin:" is matched with its case, so "Plugin:window|title" is one plain command.
// After the prefix the first bar ends the module and a second bar ends the command: "plugin:a|b|c"
// gives a and b, and c is left out. Without a bar it still counts as a module call, with an empty
// command.
INSTANTIATE_TEST_SUITE_P(Keys, CommandSplit,
                         ::testing::Values(SplitCase{"plugin:window|title", true, "window", "title"},
                                           SplitCase{"plugin:window", true, "window", ""},
                                           SplitCase{"plugin:a|b|c", true, "a", "b"},
                                           SplitCase{"plugin:|x", true, "", "x"},
                                           SplitCase{"greet", false, "", "greet"},
                                           SplitCase{"Plugin:window|title", false, "", "Plugin:window|title"}));

TEST(Responder, SettlesOnlyOnce) {
    int resolved = 0, rejected = 0;
    Responder responder([&](const std::optional<nlohmann::json>&) { ++resolved; },
                        [&](const std::string&) { ++rejected; });
    // Copies share one settled state. Once the copy has resolved, the reject and the second
    // resolve on the original do nothing, which leaves the counts at 1 and 0.
    const Responder copy = responder;
    copy.resolve(1);
    responder.reject("late");
    responder.resolve(2);
    EXPECT_EQ(resolved, 1);
    EXPECT_EQ(rejected, 0);
    EXPECT_TRUE(responder.settled());
}

}  // namespace
}  // namespace slatewise
