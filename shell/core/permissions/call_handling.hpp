#pragma once
// Call handling: every command a page sends passes through here before any
// module sees it.
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/permissions/access.hpp"
#include "core/permissions/grant.hpp"
#include "core/permissions/invoke_key.hpp"

namespace slatewise {

// The shell's internal fetch of channel data; exempt from the grant check.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

struct Call {
    std::string command;  // "plugin:window|title", or a plain application command
    nlohmann::json payload;
    std::string page_url;
    std::string presented_key;
    std::string window_label;
    std::string webview_label;
};

// Settles a page's promise at most once; copies share that one settlement.
class Responder {
public:
    // Nothing stands for "no value", which a page sees as undefined.
    using Resolve = std::function<void(const std::optional<nlohmann::json>&)>;
    using Reject = std::function<void(const std::string&)>;

    Responder(Resolve resolve, Reject reject);

    void resolve(const std::optional<nlohmann::json>& value = std::nullopt) const;
    void reject(const std::string& message) const;
    bool settled() const { return state_->settled; }

private:
    struct State {
        Resolve resolve;
        Reject reject;
        bool settled = false;
    };
    std::shared_ptr<State> state_;
};

// A call that passed the checks, as handed to the modules. `module` is empty
// for an application command.
struct Invocation {
    std::string_view module;
    std::string_view command;
    const Call& call;
};

// Returns false when nobody handles the invocation.
using CommandDispatcher = std::function<bool(const Invocation&, const Responder&)>;

// "plugin:window|title" -> module "window", command "title".
struct CommandName {
    bool is_module = false;
    std::string_view module;
    std::string_view command;  // for an application command, the whole key
};
CommandName split_command(std::string_view key);

class CallHandler {
public:
    CallHandler(const Grant& grant, const InvokeKey& key, LocalOrigin local, CommandDispatcher dispatcher,
                std::ostream& diagnostics);

    // Resolves or rejects through the responder (a module may settle later),
    // or drops the call unanswered when its invoke key is wrong: then it
    // returns false.
    bool handle(const Call& call, const Responder& responder) const;

private:
    const Grant& grant_;
    const InvokeKey& key_;
    LocalOrigin local_;
    CommandDispatcher dispatcher_;
    std::ostream& diagnostics_;
};

}  // namespace slatewise
