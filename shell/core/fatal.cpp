/*
 * Writes failure reports under the calling thread's name, which is stored per thread, and ends the
 * process when asked.
 */
#include "core/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace slatewise {
namespace {
thread_local std::string thread_name = "main";
}

void set_current_thread_name(std::string name) { thread_name = std::move(name); }
const std::string& current_thread_name() { return thread_name; }

void report_failure(std::string_view message) {
    std::fprintf(stderr, "thread '%s' failed: %.*s\n", thread_name.c_str(), static_cast<int>(message.size()),
                 message.data());
    std::fflush(stderr);
}

void fatal_error(std::string_view message) {
    report_failure(message);
    // _Exit runs no destructors or exit handlers and may leave buffers unwritten, so stdout is
    // flushed first.
    std::fflush(stdout);
    std::_Exit(kFatalExitStatus);
}

}  // namespace slatewise
