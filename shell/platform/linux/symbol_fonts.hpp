#pragma once
// The user style sheet that makes the pages' symbols draw (symbol_fonts.css.in).
#include <string_view>

namespace slatewise::linux_desktop {

std::string_view symbol_fonts_css();

}  // namespace slatewise::linux_desktop
