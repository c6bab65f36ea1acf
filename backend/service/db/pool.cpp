#include "service/db/pool.hpp"

#include <algorithm>
#include <future>
#include <memory>

#include "service/db/abandon.hpp"

namespace slatewise::backend {

DatabasePool::DatabasePool(ConnectionSettings settings, PoolSettings pool)
    : settings_(std::move(settings)), limits_(pool) {
    for (unsigned i = 0; i < std::max(1u, limits_.threads); ++i) threads_.emplace_back([this] { serve(); });
}

DatabasePool::~DatabasePool() { stop(); }

DatabasePool::Ticket DatabasePool::submit(const std::string& caller, Job job) {
    Ticket ticket = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queued_ >= limits_.max_queued) return 0;  // `job` goes with this frame, outside the lock
        Queue& queue = callers_[caller];
        // One caller fills at most a quarter of the queue, so that its flood is refused, not everyone's.
        if (queue.waiting.size() >= std::max<std::size_t>(1, limits_.max_queued / 4)) return 0;
        if (queue.waiting.empty()) turns_.push_back(caller);
        ticket = ++last_ticket_;
        queue.waiting.push_back({ticket, std::move(job)});
        ++queued_;
    }
    wake_.notify_one();
    return ticket;
}

DatabasePool::Job DatabasePool::withdraw(const std::string& caller, Ticket ticket) {
    std::lock_guard lock(mutex_);
    auto found = callers_.find(caller);
    if (found == callers_.end()) return nullptr;
    Queue& queue = found->second;
    auto job = std::find_if(queue.waiting.begin(), queue.waiting.end(),
                            [&](const Waiting& waiting) { return waiting.ticket == ticket; });
    if (job == queue.waiting.end()) return nullptr;
    Job taken = std::move(job->job);
    queue.waiting.erase(job);
    --queued_;
    if (queue.waiting.empty()) {
        turns_.erase(std::remove(turns_.begin(), turns_.end(), caller), turns_.end());
        if (queue.running == 0) callers_.erase(found);
    }
    return taken;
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

template <typename Work>
auto BorrowedConnection::borrow(Work work) -> decltype(work(std::declval<Connection&>())) {
    using Answer = decltype(work(std::declval<Connection&>()));
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    const std::atomic<bool>* gone = gone_;
    // Only the job holds the promise: dropped unrun (the pool stopping), it breaks it.
    bool queued = pool_.submit(caller_, [promise = std::move(promise), gone, work = std::move(work)](Connection& db) {
        AbandonWatch watch(gone);
        try {
            promise->set_value(work(db));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (!queued) throw PoolBusy();
    try {
        return answer.get();
    } catch (const std::future_error&) {
        throw DatabaseUnavailable("the service is stopping");
    }
}

QueryResult BorrowedConnection::exec(const std::string& sql, const std::vector<Param>& params) {
    return borrow([&sql, &params](Connection& db) { return db.exec(sql, params); });
}

std::vector<QueryResult> BorrowedConnection::transaction(const std::vector<Statement>& statements) {
    return borrow([&statements](Connection& db) { return db.transaction(statements); });
}

}  // namespace slatewise::backend
