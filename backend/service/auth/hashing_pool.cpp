#include "service/auth/hashing_pool.hpp"

#include <algorithm>

namespace slatewise::backend {

HashingPool::HashingPool(HashingSettings settings) : settings_(settings) {
    for (unsigned i = 0; i < std::max(1u, settings_.threads); ++i) threads_.emplace_back([this] { serve(); });
}

HashingPool::~HashingPool() { stop(); }

bool HashingPool::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || waiting_.size() >= settings_.max_queued) return false;
        waiting_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void HashingPool::stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        dropped.swap(waiting_);
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void HashingPool::serve() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A job answers its own failures; one that throws anyway costs only itself.
        }
    }
}

}  // namespace slatewise::backend
