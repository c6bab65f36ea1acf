/*
 * Drives a backend through start-up. Failures before the loop go back to the caller as a Result;
 * the ready callback returns nothing, so failures inside it end in fatal_error instead.
 */
#include "core/app_shell.hpp"

#include "core/fatal.hpp"
#include "core/local_origin.hpp"
#include "core/start_url.hpp"

namespace slatewise {

Result<void> run_shell(PlatformBackend& backend, const AppBuilder& builder, const AppContext& context) {
    if (auto opened = backend.open_display(); !opened.ok()) return opened;
    if (auto built = backend.build(context); !built.ok()) return built;
    backend.run_loop([&] {
        // Setup runs after this loop, even when no entry has `create` set.
        for (const WindowConfig& config : context.config.windows) {
            if (!config.create) continue;
            if (auto window = backend.open_window(config, start_url(config.address, kLocalOrigin)); !window.ok())
                fatal_error("Failed to setup app: " + window.error().message);
        }
        if (auto setup = builder.setup_step()(); !setup.ok())
            fatal_error("Failed to setup app: " + setup.error().message);
    });
    return {};
}

}  // namespace slatewise
