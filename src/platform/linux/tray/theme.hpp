// Whether the panel is light or dark, from what the desktop's settings say
// of its theme: a GTK theme's name (XSETTINGS Net/ThemeName), KDE's colour
// scheme (kdeglobals) and LXQt's panel theme (its lxqt.conf and the theme's
// style sheet for the panel).
// Pure rules and bounded reads of small files; no guess where nothing says.
// And whether a status icon is installed where every icon theme finds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tonvira::platform::tray::theme {

// The panel's shade as far as it is known.
enum class Tone : std::uint8_t { Unknown, Light, Dark };

// A GTK theme is dark when its name says so: "dark" anywhere in it, in any
// case ("Adwaita-dark", "Greybird-dark", "Arc-Darker", "Mint-Y-Dark-Aqua").
// Any other name is a light theme; an empty one says nothing.
Tone of_theme_name(std::string_view name);

// The shade of a panel whose text is drawn in this colour (channels 0 to
// 255): dark behind light text, a relative luminance above 0.18, and light
// behind dark text.
Tone of_text_colour(double red, double green, double blue);

// The value of `key` in [section] of an INI text, the last one given;
// surrounding spaces and one pair of double quotes are taken off.
std::optional<std::string> ini_value(std::string_view text, std::string_view section,
                                     std::string_view key);

// The shade of the panel that an LXQt theme's lxqt-panel.qss paints: the
// background of its "LXQtPanel #BackgroundWidget" rule, the mean relative
// luminance of the colours given there (#rgb, #rrggbb, rgb() and rgba(),
// gradient stops included) below 0.18, mid-grey, being dark. Unknown when the
// rule takes its colour from the palette or gives none.
Tone of_panel_style(std::string_view qss);

// Where LXQt's settings live, from the environment's XDG directories.
struct Places {
    std::string config_home;               // XDG_CONFIG_HOME, or ~/.config
    std::vector<std::string> config_dirs;  // XDG_CONFIG_DIRS, or /etc/xdg
    std::string data_home;                 // XDG_DATA_HOME, or ~/.local/share
    std::vector<std::string> data_dirs;    // XDG_DATA_DIRS, or /usr/local/share:/usr/share
};
Places places_from_environment();

// The shade of KDE's windows, whose colours Plasma's panel takes: the
// BackgroundNormal ("R,G,B") of [Colors:Window], else of [Colors:Header], in
// the first kdeglobals that gives it (the user's, then each system one), a
// relative luminance below 0.18 being dark; without either, the scheme's name
// ([General] ColorScheme) read as a theme's name.
Tone of_kde(const Places& places);

// The shade of LXQt's panel: the theme named by the first lxqt.conf that
// names one (the user's, then the system's, then LXQt's own defaults under
// each data directory), and that theme's panel style, from the first data
// directory that has it.
Tone of_lxqt(const Places& places);

// Whether the symbolic status icon `name` is installed in the hicolor theme,
// which every theme falls back to, under one of the data directories: a host
// that is given the name then finds it in the themes it has read already.
bool has_status_icon(const Places& places, std::string_view name);

}  // namespace tonvira::platform::tray::theme
