#pragma once
// Work queued per caller (an account, or a client without one), callers taking turns: the queue in
// front of the database workers and of the password-hashing threads. A caller runs `per_caller`
// jobs at once, more only while `keep_idle` workers would still stay idle, and holds at most
// `max_per_caller` of the waiting places, so one caller's flood is refused, not everyone's.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace slatewise::backend {

struct FairShare {
    unsigned workers = 1;
    unsigned per_caller = 1;
    unsigned keep_idle = 1;          // workers a caller past its share leaves for whoever comes next
    std::size_t max_queued = 1;      // jobs waiting, of all callers together
    std::size_t max_per_caller = 1;  // jobs waiting, of one caller
};

template <typename Job>
class FairQueue {
public:
    // Names a queued job; 0 names none.
    using Ticket = std::uint64_t;

    explicit FairQueue(FairShare share) : share_(share) {
        share_.workers = std::max(1u, share_.workers);
        share_.per_caller = std::max(1u, share_.per_caller);
    }

    // 0, with the job dropped unrun, when the queue or the caller's part of it is full, or the
    // queue has stopped.
    Ticket submit(const std::string& caller, Job job) {
        Ticket ticket = 0;
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || queued_ >= share_.max_queued) return 0;  // `job` goes with this frame, outside the lock
            Queue& queue = callers_[caller];
            if (queue.waiting.size() >= std::max<std::size_t>(1, share_.max_per_caller)) return 0;
            if (queue.waiting.empty()) turns_.push_back(caller);
            ticket = ++last_ticket_;
            queue.waiting.push_back({ticket, std::move(job)});
            ++queued_;
        }
        wake_.notify_one();
        return ticket;
    }

    // Takes a job out of the queue before it runs (its client has gone), giving its place back at
    // once; empty when it is not waiting (already running, done or dropped).
    Job withdraw(const std::string& caller, Ticket ticket) {
        std::lock_guard lock(mutex_);
        auto found = callers_.find(caller);
        if (found == callers_.end()) return Job();
        Queue& queue = found->second;
        auto job = std::find_if(queue.waiting.begin(), queue.waiting.end(),
                                [&](const Waiting& waiting) { return waiting.ticket == ticket; });
        if (job == queue.waiting.end()) return Job();
        Job taken = std::move(job->job);
        queue.waiting.erase(job);
        --queued_;
        if (queue.waiting.empty()) {
            turns_.erase(std::remove(turns_.begin(), turns_.end(), caller), turns_.end());
            if (queue.running == 0) callers_.erase(found);
        }
        return taken;
    }

    // On a worker: waits for the next job in turn. False once the queue has stopped.
    bool next(Job& job, std::string& caller) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || take(job, caller); });
        return !stopping_;
    }

    // On a worker: the job `next` gave it has ended (and what it held is gone).
    void finished(const std::string& caller) {
        {
            std::lock_guard lock(mutex_);
            --running_;
            auto found = callers_.find(caller);
            if (found != callers_.end() && --found->second.running == 0 && found->second.waiting.empty())
                callers_.erase(found);
        }
        // A job of this caller may wait for the place just freed.
        wake_.notify_all();
    }

    // Wakes every worker to end; queued jobs are dropped unrun.
    void stop() {
        std::map<std::string, Queue> dropped;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            dropped.swap(callers_);
            turns_.clear();
            queued_ = 0;
        }
        wake_.notify_all();
    }

private:
    struct Waiting {
        Ticket ticket;
        Job job;
    };
    struct Queue {
        std::deque<Waiting> waiting;
        unsigned running = 0;
    };

    // The next job, taken from the first caller in turn below its share; none when all wait.
    bool take(Job& job, std::string& caller) {
        const bool spare = running_ + share_.keep_idle < share_.workers;
        auto turn = std::find_if(turns_.begin(), turns_.end(),
                                 [&](const std::string& name) { return callers_[name].running < share_.per_caller; });
        if (turn == turns_.end() && spare) turn = turns_.begin();
        if (turn == turns_.end()) return false;
        Queue& queue = callers_[*turn];
        job = std::move(queue.waiting.front().job);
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

    FairShare share_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, Queue> callers_;  // those with jobs waiting or running
    std::deque<std::string> turns_;         // callers with jobs waiting, next turn first
    std::size_t queued_ = 0;
    Ticket last_ticket_ = 0;
    unsigned running_ = 0;
    bool stopping_ = false;
};

// A worker's loop: runs each job `next` gives it, with `run`, until the queue stops.
template <typename Job, typename Run>
void work_through(FairQueue<Job>& queue, Run run) {
    Job job;
    std::string caller;
    while (queue.next(job, caller)) {
        try {
            run(job);
        } catch (...) {
            // A job answers its own failures; one that throws anyway costs only itself.
        }
        job = Job();  // what it holds goes before its place is given back
        queue.finished(caller);
    }
}

}  // namespace slatewise::backend
