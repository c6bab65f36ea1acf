// Linked only into the benchmark build: prints the wall-clock time (µs since
// the epoch) at which the first page finished loading.
#include <cstdio>

#include "platform/linux/load_probe.hpp"

namespace slatewise::linux_desktop {

void attach_load_probe(WebKitWebView* view) {
    static bool attached = false;
    if (attached) return;
    attached = true;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         static bool reported = false;
                         if (event != WEBKIT_LOAD_FINISHED || reported) return;
                         reported = true;
                         std::printf("loaded %lld\n", static_cast<long long>(g_get_real_time()));
                         std::fflush(stdout);
                     }),
                     nullptr);
}

}  // namespace slatewise::linux_desktop
