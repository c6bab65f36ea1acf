#pragma once
// The threads that hash and check passwords. bcrypt takes tens of milliseconds of CPU by design:
// run on a database worker it would hold a connection that other teachers' reads wait for, so
// the sign-in and sign-up steps run here and borrow a connection only for each statement.
//
// Jobs queue per caller, as the database workers' do: one caller's crowd of sign-ins takes turns
// with everyone else's and holds at most a quarter of the waiting places.
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "service/fair_queue.hpp"

namespace slatewise::backend {

struct HashingSettings {
    unsigned threads = 2;         // bcrypt is CPU work: more threads than cores gains nothing
    unsigned per_caller = 1;      // jobs of one caller hashing at once while others wait
    std::size_t max_queued = 64;  // sign-ins waiting, a quarter of them one caller's; past it, 503
};

class HashingPool {
public:
    using Job = std::function<void()>;
    using Ticket = FairQueue<Job>::Ticket;

    explicit HashingPool(HashingSettings settings);
    ~HashingPool();
    HashingPool(const HashingPool&) = delete;
    HashingPool& operator=(const HashingPool&) = delete;

    // Safe from any thread. 0, with the job dropped unrun, when the queue or the caller's part of
    // it is full, or the pool has stopped.
    Ticket submit(const std::string& caller, Job job);
    // Takes a job out of the queue before it runs (its client has gone); empty when not waiting.
    Job withdraw(const std::string& caller, Ticket ticket);
    // Jobs under way finish; queued ones are dropped unrun.
    void stop();

private:
    void serve();

    FairQueue<Job> queue_;
    std::vector<std::thread> threads_;
};

}  // namespace slatewise::backend
