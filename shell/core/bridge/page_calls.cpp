/*
 * Turns a posted JSON message into a Call and decides which page address it is judged by. The
 * committed address comes from the caller, while the page field comes from the message itself, so
 * read_call passes both through trusted_page_url before returning.
 */
#include "core/bridge/page_calls.hpp"

#include "core/local_origin.hpp"
#include "core/permissions/access.hpp"

namespace slatewise {

std::string trusted_page_url(std::string_view committed_url, std::string_view presented_page) {
    const LocalOrigin local{kLocalScheme, kLocalHost};
    if (classify_origin(committed_url, local).kind != CallOrigin::Kind::local) return std::string(committed_url);
    // A page address from another origin under a local document is a
    // leftover of the previous document; it keeps its foreign origin.
    return std::string(presented_page);
}

Call read_call(std::string_view message_json, std::string_view label, std::string_view committed_url) {
    Call call;
    call.window_label = call.webview_label = std::string(label);
    // The false argument turns off parse exceptions: malformed text gives a discarded value, which
    // is not an object, so command and key stay empty.
    const nlohmann::json parsed = nlohmann::json::parse(message_json, nullptr, false);
    std::string page;
    if (parsed.is_object()) {
        // A field that is missing or not a string reads as empty, so {"command": 5} names no
        // command.
        const auto text = [&](const char* field) {
            const auto found = parsed.find(field);
            return found != parsed.end() && found->is_string() ? found->get<std::string>() : std::string();
        };
        call.command = text("command");
        call.presented_key = text("key");
        page = text("page");
        if (const auto payload = parsed.find("payload"); payload != parsed.end()) call.payload = *payload;
    }
    call.page_url = trusted_page_url(committed_url, page);
    return call;
}

std::optional<std::string> app_module_value(std::string_view command, const AppIdentity& identity) {
    if (command == "name") return identity.name;
    if (command == "version") return identity.version;
    if (command == "identifier") return identity.identifier;
    return std::nullopt;
}

}  // namespace slatewise
