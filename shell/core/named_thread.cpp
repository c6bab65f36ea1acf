/*
 * Runs a task on a new pthread and blocks until it finishes. The new thread names itself, for
 * system tools and for fatal reports, before the task starts.
 */
#include "core/named_thread.hpp"

#include <pthread.h>

#include "core/fatal.hpp"

namespace slatewise {
namespace {

struct Start {
    std::string name;
    std::function<void()> task;
};

void* thread_main(void* arg) {
    auto* start = static_cast<Start*>(arg);
    name_system_thread(start->name);
    set_current_thread_name(start->name);
    start->task();
    return nullptr;
}

}  // namespace

int run_on_named_thread(const std::string& name, std::size_t stack_size, std::function<void()> task) {
    // Lives in this stack frame; thread_main may use it because the join below waits for the
    // thread to end.
    Start start{name, std::move(task)};
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes)) return error;
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    if (!error) error = pthread_create(&thread, &attributes, thread_main, &start);
    pthread_attr_destroy(&attributes);
    if (error) return error;
    return pthread_join(thread, nullptr);
}

}  // namespace slatewise
