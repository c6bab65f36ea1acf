#include "service/auth/hashing_pool.hpp"

#include <algorithm>

namespace slatewise::backend {

HashingPool::HashingPool(HashingSettings settings)
    // A hashing job is short: a caller alone may use every thread, and the next caller waits for
    // one job at most.
    : queue_({.workers = settings.threads,
              .per_caller = settings.per_caller,
              .keep_idle = 0,
              .max_queued = settings.max_queued,
              .max_per_caller = settings.max_queued / 4}) {
    for (unsigned i = 0; i < std::max(1u, settings.threads); ++i) threads_.emplace_back([this] { serve(); });
}

HashingPool::~HashingPool() { stop(); }

HashingPool::Ticket HashingPool::submit(const std::string& caller, Job job) {
    return queue_.submit(caller, std::move(job));
}

HashingPool::Job HashingPool::withdraw(const std::string& caller, Ticket ticket) {
    return queue_.withdraw(caller, ticket);
}

void HashingPool::stop() {
    queue_.stop();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

void HashingPool::serve() {
    work_through(queue_, [](Job& job) { job(); });
}

}  // namespace slatewise::backend
