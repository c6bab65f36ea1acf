#pragma once
// The threads that wait on the database, and the only ones: each owns one connection and runs
// the jobs given to it one after another, so a connection is never shared. The HTTP loops hand
// work here and go on serving; a slow statement holds one of these threads, nothing else.
//
// Jobs are queued per caller (an account, or a client without one), and callers take turns. A
// caller runs `per_caller` jobs at once, more only while that many workers would still stay idle,
// so one account's slow requests cannot hold every worker while another teacher's read waits.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/db/connection.hpp"

namespace slatewise::backend {

struct PoolSettings {
    unsigned threads = 8;
    unsigned per_caller = 2;       // jobs of one caller running at once
    std::size_t max_queued = 256;  // jobs waiting, of all callers together
};

class DatabasePool {
public:
    using Job = std::function<void(Connection&)>;

    // Connections open on first use, and again after the server went away.
    DatabasePool(ConnectionSettings settings, PoolSettings pool);
    ~DatabasePool();
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;

    // Safe from any thread. False, with the job dropped unrun, when the queue is full or the pool
    // has stopped.
    bool submit(const std::string& caller, Job job);
    // Jobs under way finish; queued ones are dropped unrun.
    void stop();

private:
    struct Queue {
        std::deque<Job> waiting;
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
    unsigned running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace slatewise::backend
