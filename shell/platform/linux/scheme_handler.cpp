/*
 * Answers WebKit's requests for the local scheme out of the application context. Registration ties
 * answer() to a web context once and hands it the AppContext by address; each request then goes
 * through answer_request, whose status, headers and body are repacked as a WebKit response. The
 * body is not copied on the way: it changes owner from the reply to a GBytes that the response's
 * stream reads.
 */
#include "platform/linux/scheme_handler.hpp"

#include <libsoup/soup.h>

#include "core/local_origin.hpp"
#include "core/scheme_answer.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace slatewise::linux_desktop {
namespace {

void answer(WebKitURISchemeRequest* request, gpointer data) {
    const AppContext& context = *static_cast<const AppContext*>(data);
    SchemeAnswer reply = answer_request(context.assets, context.config.security.extra_headers, kLocalOrigin,
                                        webkit_uri_scheme_request_get_uri(request), context.backend);

    // The string moves to the heap because WebKit may read the stream after this function has
    // returned. The GBytes points straight at its characters, and the free function deletes it
    // with the last reference.
    auto* body = new std::string(std::move(reply.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    const auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    const auto response =
        adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(reply.status),
                                          reply.status == 200 ? "OK" : "Internal Server Error");
    // fetch() only sees headers given here; the content type must be among them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : reply.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    // The stream holds its own reference, so dropping this one does not free the body.
    g_bytes_unref(bytes);
}

}  // namespace

void register_local_scheme(WebKitWebContext* web_context, const AppContext& context) {
    // Marks the web context: a scheme registered twice would be an error.
    static constexpr char kRegistered[] = "slatewise-local-scheme";
    if (g_object_get_data(G_OBJECT(web_context), kRegistered)) return;
    const std::string scheme(kLocalScheme);
    // Only the address is stored, with no destroy notify, so nothing here frees or copies the
    // context.
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), answer, const_cast<AppContext*>(&context),
                                           nullptr);
    g_object_set_data(G_OBJECT(web_context), kRegistered, GINT_TO_POINTER(1));
}

}  // namespace slatewise::linux_desktop
