/*
 * Holds the icon's pixels as static data: 32 x 32 x 4 = 4096 bytes.
 */
#include "core/default_icon.hpp"

namespace slatewise {

const std::uint8_t kDefaultIconRgba[kDefaultIconSize * kDefaultIconSize * 4] = {
#include "core/default_icon_rgba.inc"
};

}  // namespace slatewise
