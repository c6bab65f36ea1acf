/*
 * Joins the request's flags with classify_origin, so a page address that does not parse is refused
 * like a remote one.
 */
#include "core/permissions/capture_policy.hpp"

namespace slatewise {

bool may_capture(const CaptureRequest& request, const LocalOrigin& local) {
    const bool microphone_only = request.audio && !request.video && !request.display;
    return microphone_only && request.from_main_frame &&
           classify_origin(request.page, local).kind == CallOrigin::Kind::local;
}

}  // namespace slatewise
