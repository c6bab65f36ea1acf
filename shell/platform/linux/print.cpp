#include "platform/linux/print.hpp"

#include <cstdio>

#include "platform/linux/print_target.hpp"

namespace slatewise::linux_desktop {
namespace {

GtkPageSetup* page_setup_without_margins() {
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);
    return setup;
}

void report_failure(WebKitPrintOperation*, GError* error, gpointer) {
    std::fprintf(stderr, "slatewise: printing failed: %s\n", error ? error->message : "unknown error");
}

void release(WebKitPrintOperation* operation, gpointer) { g_object_unref(operation); }

}  // namespace

struct PrintSupport::Request {
    PrintSupport* support;
    WebKitWebView* view;
    GtkWindow* window;
};

PrintSupport::PrintSupport() : settings_(gtk_print_settings_new()) {}

PrintSupport::~PrintSupport() { g_object_unref(settings_); }

void PrintSupport::print_later(WebKitWebView* view, GtkWindow* window) {
    auto* request = new Request{this, WEBKIT_WEB_VIEW(g_object_ref(view)), GTK_WINDOW(g_object_ref(window))};
    g_idle_add(run, request);
}

gboolean PrintSupport::run(gpointer data) {
    auto* request = static_cast<Request*>(data);
    // The window may have closed since the page asked.
    if (window_of(GTK_WIDGET(request->view)) == request->window)
        request->support->print_now(request->view, request->window);
    else
        std::fputs("slatewise: printing failed: the page has no window\n", stderr);
    g_object_unref(request->view);
    g_object_unref(request->window);
    delete request;
    return G_SOURCE_REMOVE;
}

void PrintSupport::print_now(WebKitWebView* view, GtkWindow* window) {
    // One dialog at a time: it runs its own loop, in which a second request
    // would otherwise open a second dialog.
    if (dialog_open_) return;

    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    GtkPageSetup* setup = page_setup_without_margins();
    webkit_print_operation_set_page_setup(operation, setup);
    g_object_unref(setup);
    g_signal_connect(operation, "failed", G_CALLBACK(report_failure), nullptr);

    if (const char* pdf = test_print_file()) {
        GtkPrintSettings* to_file = gtk_print_settings_copy(settings_);
        gchar* uri = g_filename_to_uri(pdf, nullptr, nullptr);
        gtk_print_settings_set_printer(to_file, "Print to File");
        gtk_print_settings_set(to_file, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        gtk_print_settings_set(to_file, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri : "");
        webkit_print_operation_set_print_settings(operation, to_file);
        g_signal_connect(operation, "finished", G_CALLBACK(release), nullptr);
        webkit_print_operation_print(operation);
        g_free(uri);
        g_object_unref(to_file);
        return;
    }

    webkit_print_operation_set_print_settings(operation, settings_);
    dialog_open_ = true;
    const WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(operation, window);
    dialog_open_ = false;
    if (response != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
        g_object_unref(operation);
        return;
    }
    // Keep the user's choices (printer, copies) for the next print; the
    // operation goes on printing after the dialog and is released when done.
    if (GtkPrintSettings* chosen = webkit_print_operation_get_print_settings(operation);
        chosen && chosen != settings_) {
        g_object_unref(settings_);
        settings_ = GTK_PRINT_SETTINGS(g_object_ref(chosen));
    }
    g_signal_connect(operation, "finished", G_CALLBACK(release), nullptr);
}

}  // namespace slatewise::linux_desktop
