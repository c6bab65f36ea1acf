/*
 * Runs the start-up sequence against a backend that opens nothing and only writes down what it is
 * asked. The backend and the setup step append to the same list, so one comparison checks the
 * order across both. Errors before the loop come back from run_shell() as a result, while errors
 * once the loop is ready end the process and need death tests.
 */
#include "core/app_shell.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "core/pages.hpp"
#include "fixture_stores.hpp"

namespace slatewise {
namespace {

// Records what the start-up asks of a backend; the hook named in `failing`
// answers with an error.
class RecordingBackend final : public PlatformBackend {
public:
    // Keeps a reference, so the list must outlive the backend. An empty `failing` lets every hook
    // succeed.
    explicit RecordingBackend(std::vector<std::string>& calls, std::string failing = "")
        : calls_(calls), failing_(std::move(failing)) {}

    Result<void> open_display() override { return record("display"); }
    Result<void> build(const AppContext&) override { return record("build"); }
    Result<void> open_window(const WindowConfig& config, const std::string& address) override {
        return record("window " + config.label + " at " + address);
    }
    void run_loop(std::function<void()> ready) override {
        calls_.push_back("loop");
        // Calls back at once, between the two entries, so whatever start-up does when ready shows
        // up inside the loop.
        ready();
        calls_.push_back("loop ended");
    }

private:
    Result<void> record(const std::string& call) {
        calls_.push_back(call);
        if (!failing_.empty() && call.starts_with(failing_)) return Error{"no " + failing_};
        return {};
    }

    std::vector<std::string>& calls_;
    std::string failing_;
};

WindowConfig window(std::string label, bool create, std::string page) {
    WindowConfig config;
    config.label = std::move(label);
    config.create = create;
    config.address = PagePath{std::move(page)};
    return config;
}

AppContext context_with_windows() {
    AppContext context = build_context(generated::fixture_pages, compiled_texts());
    // "later" must not be opened, and it stands between the other two so that a loop stopping at
    // it would miss "notes".
    context.config.windows = {window("main", true, "index.html"), window("later", false, "index.html"),
                              window("notes", true, "notes.html")};
    return context;
}

AppBuilder recording_setup(std::vector<std::string>& calls, Result<void> outcome = {}) {
    auto builder = AppBuilder::with_defaults();
    // The list is shared by reference, but the outcome is copied, since the step runs after this
    // function has returned.
    builder.setup([&calls, outcome] {
        calls.push_back("setup");
        return outcome;
    });
    return builder;
}

TEST(RunShell, OpensTheWindowsToCreateInOrderOnceTheLoopIsReadyThenRunsTheSetupStep) {
    const AppContext context = context_with_windows();
    std::vector<std::string> calls;
    RecordingBackend backend(calls);
    const Result<void> result = run_shell(backend, recording_setup(calls), context);
    EXPECT_TRUE(result.ok());
    // The index page opens at the bare origin, while other pages keep their path.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"display", "build", "loop", "window main at slatewise://localhost",
                                        "window notes at slatewise://localhost/notes.html", "setup", "loop ended"}));
}

TEST(RunShell, ABackendThatCannotStartAnswersWithItsErrorAndRunsNoLoop) {
    const AppContext context = context_with_windows();
    for (const std::string failing : {"display", "build"}) {
        std::vector<std::string> calls;
        RecordingBackend backend(calls, failing);
        const Result<void> result = run_shell(backend, recording_setup(calls), context);
        ASSERT_FALSE(result.ok()) << failing;
        EXPECT_EQ(result.error().message, "no " + failing);
        // The failed hook is the last entry: nothing was asked of the backend after it.
        EXPECT_EQ(calls.back(), failing);
    }
}

using RunShellDeathTest = ::testing::Test;

TEST(RunShellDeathTest, AWindowThatCannotBeBuiltOrAFailedSetupStepIsFatal) {
    // Runs the child from a fresh start of the test program instead of going on from a fork, which
    // is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const AppContext context = context_with_windows();
    // The block runs in the child process, so its list is built there and cannot be read here;
    // exit status and error output are what is left to check. The first window opens before the
    // second one fails.
    EXPECT_EXIT(
        {
            std::vector<std::string> calls;
            RecordingBackend backend(calls, "window notes");
            (void)run_shell(backend, recording_setup(calls), context);
        },
        ::testing::ExitedWithCode(kFatalExitStatus), "Failed to setup app: no window notes");
    EXPECT_EXIT(
        {
            std::vector<std::string> calls;
            RecordingBackend backend(calls);
            (void)run_shell(backend, recording_setup(calls, Error{"the step failed"}), context);
        },
        ::testing::ExitedWithCode(kFatalExitStatus), "Failed to setup app: the step failed");
}

}  // namespace
}  // namespace slatewise
