#pragma once
// The narrow interface between the program and a platform shell backend
// (shell/platform/<name>/). Nothing here names a toolkit type.
#include <functional>
#include <optional>
#include <string>

#include "context.hpp"

namespace slatewise {

// What the application registers before it runs. It starts with the shell's
// defaults: the standard menu, no commands, no plug-ins, no event handlers.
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
    bool standard_menu() const { return standard_menu_; }

private:
    AppBuilder() = default;
    SetupStep setup_ = [] { return std::optional<std::string>{}; };
    bool standard_menu_ = true;
};

// Builds the application from builder and context and runs its event loop
// until the last window has closed. Returns an error description when the
// application could not be built or run. A window that cannot be built at
// launch ends the process as a fatal error ("Failed to setup app: ...").
std::optional<std::string> run_app(AppBuilder builder, AppContext context);

}  // namespace slatewise
