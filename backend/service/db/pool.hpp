#pragma once
// The threads that wait on the database, and the only ones: each owns one connection and runs
// the jobs given to it one after another, so a connection is never shared. The HTTP loops hand
// work here and go on serving; a slow statement holds one of these threads, nothing else.
//
// Jobs are queued per caller (an account, or a client without one), and callers take turns. A
// caller runs `per_caller` jobs at once, more only while that many workers would still stay idle,
// so one account's slow requests cannot hold every worker while another teacher's read waits.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service/config/settings.hpp"
#include "service/db/connection.hpp"
#include "service/db/statements.hpp"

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

    // Names a queued job; 0 names none.
    using Ticket = std::uint64_t;

    // Safe from any thread. 0, with the job dropped unrun, when the queue is full or the pool has
    // stopped.
    Ticket submit(const std::string& caller, Job job);
    // Takes a job out of the queue before it runs (its client has gone), giving its place back at
    // once; empty when it is not waiting (already running, done or dropped).
    Job withdraw(const std::string& caller, Ticket ticket);
    // Jobs under way finish; queued ones are dropped unrun.
    void stop();

private:
    friend class BorrowedConnection;
    struct Waiting {
        Ticket ticket;
        Job job;
    };
    struct Queue {
        std::deque<Waiting> waiting;
        unsigned running = 0;
    };

    void serve();
    // The next job, taken from the first caller in turn below its share; none when all wait.
    bool take(Job& job, std::string& caller);

    const ConnectionSettings settings_;
    const PoolSettings limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, Queue> callers_;  // those with jobs waiting or running
    std::deque<std::string> turns_;         // callers with jobs waiting, next turn first
    std::size_t queued_ = 0;
    Ticket last_ticket_ = 0;
    unsigned running_ = 0;
    bool stopping_ = false;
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
