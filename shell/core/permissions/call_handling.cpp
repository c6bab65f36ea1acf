/*
 * Takes a page's call through a fixed order of gates: invoke key, access, then dispatch.
 * CallHandler asks classify_origin and resolve_access about the whole command text, and
 * split_command supplies the parts the dispatcher receives. The outcome travels back through a
 * Responder, whose copies share one state.
 */
#include "core/permissions/call_handling.hpp"

namespace slatewise {

Responder::Responder(Resolve resolve, Reject reject)
    : state_(std::make_shared<State>(State{std::move(resolve), std::move(reject)})) {}

void Responder::resolve(const std::optional<nlohmann::json>& value) const {
    if (state_->settled) return;
    // Set before the callback runs, so a callback that settles again is ignored.
    state_->settled = true;
    state_->resolve(value);
}

void Responder::reject(const std::string& message) const {
    if (state_->settled) return;
    state_->settled = true;
    state_->reject(message);
}

CommandName split_command(std::string_view key) {
    constexpr std::string_view kPrefix = "plugin:";
    if (!key.starts_with(kPrefix)) return {false, {}, key};
    const std::string_view rest = key.substr(kPrefix.size());
    const std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return {true, rest, {}};
    const std::string_view after = rest.substr(bar + 1);
    // A second bar ends the command: "plugin:a|b|c" gives module "a" and command "b".
    return {true, rest.substr(0, bar), after.substr(0, after.find('|'))};
}

CallHandler::CallHandler(const Grant& grant, const InvokeKey& key, LocalOrigin local, CommandDispatcher dispatcher,
                         std::ostream& diagnostics)
    : grant_(grant), key_(key), local_(local), dispatcher_(std::move(dispatcher)), diagnostics_(diagnostics) {}

bool CallHandler::handle(const Call& call, const Responder& responder) const {
    if (!key_.matches(call.presented_key)) {
        diagnostics_ << "slatewise: dropped a page command: the invoke key did not match" << std::endl;
        return false;
    }

    const CallOrigin origin = classify_origin(call.page_url, local_);
    const bool allowed = !resolve_access(grant_, call.command, call.window_label, call.webview_label, origin).empty();

    const CommandName name = split_command(call.command);
    // Module commands need a grant, except the channel fetch. Application commands need one only
    // from a remote page or when the grant has an application manifest.
    const bool checked = name.is_module ? call.command != kChannelFetchCommand
                                        : origin.kind == CallOrigin::Kind::remote || grant_.has_app_manifest;
    if (checked && !allowed) {
        responder.reject("Command " + call.command + " not allowed by ACL");
        return true;
    }

    // The invocation holds views and a reference into the call, so a module that settles later
    // must copy what it needs.
    if (!dispatcher_({name.module, name.command, call}, responder))
        responder.reject("Command " + std::string(name.command) + " not found");
    return true;
}

}  // namespace slatewise
