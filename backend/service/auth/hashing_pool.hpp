#pragma once
// The threads that hash and check passwords. bcrypt takes tens of milliseconds of CPU by design:
// run on a database worker it would hold a connection that other teachers' reads wait for, so
// the sign-in and sign-up steps run here and borrow a connection only for each statement.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace slatewise::backend {

struct HashingSettings {
    unsigned threads = 2;         // bcrypt is CPU work: more threads than cores gains nothing
    std::size_t max_queued = 64;  // sign-ins waiting; past it, 503
};

class HashingPool {
public:
    using Job = std::function<void()>;

    explicit HashingPool(HashingSettings settings);
    ~HashingPool();
    HashingPool(const HashingPool&) = delete;
    HashingPool& operator=(const HashingPool&) = delete;

    // Safe from any thread. False, with the job dropped unrun, when the queue is full or the pool
    // has stopped.
    bool submit(Job job);
    // Jobs under way finish; queued ones are dropped unrun.
    void stop();

private:
    void serve();

    const HashingSettings settings_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> waiting_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace slatewise::backend
