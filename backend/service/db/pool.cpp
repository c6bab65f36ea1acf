/*
 * Runs database jobs on a fixed set of threads, each with a Connection of its own. submit puts a
 * job in the FairQueue, and each thread's serve loop takes jobs out until stop ends the queue and
 * joins the threads. BorrowedConnection makes this look like a direct call: borrow submits a job,
 * blocks on a future and gets the result or the exception there.
 */
#include "service/db/pool.hpp"

#include <algorithm>
#include <future>
#include <memory>

#include "service/db/abandon.hpp"

namespace slatewise::backend {

// One caller may hold a quarter of the waiting places: 25 of 100. With 3 places the division gives
// 0, which FairQueue treats as 1.
DatabasePool::DatabasePool(ConnectionSettings settings, PoolSettings pool)
    : settings_(std::move(settings)),
      // A caller past its share always leaves a share idle: a slow statement may hold a worker for seconds.
      queue_({.workers = pool.threads,
              .per_caller = pool.per_caller,
              .keep_idle = pool.per_caller,
              .max_queued = pool.max_queued,
              .max_per_caller = pool.max_queued / 4}) {
    // Threads start last because serve uses settings_ and queue_, which must be built by then.
    for (unsigned i = 0; i < std::max(1u, pool.threads); ++i) threads_.emplace_back([this] { serve(); });
}

DatabasePool::~DatabasePool() { stop(); }

DatabasePool::Ticket DatabasePool::submit(const std::string& caller, Job job) {
    return queue_.submit(caller, std::move(job));
}

DatabasePool::Job DatabasePool::withdraw(const std::string& caller, Ticket ticket) {
    return queue_.withdraw(caller, ticket);
}

// The joinable test lets the destructor call this again after an explicit stop.
void DatabasePool::stop() {
    queue_.stop();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

void DatabasePool::serve() {
    Connection connection(settings_);
    work_through(queue_, [&connection](Job& job) { job(connection); });
}

template <typename Work>
auto BorrowedConnection::borrow(Work work) -> decltype(work(std::declval<Connection&>())) {
    using Answer = decltype(work(std::declval<Connection&>()));
    // std::function needs a copyable callable and a promise can only be moved, so the job holds it
    // through a shared_ptr.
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
    // References are enough here, since borrow waits until the work has run or been dropped.
    return borrow([&sql, &params](Connection& db) { return db.exec(sql, params); });
}

std::vector<QueryResult> BorrowedConnection::transaction(const std::vector<Statement>& statements) {
    return borrow([&statements](Connection& db) { return db.transaction(statements); });
}

}  // namespace slatewise::backend
