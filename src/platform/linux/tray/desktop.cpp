#include "platform/linux/tray/desktop.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tonvira::platform::tray {
namespace {

bool same_in_any_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

Desktop desktop_of(std::string_view current_desktop) {
    Desktop desktop;
    while (true) {
        const std::size_t colon = current_desktop.find(':');
        const std::string_view name = current_desktop.substr(0, colon);
        desktop.gnome = desktop.gnome || same_in_any_case(name, "GNOME");
        desktop.xfce = desktop.xfce || same_in_any_case(name, "XFCE");
        desktop.lxqt = desktop.lxqt || same_in_any_case(name, "LXQt");
        desktop.kde = desktop.kde || same_in_any_case(name, "KDE");
        if (colon == std::string_view::npos) return desktop;
        current_desktop.remove_prefix(colon + 1);
    }
}

Desktop current_desktop() {
    const char* names = std::getenv("XDG_CURRENT_DESKTOP");
    return names ? desktop_of(names) : Desktop{};
}

}  // namespace tonvira::platform::tray
