/*
 * Prints a web view's page with WebKit's print operation, either through the dialog or straight to
 * a file. print_later queues a Request, run checks on the main loop that the view still sits in
 * the same window, and print_now does the printing. settings_ carries the user's choices from one
 * print to the next. An operation that goes on printing is released by its own "finished" signal.
 */
#include "platform/linux/print.hpp"

#include <cstdio>
#include <memory>

#include "platform/linux/print_target.hpp"

namespace slatewise::linux_desktop {
namespace {

GObjectPtr<GtkPageSetup> page_setup_without_margins() {
    auto setup = adopt(gtk_page_setup_new());
    gtk_page_setup_set_top_margin(setup.get(), 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup.get(), 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup.get(), 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup.get(), 0, GTK_UNIT_MM);
    return setup;
}

void report_failure(WebKitPrintOperation*, GError* error, gpointer) {
    std::fprintf(stderr, "slatewise: printing failed: %s\n", error ? error->message : "unknown error");
}

void release(WebKitPrintOperation* operation, gpointer) { g_object_unref(operation); }

// A printing operation keeps its own reference until it has finished.
WebKitPrintOperation* print_on_its_own(GObjectPtr<WebKitPrintOperation> operation) {
    // The handle gives up its reference without dropping it; release() drops it on "finished",
    // which WebKit emits after a failure too.
    WebKitPrintOperation* printing = operation.release();
    g_signal_connect(printing, "finished", G_CALLBACK(release), nullptr);
    return printing;
}

}  // namespace

struct PrintSupport::Request {
    // A plain pointer: the PrintSupport must still exist when the idle callback runs.
    PrintSupport* support;
    // These references keep both objects alive while queued, so run() cannot mistake a new window
    // at a reused address for the old one.
    GObjectPtr<WebKitWebView> view;
    GObjectPtr<GtkWindow> window;
};

PrintSupport::PrintSupport() : settings_(adopt(gtk_print_settings_new())) {}

void PrintSupport::print_later(WebKitWebView* view, GtkWindow* window) {
    g_idle_add(run, new Request{this, share(view), share(window)});
}

gboolean PrintSupport::run(gpointer data) {
    // Owns the request from here, so both branches free it.
    const std::unique_ptr<Request> request(static_cast<Request*>(data));
    // The window may have closed since the page asked.
    if (window_of(GTK_WIDGET(request->view.get())) == request->window.get())
        request->support->print_now(request->view.get(), request->window.get());
    else
        std::fputs("slatewise: printing failed: the page has no window\n", stderr);
    return G_SOURCE_REMOVE;
}

void PrintSupport::print_now(WebKitWebView* view, GtkWindow* window) {
    // One dialog at a time: it runs its own loop, in which a second request
    // would otherwise open a second dialog.
    if (dialog_open_) return;

    auto operation = adopt(webkit_print_operation_new(view));
    webkit_print_operation_set_page_setup(operation.get(), page_setup_without_margins().get());
    g_signal_connect(operation.get(), "failed", G_CALLBACK(report_failure), nullptr);

    if (const char* pdf = test_print_file()) {
        // Works on a copy so that the file printer and its output address do not end up in
        // settings_ for later prints.
        const auto to_file = adopt(gtk_print_settings_copy(settings_.get()));
        const GText uri(g_filename_to_uri(pdf, nullptr, nullptr));
        gtk_print_settings_set_printer(to_file.get(), "Print to File");
        gtk_print_settings_set(to_file.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        gtk_print_settings_set(to_file.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri.get() : "");
        webkit_print_operation_set_print_settings(operation.get(), to_file.get());
        // Starts without a dialog and returns before the printing has finished, hence the detached
        // reference.
        webkit_print_operation_print(print_on_its_own(std::move(operation)));
        return;
    }

    webkit_print_operation_set_print_settings(operation.get(), settings_.get());
    dialog_open_ = true;
    const WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(operation.get(), window);
    dialog_open_ = false;
    // After a cancelled dialog the operation is dropped on return, and settings_ stays as it was.
    if (response != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) return;
    // Keep the user's choices (printer, copies) for the next print; the
    // operation goes on printing after the dialog.
    if (GtkPrintSettings* chosen = webkit_print_operation_get_print_settings(operation.get());
        chosen && chosen != settings_.get())
        settings_ = share(chosen);
    // The dialog call has already started the printing; this only keeps the operation alive until
    // it finishes.
    print_on_its_own(std::move(operation));
}

}  // namespace slatewise::linux_desktop
