/*
 * Embeds the style sheet at build time; the view refers to static storage.
 */
#include "platform/linux/symbol_fonts.hpp"

namespace slatewise::linux_desktop {

std::string_view symbol_fonts_css() {
    static constexpr std::string_view css =
#include "symbol_fonts.css.inc"
        ;
    return css;
}

}  // namespace slatewise::linux_desktop
