#pragma once
// Fatal start-up errors: one report on standard error naming the failing
// thread, then exit status 101.
#include <string>
#include <string_view>

namespace slatewise {

inline constexpr int kFatalExitStatus = 101;

// The name fatal reports give the calling thread ("main" unless set).
void set_current_thread_name(std::string name);
const std::string& current_thread_name();

// Writes the failure report of the calling thread to standard error.
void report_failure(std::string_view message);

// Reports on the calling thread and ends the process with status 101.
[[noreturn]] void fatal_error(std::string_view message);

}  // namespace slatewise
