#pragma once
// The loopback listener that receives a sign-in's redirect from the system
// browser (RFC 8252): 127.0.0.1 on a port the system picks, one request
// carrying the flow's state, then closed. Runs on the thread-default main
// context; needs GIO only.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "core/sign_in/loopback_request.hpp"

namespace slatewise::linux_desktop {

class LoopbackRedirect {
public:
    enum class Closed { answered, timed_out, cancelled };
    struct Ending {
        Closed how;
        RedirectOutcome outcome;  // filled when answered
    };
    // Called once, when the listener closes by itself or is cancelled; never
    // from the destructor.
    using Handover = std::function<void(const Ending&)>;

    static Result<std::unique_ptr<LoopbackRedirect>> open(std::chrono::milliseconds timeout, Handover handover);
    ~LoopbackRedirect();
    LoopbackRedirect(const LoopbackRedirect&) = delete;
    LoopbackRedirect& operator=(const LoopbackRedirect&) = delete;

    // The address to send the browser back to, state included.
    const std::string& redirect_to() const;
    // Until it has answered, timed out or been cancelled.
    bool listening() const;
    void cancel();

    struct State;

private:
    explicit LoopbackRedirect(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace slatewise::linux_desktop
