#pragma once
// The threads that wait on the database, and the only ones: each owns one connection and runs
// the jobs given to it one after another, so a connection is never shared. The HTTP loops hand
// work here and go on serving; a slow statement holds one of these threads, nothing else.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "service/db/connection.hpp"

namespace slatewise::backend {

class DatabasePool {
public:
    using Job = std::function<void(Connection&)>;

    // Connections open on first use, and again after the server went away.
    DatabasePool(ConnectionSettings settings, unsigned threads);
    ~DatabasePool();
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;

    // Safe from any thread. After stop() the job is dropped unrun.
    void submit(Job job);
    // Jobs under way finish; queued ones are dropped unrun.
    void stop();

private:
    void serve();

    const ConnectionSettings settings_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace slatewise::backend
