#pragma once
// The contract between the program and a platform backend
// (shell/platform/<name>/). Nothing here names a toolkit type; everything that
// is a rule rather than a toolkit call lives in core and is shared.
//
// A backend is a PlatformBackend below, one hook per duty, and defines
// run_app, which hands its backend to run_shell, and name_system_thread
// (named_thread.hpp). run_shell keeps the order every backend shares.
#include <functional>
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"

namespace slatewise {

// What the application registers before it runs: for now one setup step.
class AppBuilder {
public:
    // Runs after the windows are built; an error fails the start-up.
    using SetupStep = std::function<Result<void>()>;

    static AppBuilder with_defaults() { return AppBuilder{}; }

    AppBuilder& setup(SetupStep step) {
        setup_ = std::move(step);
        return *this;
    }
    const SetupStep& setup_step() const { return setup_; }

private:
    AppBuilder() = default;
    SetupStep setup_ = [] { return Result<void>{}; };
};

// The duties of a platform backend, each fed by the core types named.
class PlatformBackend {
public:
    virtual ~PlatformBackend() = default;

    // The display the windows go on; an error ends the start-up.
    virtual Result<void> open_display() = 0;

    // What every window shares, built once from `context`, which outlives the
    // backend:
    //  - persistent storage: config.identity.identifier names the per-user
    //    data and cache folders of the web engine;
    //  - the local origin: answer_request() (scheme_answer.hpp) for every
    //    request on kLocalScheme (local_origin.hpp);
    //  - the bridge transport: bridge_script(kBridgeHandlerName, key) at
    //    document start in every frame, a message handler with a reply under
    //    kBridgeHandlerName, each message through read_call(), CallHandler,
    //    the modules (app_module_value() for "app"), and a dropped call's
    //    reply into UnansweredCalls (bridge/page_calls.hpp);
    //  - the standard menu: standard_menu() without the actions the platform
    //    lacks (without_actions()), shortcuts as pc_shortcut(); its quit ends
    //    run_loop;
    //  - test builds (SLATEWISE_AUTOMATION): a WebDriver session may open its
    //    own window from windows.front().
    virtual Result<void> build(const AppContext& context) = 0;

    // A window for the entry showing `address`, whose pages get:
    //  - confirm dialogs: window.alert/confirm/prompt as modal dialogs;
    //  - element full screen: requestFullscreen on any element;
    //  - media playback: sound and video start without a user gesture;
    //  - media capture: every permission request answered at once, the
    //    microphone as may_capture() says (permissions/capture_policy.hpp),
    //    the rest refused;
    //  - printing: "plugin:webview|print" opens the print dialog with zero
    //    margins; test builds print to the PDF file named by
    //    SLATEWISE_TEST_PRINT_PDF instead.
    virtual Result<void> open_window(const WindowConfig& config, const std::string& address) = 0;

    // Runs the event loop, calling `ready` first, ahead of anything already
    // waiting. Returns when the last window has closed, on the menu's quit and
    // on the system's (SIGTERM, SIGINT, SIGHUP), so clean-up runs.
    virtual void run_loop(std::function<void()> ready) = 0;
};

// The start-up every backend shares: the display, what the windows share,
// then, once the loop is ready, each WindowConfig of context.config.windows
// with `create` set, in order, at start_url(), and then the builder's setup
// step. A window that cannot be built or a failed setup step is
// fatal_error("Failed to setup app: ...") (status 101).
Result<void> run_shell(PlatformBackend& backend, const AppBuilder& builder, const AppContext& context);

// Defined by the backend: builds the application from builder and context and
// runs it until the last window has closed.
Result<void> run_app(AppBuilder builder, AppContext context);

}  // namespace slatewise
