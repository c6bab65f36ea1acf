#pragma once
// Printing a window's page through the system print dialog, with all four page
// margins at 0 and print settings shared between prints.
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::linux_desktop {

class PrintSupport {
public:
    PrintSupport();
    PrintSupport(const PrintSupport&) = delete;
    PrintSupport& operator=(const PrintSupport&) = delete;

    // Opens the print dialog for the page shown in `view` once the current
    // event has been handled, so the caller never waits for the user.
    void print_later(WebKitWebView* view, GtkWindow* window);

private:
    struct Request;
    static gboolean run(gpointer data);
    void print_now(WebKitWebView* view, GtkWindow* window);

    GObjectPtr<GtkPrintSettings> settings_;
    bool dialog_open_ = false;
};

}  // namespace slatewise::linux_desktop
