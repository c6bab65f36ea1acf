#pragma once
// The threads that wait on the database, and the only ones: each owns one connection and runs
// the jobs given to it one after another, so a connection is never shared. The HTTP loops hand
// work here and go on serving; a slow statement holds one of these threads, nothing else.
//
// Jobs are queued per caller (an account, or a client without one), and callers take turns. A
// caller runs `per_caller` jobs at once, more only while that many workers would still stay idle,
// so one account's slow requests cannot hold every worker while another teacher's read waits.
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service/config/settings.hpp"
#include "service/db/connection.hpp"
#include "service/db/statements.hpp"
#include "service/fair_queue.hpp"

namespace slatewise::backend {

// The queue is full: the request is answered 503 with Retry-After.
class PoolBusy : public std::runtime_error {
public:
    PoolBusy() : std::runtime_error("the database workers' queue is full") {}
};

class DatabasePool {
public:
    using Job = std::function<void(Connection&)>;

    // Connections open on first use, and again after the server went away.
    DatabasePool(ConnectionSettings settings, PoolSettings pool);
    ~DatabasePool();
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;

    using Ticket = FairQueue<Job>::Ticket;

    // Safe from any thread. 0, with the job dropped unrun, when the queue is full or the pool has
    // stopped.
    Ticket submit(const std::string& caller, Job job);
    // Takes a job out of the queue before it runs (its client has gone), giving its place back at
    // once; empty when it is not waiting (already running, done or dropped).
    Job withdraw(const std::string& caller, Ticket ticket);
    // Jobs under way finish; queued ones are dropped unrun.
    void stop();

private:
    void serve();

    const ConnectionSettings settings_;
    FairQueue<Job> queue_;
    std::vector<std::thread> threads_;
};

// Each call is a job on the pool in `caller`'s turn, waited for: the connection is held only
// while the statements run. Throws PoolBusy when the queue is full, DatabaseUnavailable when the
// pool stops first.
class BorrowedConnection : public Statements {
public:
    // `gone`: the client's hang-up, which cancels a statement under way.
    BorrowedConnection(DatabasePool& pool, std::string caller, const std::atomic<bool>* gone)
        : pool_(pool), caller_(std::move(caller)), gone_(gone) {}
    QueryResult exec(const std::string& sql, const std::vector<Param>& params = {}) override;
    std::vector<QueryResult> transaction(const std::vector<Statement>& statements) override;

private:
    template <typename Work>
    auto borrow(Work work) -> decltype(work(std::declval<Connection&>()));

    DatabasePool& pool_;
    std::string caller_;
    const std::atomic<bool>* gone_;
};

}  // namespace slatewise::backend
