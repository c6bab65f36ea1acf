/* The GTK 4 baseline of the start-up benchmark: a WebKitGTK 6.0 window with
 * default settings that loads one address and prints when it has loaded
 * ("loaded <µs since the epoch>", like the shell's probe build). */
#include <stdio.h>
#include <webkit/webkit.h>

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    static gboolean reported = FALSE;
    if (event != WEBKIT_LOAD_FINISHED || reported) return;
    reported = TRUE;
    printf("loaded %lld\n", (long long)g_get_real_time());
    fflush(stdout);
}

static void on_destroy(GtkWidget* window, gpointer loop) {
    (void)window;
    g_main_loop_quit(loop);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bare_window_gtk4 <address>\n");
        return 2;
    }
    gtk_init();
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), loop);
    gtk_window_set_child(GTK_WINDOW(window), view);
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    g_main_loop_run(loop);
    return 0;
}
