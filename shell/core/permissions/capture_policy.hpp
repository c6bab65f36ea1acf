#pragma once
// Who may capture media: the microphone, for the main frame of a page on the
// local origin, and nothing else. Every platform backend asks this one rule.
#include <string_view>

#include "core/permissions/access.hpp"

namespace slatewise {

// A page's request for capture devices, as the web engine reports it.
struct CaptureRequest {
    bool audio = false;
    bool video = false;
    bool display = false;          // the screen or a window
    std::string_view page;         // address of the document the frame shows
    bool from_main_frame = false;  // false when the engine cannot tell
};

// True only for audio alone, asked by the main frame of a local page.
bool may_capture(const CaptureRequest& request, const LocalOrigin& local);

}  // namespace slatewise
