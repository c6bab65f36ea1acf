#pragma once
// A thread with a name and an exact stack size (std::thread can set neither).
#include <cstddef>
#include <functional>
#include <string>

namespace slatewise {

// Runs `task` on a new thread and waits for it to end. Returns 0, or the
// error number when the thread could not be created.
int run_on_named_thread(const std::string& name, std::size_t stack_size, std::function<void()> task);

// Platform hook: gives the calling thread `name` where the system's tools
// (debuggers, crash reports) show it. Each platform defines it.
void name_system_thread(const std::string& name);

}  // namespace slatewise
