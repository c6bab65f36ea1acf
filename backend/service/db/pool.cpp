#include "service/db/pool.hpp"

#include <algorithm>

namespace slatewise::backend {

DatabasePool::DatabasePool(ConnectionSettings settings, PoolSettings pool)
    : settings_(std::move(settings)), limits_(pool) {
    for (unsigned i = 0; i < std::max(1u, limits_.threads); ++i) threads_.emplace_back([this] { serve(); });
}

DatabasePool::~DatabasePool() { stop(); }

bool DatabasePool::submit(const std::string& caller, Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queued_ >= limits_.max_queued) return false;  // `job` goes with this frame, outside the lock
        Queue& queue = callers_[caller];
        // One caller fills at most a quarter of the queue, so that its flood is refused, not everyone's.
        if (queue.waiting.size() >= std::max<std::size_t>(1, limits_.max_queued / 4)) return false;
        if (queue.waiting.empty()) turns_.push_back(caller);
        queue.waiting.push_back(std::move(job));
        ++queued_;
    }
    wake_.notify_one();
    return true;
}

void DatabasePool::stop() {
    std::map<std::string, Queue> dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        dropped.swap(callers_);
        turns_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

bool DatabasePool::take(Job& job, std::string& caller) {
    const unsigned share = std::max(1u, limits_.per_caller);
    const unsigned threads = std::max(1u, limits_.threads);
    // Beyond its share a caller may use workers nobody else wants, but always leaves a share idle
    // for whoever comes next.
    const bool spare = running_ + share < threads;
    auto turn = std::find_if(turns_.begin(), turns_.end(),
                             [&](const std::string& name) { return callers_[name].running < share; });
    if (turn == turns_.end() && spare) turn = turns_.begin();
    if (turn == turns_.end()) return false;
    Queue& queue = callers_[*turn];
    job = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    ++queue.running;
    ++running_;
    --queued_;
    caller = *turn;
    turns_.erase(turn);
    // Its next job waits behind everyone else's.
    if (!queue.waiting.empty()) turns_.push_back(caller);
    return true;
}

void DatabasePool::serve() {
    Connection connection(settings_);
    for (;;) {
        Job job;
        std::string caller;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || take(job, caller); });
            if (stopping_) return;
        }
        try {
            job(connection);
        } catch (...) {
            // A job answers its own failures; one that throws anyway costs only itself.
        }
        job = nullptr;  // what it holds goes before its place is given back
        {
            std::lock_guard lock(mutex_);
            auto found = callers_.find(caller);
            --running_;
            if (found != callers_.end() && --found->second.running == 0 && found->second.waiting.empty())
                callers_.erase(found);
        }
        // A job of this caller may wait for the place just freed.
        wake_.notify_all();
    }
}

}  // namespace slatewise::backend
