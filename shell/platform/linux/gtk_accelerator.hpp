#pragma once
// A PC shortcut in GTK's accelerator syntax ("<Primary><Shift>z"), which GTK 3
// and GTK 4 share.
#include <string>

#include "core/menu/menu_model.hpp"

namespace slatewise::linux_desktop {

inline std::string gtk_accelerator(const PcShortcut& shortcut) {
    std::string out;
    if (shortcut.ctrl) out += "<Primary>";
    if (shortcut.super) out += "<Super>";
    if (shortcut.alt) out += "<Alt>";
    if (shortcut.shift) out += "<Shift>";
    out += shortcut.key;
    return out;
}

}  // namespace slatewise::linux_desktop
