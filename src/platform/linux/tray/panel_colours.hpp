// Whether the panel is light or dark, which the item's glyph follows: its
// sources asked in order of how directly they speak of the panel, the first
// that knows holding. The portal's colour scheme, then Xfce's panel in its
// dark mode, then the GTK theme that the display's XSETTINGS manager names,
// then KDE's colour scheme, then LXQt's panel theme, then the text colour of
// an XEmbed tray on the display; with none, the shade is unknown, and the
// glyph is drawn to read on either.
//
// Main thread only, like the items.
#pragma once

#include <functional>
#include <memory>

#include "platform/linux/tray/desktop.hpp"
#include "platform/linux/tray/display.hpp"
#include "platform/linux/tray/portal_scheme.hpp"
#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/theme.hpp"
#include "platform/linux/tray/xfce_panel.hpp"

namespace tonvira::platform::tray {

// What the display says: the theme that its XSETTINGS manager names, and
// the text colour that an XEmbed tray on it sets, followed on the display's
// connection in the loop.
class DisplayTones {
  public:
    explicit DisplayTones(std::function<void()> changed) : changed_(std::move(changed)) {}
    DisplayTones(const DisplayTones&) = delete;
    DisplayTones& operator=(const DisplayTones&) = delete;

    // Reads both now, when the session has a display, and follows them on `event`.
    void follow(sd_event* event);
    theme::Tone theme_tone() const { return theme_; }
    theme::Tone tray_tone() const { return tray_; }

  private:
    void read();
    static int on_display(sd_event_source* source, int, std::uint32_t, void* data);

    std::function<void()> changed_;
    std::unique_ptr<Display> display_;  // while the display answers
    sd::Source source_;
    theme::Tone theme_ = theme::Tone::Unknown;
    theme::Tone tray_ = theme::Tone::Unknown;
};

class PanelColours {
  public:
    struct Events {
        std::function<void()> shade_changed;  // tone() changed
        std::function<void()> known;          // every source asked has answered
    };

    PanelColours(const Desktop& desktop, Events events);
    PanelColours(const PanelColours&) = delete;
    PanelColours& operator=(const PanelColours&) = delete;

    // Asks every source of this desktop, on `bus` and the display; false when
    // the bus takes none of it.
    bool follow(sd_bus* bus, sd_event* event);
    // KDE's and LXQt's colours are a few small files, read again when there
    // is something new to draw rather than watched.
    void read_files_again();

    bool known() const { return portal_.known() && xfce_.known(); }
    theme::Tone tone() const { return tone_; }

  private:
    void read_files();
    void update();
    void on_answer();

    Events events_;
    Desktop desktop_;
    PortalScheme portal_;
    XfcePanel xfce_;
    DisplayTones display_;
    theme::Tone kde_ = theme::Tone::Unknown;
    theme::Tone lxqt_ = theme::Tone::Unknown;
    theme::Tone tone_ = theme::Tone::Unknown;
};

}  // namespace tonvira::platform::tray
