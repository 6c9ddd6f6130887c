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

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/tray/desktop.hpp"
#include "platform/linux/tray/display.hpp"
#include "platform/linux/tray/portal_scheme.hpp"
#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/theme.hpp"
#include "platform/linux/tray/xfce_panel.hpp"

namespace tonvira::platform::tray {

// What the display says: the theme that its XSETTINGS manager names, and
// the text colour that an XEmbed tray on it sets. Read at once, then
// followed on a thread of its own, which tells the loop of each change: a
// read waits for the server's replies behind whatever it sent first, so a
// display that keeps talking would otherwise hold the bus's callers up.
class DisplayTones {
  public:
    explicit DisplayTones(std::function<void()> changed) : changed_(std::move(changed)) {}
    ~DisplayTones();
    DisplayTones(const DisplayTones&) = delete;
    DisplayTones& operator=(const DisplayTones&) = delete;

    // Reads both now, when the session has a display, and follows them from
    // then on, the news heard on `event`.
    void follow(sd_event* event);
    theme::Tone theme_tone() const { return said_.theme; }
    theme::Tone tray_tone() const { return said_.tray; }

  private:
    struct Said {
        theme::Tone theme = theme::Tone::Unknown;
        theme::Tone tray = theme::Tone::Unknown;
        bool operator==(const Said&) const = default;
    };
    static Said read(Display& display);
    void watch();
    static int on_news(sd_event_source* source, int fd, std::uint32_t, void* data);

    std::function<void()> changed_;
    std::unique_ptr<Display> display_;  // the reader's, once it runs
    Fd news_;                           // the reader read something new
    Fd stop_;                           // the reader is to end
    sd::Source source_;
    std::mutex latest_lock_;
    Said latest_;  // the reader's newest, under the lock
    Said said_;    // the loop's
    std::thread reader_;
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
