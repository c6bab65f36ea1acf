#pragma once
// The default window icon: 32x32 opaque RGBA, a blue open book crossed by a rising arrow, on white.
#include <cstdint>

namespace slatewise {

inline constexpr std::uint32_t kDefaultIconSize = 32;
extern const std::uint8_t kDefaultIconRgba[kDefaultIconSize * kDefaultIconSize * 4];

}  // namespace slatewise
