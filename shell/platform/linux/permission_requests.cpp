#include "platform/linux/permission_requests.hpp"

#include <string>

#include "core/local_origin.hpp"
#include "core/permissions/capture_policy.hpp"

namespace slatewise::linux_desktop {
namespace {

// The address of the document the main frame shows, from its last commit: a
// page cannot borrow the address of a load that is only starting.
struct ShownPage {
    std::string committed_uri;
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<ShownPage*>(data)->committed_uri = uri ? uri : "";
}

bool allowed(WebKitPermissionRequest* request, const ShownPage& shown) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return false;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // WebKitGTK's request names neither the frame nor its origin. A sub-frame
    // never gets this far (frame_capture.js), so the asker is the main frame.
    const CaptureRequest capture{.audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE,
                                 .video = webkit_user_media_permission_is_for_video_device(media) != FALSE,
                                 .display = webkit_user_media_permission_is_for_display_device(media) != FALSE,
                                 .page = shown.committed_uri,
                                 .from_main_frame = true};
    return may_capture(capture, {kLocalScheme, kLocalHost});
}

// Answered here and now: no prompt, and a refusal settles the page's promise
// with NotAllowedError. Kinds the shell does not use (notifications,
// geolocation, pointer lock, clipboard, ...) are refused too.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    if (allowed(request, *static_cast<const ShownPage*>(data)))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

}  // namespace

void refuse_capture_in_frames(WebKitUserContentManager* manager) {
    static constexpr const char* kFrameCaptureScript =
#include "frame_capture.js.inc"
        ;
    WebKitUserScript* script = webkit_user_script_new(kFrameCaptureScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

void decide_permission_requests(WebKitWebView* view) {
    auto* shown = new ShownPage;
    g_object_set_data_full(G_OBJECT(view), "slatewise-shown-page", shown,
                           [](gpointer data) { delete static_cast<ShownPage*>(data); });
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), shown);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), shown);
}

}  // namespace slatewise::linux_desktop
