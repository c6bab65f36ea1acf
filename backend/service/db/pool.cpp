#include "service/db/pool.hpp"

#include <algorithm>

namespace slatewise::backend {

DatabasePool::DatabasePool(ConnectionSettings settings, unsigned threads) : settings_(std::move(settings)) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) threads_.emplace_back([this] { serve(); });
}

DatabasePool::~DatabasePool() { stop(); }

void DatabasePool::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;  // `job` goes with this frame, outside the lock
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void DatabasePool::stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void DatabasePool::serve() {
    Connection connection(settings_);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            job(connection);
        } catch (...) {
            // A job answers its own failures; one that throws anyway costs only itself.
        }
    }
}

}  // namespace slatewise::backend
