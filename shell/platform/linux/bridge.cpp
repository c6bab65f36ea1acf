/*
 * Carries calls from a page's script to the native modules and sends the answers back as JSON
 * envelopes. attach() ties a PageLink to a web view; on_message turns a script message into a
 * Call, which CallHandler takes with a callback into the modules, and on_load_changed records the
 * address that calls are read against. Key, script and modules belong to the CommandBridge and are
 * shared by the views it is attached to, so it must outlive their links.
 */
#include "platform/linux/bridge.hpp"

#include <iostream>
#include <memory>

#include "core/bridge/bridge_script.hpp"
#include "core/bridge/page_calls.hpp"
#include "core/local_origin.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace slatewise::linux_desktop {
namespace {

// A page's pending promise, with the script context its answer is made in.
class PendingReply {
public:
    // The extra reference lets the reply be answered after on_message has returned, as a module
    // that finishes later needs.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(share(context)) {}
    ~PendingReply() { webkit_script_message_reply_unref(reply_); }
    // A copy would drop the same reply reference twice, so owners share one object instead.
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // The bridge script reads the envelope and settles the promise.
    void answer(const nlohmann::json& envelope) const {
        const std::string text = envelope.dump();
        auto value = adopt(jsc_value_new_from_json(context_.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    GObjectPtr<JSCContext> context_;
};

// The bridge's state for one web view, freed with the view.
struct PageLink {
    // The label is a copy, while context, key and modules are borrowed from the CommandBridge.
    struct Parts {
        WebKitWebView* view;
        std::string label;
        const AppContext& context;
        const InvokeKey& key;
        BridgeModules& modules;
    };
    explicit PageLink(Parts parts) : parts(std::move(parts)) {}
    // The manager can outlive the view. Its handler carries this link as data, so it must be
    // disconnected before the link is freed.
    ~PageLink() {
        if (manager) g_signal_handler_disconnect(manager.get(), message_handler);
    }

    Parts parts;
    GObjectPtr<WebKitUserContentManager> manager;
    gulong message_handler = 0;
    std::string committed_uri;  // address of the document now shown
    UnansweredCalls<PendingReply> unanswered;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto& link = *static_cast<PageLink*>(data);
    JSCContext* script_context = jsc_value_get_context(message);
    auto pending = std::make_shared<PendingReply>(reply, script_context);
    const GText json(jsc_value_to_json(message, 0));
    // Uses the committed address because the view's own URI can already name a page whose load is
    // only starting. A message that gives no JSON is read as an empty string.
    const Call call = read_call(json ? json.get() : "", link.parts.label, link.committed_uri);
    const Responder responder(
        [pending](const std::optional<nlohmann::json>& value) {
            // Resolving with "Home" sends {"ok":true,"value":"Home"}; resolving without a value
            // leaves "value" out.
            nlohmann::json envelope = {{"ok", true}};
            if (value) envelope["value"] = *value;
            pending->answer(envelope);
        },
        [pending](const std::string& error) {
            pending->answer({{"ok", false}, {"error", error}});
        });

    // A view outside a window gives a null window here; the callback below then returns false
    // before any module can use it.
    const CallSite site{window_of(GTK_WIDGET(link.parts.view)), link.parts.view};
    const CallHandler handler(
        link.parts.context.permissions, link.parts.key, {kLocalScheme, kLocalHost},
        [&link, site](const Invocation& invocation, const Responder& r) {
            return site.window && link.parts.modules.dispatch(invocation, r, site);
        },
        std::cerr);
    // A call for which handle() returns false keeps its reply, under a reference of its own, until
    // the next document commits.
    if (!handler.handle(call, responder)) link.unanswered.keep(std::make_unique<PendingReply>(reply, script_context));
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto& link = *static_cast<PageLink*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    link.committed_uri = uri ? uri : "";
    link.unanswered.clear();  // their document is gone
}

}  // namespace

// Members are initialised in the order the class declares them, so key_ must stay declared before
// script_, which is built from it.
CommandBridge::CommandBridge(const AppContext& context)
    : context_(context),
      key_(InvokeKey::generate()),
      script_(bridge_script(kBridgeHandlerName, key_)),
      modules_(context) {}

void CommandBridge::attach(WebKitWebView* view, const std::string& label) {
    auto* link = new PageLink({.view = view, .label = label, .context = context_, .key = key_, .modules = modules_});
    g_object_set_data_full(G_OBJECT(view), "slatewise-bridge", link,
                           [](gpointer data) { delete static_cast<PageLink*>(data); });

    const std::string handler_name(kBridgeHandlerName);
    link->manager = share(webkit_web_view_get_user_content_manager(view));
    const std::string signal = "script-message-with-reply-received::" + handler_name;
    // Connected before the handler is registered, so that no message can arrive while nobody is
    // listening.
    link->message_handler = g_signal_connect(link->manager.get(), signal.c_str(), G_CALLBACK(on_message), link);
    webkit_user_content_manager_register_script_message_handler_with_reply(link->manager.get(), handler_name.c_str(),
                                                                           nullptr);

    // Injection at document start puts the script in place before the page's own scripts run; the
    // two null lists leave the addresses unrestricted.
    WebKitUserScript* script = webkit_user_script_new(script_.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(link->manager.get(), script);
    webkit_user_script_unref(script);

    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), link);
}

}  // namespace slatewise::linux_desktop
