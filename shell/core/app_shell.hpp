#pragma once
// The contract between the program and a platform backend
// (shell/platform/<name>/). Nothing here names a toolkit type; everything that
// is a rule rather than a toolkit call lives in core and is shared.
//
// A backend defines `run_app` below and `name_system_thread`
// (named_thread.hpp), and inside run_app carries these duties, each fed by the
// core type named:
//
//  duty                     receives from core
//  -----------------------  -------------------------------------------------
//  event loop and quit      run_app's AppBuilder and AppContext. The loop ends
//                           when the last window closes and on the system's
//                           quit (SIGTERM, SIGINT, SIGHUP), so clean-up runs;
//                           run_app then returns nothing (exit status 0).
//  windows                  each WindowConfig of context.config.windows with
//                           `create` set, in order; start_url() gives the first
//                           address; a window that cannot be built is
//                           fatal_error("Failed to setup app: ...") (status 101).
//  the local origin         answer_request() (scheme_answer.hpp) for every
//                           request on kLocalScheme (local_origin.hpp).
//  persistent storage       config.identity.identifier names the per-user data
//                           and cache folders of the web engine.
//  bridge transport         bridge_script(kBridgeHandlerName, key) at document
//                           start in every frame; a message handler with a
//                           reply under kBridgeHandlerName; each message goes
//                           through read_call(), CallHandler, the modules
//                           (app_module_value() for "app"), and a dropped call's
//                           reply into UnansweredCalls (bridge/page_calls.hpp).
//  confirm dialogs          window.alert/confirm/prompt as modal dialogs.
//  element full screen      the page's requestFullscreen on any element.
//  media playback           sound and video start without a user gesture.
//  media capture            every permission request answered at once, the
//                           microphone by may_capture() (permissions/
//                           capture_policy.hpp), the rest refused.
//  printing                 "plugin:webview|print": the print dialog with zero
//                           margins; test builds print to the PDF file named by
//                           SLATEWISE_TEST_PRINT_PDF instead.
//  standard menu            standard_menu() without the actions the platform
//                           lacks (without_actions()); shortcuts as pc_shortcut().
//  automation hook          test builds (SLATEWISE_AUTOMATION) let a WebDriver
//                           session open its own window from windows.front().
#include <functional>
#include <optional>
#include <string>

#include "core/context.hpp"

namespace slatewise {

// What the application registers before it runs: for now one setup step.
class AppBuilder {
public:
    // Runs after the windows are built; an error text fails the start-up.
    using SetupStep = std::function<std::optional<std::string>()>;

    static AppBuilder with_defaults() { return AppBuilder{}; }

    AppBuilder& setup(SetupStep step) {
        setup_ = std::move(step);
        return *this;
    }
    const SetupStep& setup_step() const { return setup_; }

private:
    AppBuilder() = default;
    SetupStep setup_ = [] { return std::optional<std::string>{}; };
};

// Builds the application from builder and context and runs its event loop
// until the last window has closed. Returns an error description when the
// application could not be built or run.
std::optional<std::string> run_app(AppBuilder builder, AppContext context);

}  // namespace slatewise
