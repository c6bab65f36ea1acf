// Slatewise: start-up and run. Everything else is configuration handed to the shell.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/app_shell.hpp"
#include "core/backend_settings.hpp"
#include "core/context.hpp"
#include "core/fatal.hpp"
#include "core/named_thread.hpp"
#include "core/pages.hpp"

namespace {

// The message for a failed thread start spells this size as 8MiB, so change both together.
constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
const std::string kContextThreadName = "generated app context creation";

std::string backend_settings_file() {
#ifdef SLATEWISE_SETTINGS_FILE_FROM_ENVIRONMENT
    // getenv returns null for an unset variable, and then the built-in path below is used.
    if (const char* path = std::getenv("SLATEWISE_TEST_BACKEND_SETTINGS")) return path;
#endif
    return std::string(slatewise::kBackendSettingsFile);
}

void run() {
    auto builder = slatewise::AppBuilder::with_defaults();
    builder.setup([] { return slatewise::Result<void>{}; });

    std::optional<slatewise::AppContext> context;
    // The callback fills context by reference and the code below reads it straight after the call,
    // so the callback has to finish before run_on_named_thread returns.
    const int error = slatewise::run_on_named_thread(kContextThreadName, kContextStackSize, [&context] {
        try {
            context.emplace(
                slatewise::build_context(slatewise::generated::slatewise_pages, slatewise::compiled_texts()));
            // Writes into the context, so it has to follow the emplace.
            context->backend = slatewise::read_backend_settings(backend_settings_file());
        } catch (const std::exception& e) {
            slatewise::report_failure(e.what());
        } catch (...) {
            slatewise::report_failure("unknown failure");
        }
    });
    if (error) slatewise::fatal_error(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
    // Still empty when build_context threw, since emplace had no value to store. std::_Exit ends
    // the process without running destructors or atexit handlers.
    if (!context) {
        std::fputs("the generated application context failed during creation\n", stderr);
        std::_Exit(slatewise::kFatalExitStatus);
    }

    if (const auto result = slatewise::run_app(std::move(builder), std::move(*context)); !result.ok())
        slatewise::fatal_error("error while running the Slatewise application: " + result.error().message);
}

}  // namespace

int main() {
    run();
    return 0;
}
