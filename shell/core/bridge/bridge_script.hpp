#pragma once
// The page side of the command bridge (bridge.js), ready to be placed at
// document start in every frame.
#include <string>
#include <string_view>

#include "core/permissions/invoke_key.hpp"

namespace slatewise {

// The name pages post to: window.webkit.messageHandlers.<name> in WebKit.
inline constexpr std::string_view kBridgeHandlerName = "slatewise";

// bridge.js with the handler name and the invoke key filled in.
std::string bridge_script(std::string_view handler_name, const InvokeKey& key);

}  // namespace slatewise
