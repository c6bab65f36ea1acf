/*
 * Runs one browser sign-in at a time for the page, as a small state machine over listener_ and
 * answer_. A listen replaces both and gives the page a redirect address, which then serves as the
 * flow's key. When the listener ends, ended() turns the outcome into JSON and stores it; the
 * page's repeated wait calls collect it once. Window focus goes through a weak reference, so a
 * sign-in never keeps a window alive.
 */
#include "platform/linux/sign_in_module.hpp"

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/system_browser.hpp"

namespace slatewise::linux_desktop {

SignInModule::SignInModule() { g_weak_ref_init(&window_, nullptr); }

SignInModule::~SignInModule() { g_weak_ref_clear(&window_); }

bool SignInModule::dispatch(std::string_view command, const Invocation& invocation, const Responder& responder,
                            GtkWindow* window) {
    if (command == "listen") {
        listen(responder, window);
    } else if (command == "open_browser") {
        const nlohmann::json& payload = invocation.call.payload;
        // A payload that is not an object gets end() too, so one comparison covers both a wrong
        // shape and a missing key.
        const auto url = payload.is_object() ? payload.find("url") : payload.end();
        if (url == payload.end() || !url->is_string()) {
            responder.reject("open_browser needs {url}");
            // True means the command was recognised, even though the call was rejected.
            return true;
        }
        const Result<void> opened = open_in_browser(url->get<std::string>());
        if (opened.ok()) {
            responder.resolve();
        } else {
            responder.reject(opened.error().message);
        }
    } else if (command == "wait") {
        wait(invocation.call.payload, responder);
    } else if (command == "cancel") {
        // The listener object stays, so a later wait with its address still matches this flow.
        if (listener_) listener_->cancel();
        responder.resolve();
    } else {
        return false;
    }
    return true;
}

void SignInModule::listen(const Responder& responder, GtkWindow* window) {
    if (listener_) listener_->cancel();
    listener_.reset();
    // Cleared after the old listener is gone, so nothing its closing stored can pass for the new
    // flow's answer.
    answer_.reset();
    auto opened = LoopbackRedirect::open(kTimeout, [this](const LoopbackRedirect::Ending& ending) { ended(ending); });
    if (!opened.ok()) {
        responder.reject(opened.error().message);
        return;
    }
    listener_ = std::move(opened).take();
    g_weak_ref_set(&window_, window);
    responder.resolve(nlohmann::json{{"redirectTo", listener_->redirect_to()}});
}

void SignInModule::wait(const nlohmann::json& payload, const Responder& responder) {
    const auto flow = payload.is_object() ? payload.find("redirectTo") : payload.end();
    if (!listener_ || flow == payload.end() || *flow != listener_->redirect_to()) {
        // An older sign-in of the page: a newer one has replaced it.
        responder.resolve(nlohmann::json{{"closed", "cancelled"}});
    } else if (answer_) {
        // The exchange empties answer_, so the same answer is not given twice; once listening has
        // stopped, a second wait is rejected.
        responder.resolve(*std::exchange(answer_, std::nullopt));
    } else if (listener_->listening()) {
        responder.resolve(nlohmann::json{{"pending", true}});
    } else {
        responder.reject("this sign-in has already been answered");
    }
}

void SignInModule::ended(const LoopbackRedirect::Ending& ending) {
    nlohmann::json answer;
    switch (ending.how) {
        case LoopbackRedirect::Closed::answered:
            if (ending.outcome.error.empty()) {
                answer = {{"code", ending.outcome.code}};
            } else {
                answer = {{"error", ending.outcome.error}, {"error_description", ending.outcome.error_description}};
            }
            // The weak reference yields a strong one, or null if the window has been destroyed;
            // adopt releases it after use.
            if (auto window = adopt(static_cast<GtkWindow*>(g_weak_ref_get(&window_))))
                gtk_window_present(window.get());
            break;
        case LoopbackRedirect::Closed::timed_out:
            answer = {{"closed", "timeout"}};
            break;
        case LoopbackRedirect::Closed::cancelled:
            answer = {{"closed", "cancelled"}};
            break;
    }
    answer_ = std::move(answer);
}

}  // namespace slatewise::linux_desktop
