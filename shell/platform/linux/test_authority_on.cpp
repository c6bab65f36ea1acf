/*
 * Lets the web engine accept a service certificate signed by the test authority. The service's
 * host and port come from the backend URL; a separate TLS connection is made there, checked
 * against the authority file alone, and the certificate it presents is then allowed for that host.
 * The calls block, so the work is finished on return. Without the variable, a backend URL or an
 * https scheme, nothing is changed.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/linux/test_authority.hpp"

namespace slatewise::linux_desktop {
namespace {

// Bounds each blocking socket operation, not the whole exchange.
constexpr guint kHandshakeTimeoutSeconds = 10;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct UriFree {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// The certificate the service presents, when the authority vouches for it
// under `host`; null (with the reason on stderr) otherwise.
GObjectPtr<GTlsCertificate> vouched_certificate(const char* ca_file, const char* host, int port) {
    GError* raw = nullptr;
    const auto database = adopt(g_tls_file_database_new(ca_file, &raw));
    // Each GLib call reports through raw, and error then takes ownership. Every failure returns,
    // so raw is still null when the next call receives it, as GLib requires.
    ErrorPtr error(raw);
    if (!database) {
        std::fprintf(stderr, "slatewise: the test authority %s cannot be read: %s\n", ca_file, error->message);
        return {};
    }
    const auto client = adopt(g_socket_client_new());
    g_socket_client_set_timeout(client.get(), kHandshakeTimeoutSeconds);
    const auto plain =
        adopt(g_socket_client_connect_to_host(client.get(), host, static_cast<guint16>(port), nullptr, &raw));
    error.reset(raw);
    if (!plain) {
        std::fprintf(stderr, "slatewise: the service %s:%d cannot be reached: %s\n", host, port, error->message);
        return {};
    }
    // The name the certificate must match; the handshake checks it along with the signature.
    const auto identity = adopt(g_network_address_new(host, static_cast<guint16>(port)));
    const auto tls = adopt(g_tls_client_connection_new(G_IO_STREAM(plain.get()), identity.get(), &raw));
    error.reset(raw);
    if (!tls) {
        std::fprintf(stderr, "slatewise: no TLS for the test authority: %s\n", error->message);
        return {};
    }
    // Only this authority: a certificate the system would trust is not the test's.
    g_tls_connection_set_database(G_TLS_CONNECTION(tls.get()), database.get());
    // Any verification error fails the handshake: nothing handles accept-certificate.
    const gboolean shaken = g_tls_connection_handshake(G_TLS_CONNECTION(tls.get()), nullptr, &raw);
    error.reset(raw);
    if (!shaken) {
        std::fprintf(stderr, "slatewise: the test authority does not vouch for %s:%d: %s\n", host, port,
                     error->message);
        return {};
    }
    // The getter lends a certificate the connection owns, but the result must outlive tls, hence
    // share() and not adopt().
    auto peer = share(g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls.get())));
    g_io_stream_close(tls.get(), nullptr, nullptr);
    return peer;
}

}  // namespace

void trust_test_authority(const WebEngine& engine, const AppContext& context) {
    const char* ca_file = std::getenv("SLATEWISE_TEST_CA_FILE");
    if (!ca_file || !context.backend.url) return;
    const std::unique_ptr<GUri, UriFree> uri(g_uri_parse(context.backend.url->c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri || g_strcmp0(g_uri_get_scheme(uri.get()), "https") != 0) return;
    const char* host = g_uri_get_host(uri.get());
    // GUri gives -1 for an address with no port, which becomes 443; an explicit 8443 is kept.
    const int port = g_uri_get_port(uri.get()) > 0 ? g_uri_get_port(uri.get()) : 443;
    const auto certificate = vouched_certificate(ca_file, host, port);
    if (!certificate) return;
#if SLATEWISE_GTK_MAJOR == 4
    // On GTK 4 the permission belongs to a network session, so the program's own session and the
    // automation one each need it. The automation session is null when automation is not enabled.
    webkit_network_session_allow_tls_certificate_for_host(engine.session.get(), certificate.get(), host);
    if (WebKitNetworkSession* driven = webkit_web_context_get_network_session_for_automation(engine.context.get()))
        webkit_network_session_allow_tls_certificate_for_host(driven, certificate.get(), host);
#else
    webkit_web_context_allow_tls_certificate_for_host(engine.context.get(), certificate.get(), host);
#endif
}

}  // namespace slatewise::linux_desktop
