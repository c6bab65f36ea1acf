#pragma once
// A request whose client has hung up: while a database thread runs it, the statement it waits for
// is cancelled rather than left to run to the time-out for nobody.
#include <atomic>

namespace slatewise::backend {

// For its lifetime, on this thread, `gone` says whether the work under way is still wanted.
class AbandonWatch {
public:
    explicit AbandonWatch(const std::atomic<bool>* gone);
    ~AbandonWatch();
    AbandonWatch(const AbandonWatch&) = delete;
    AbandonWatch& operator=(const AbandonWatch&) = delete;

private:
    const std::atomic<bool>* previous_;
};

// Whether the work under way on this thread has lost its client.
bool work_abandoned();

}  // namespace slatewise::backend
