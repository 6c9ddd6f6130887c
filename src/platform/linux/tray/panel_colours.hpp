// Whether the panel is light or dark, which the item's glyph follows: its
// sources asked in order of how directly they speak of the panel, the first
// that knows holding. The portal's colour scheme, then Xfce's panel in its
// dark mode, then the GTK theme that the display's XSETTINGS manager names,
// then LXQt's panel theme; with none, the panel counts as light.
//
// Main thread only, like the items.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/linux/tray/desktop.hpp"
#include "platform/linux/tray/display.hpp"
#include "platform/linux/tray/portal_scheme.hpp"
#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/theme.hpp"
#include "platform/linux/tray/xfce_panel.hpp"

namespace tonvira::platform::tray {

// The theme that the display's XSETTINGS manager names: read at once, then
// followed on a thread of its own, which tells the loop of each new shade.
// A read waits for the server's replies behind whatever it sent first, so a
// display that keeps talking would otherwise hold the bus's callers up.
class XSettingsTheme {
  public:
    explicit XSettingsTheme(std::function<void()> changed) : changed_(std::move(changed)) {}
    ~XSettingsTheme();
    XSettingsTheme(const XSettingsTheme&) = delete;
    XSettingsTheme& operator=(const XSettingsTheme&) = delete;

    // Reads the theme now, when the session has a display, and follows it
    // from then on, the news heard on `event`.
    void follow(sd_event* event);
    theme::Tone tone() const { return tone_; }

  private:
    void watch();
    static int on_news(sd_event_source* source, int fd, std::uint32_t, void* data);

    std::function<void()> changed_;
    std::unique_ptr<Display> display_;  // the reader's, once it runs
    Fd news_;                           // the reader read a shade
    Fd stop_;                           // the reader is to end
    sd::Source source_;
    std::atomic<theme::Tone> latest_{theme::Tone::Unknown};
    theme::Tone tone_ = theme::Tone::Unknown;
    std::thread reader_;
};

class PanelColours {
  public:
    struct Events {
        std::function<void()> shade_changed;  // dark() changed
        std::function<void()> known;          // every source asked has answered
    };

    PanelColours(const Desktop& desktop, Events events);
    PanelColours(const PanelColours&) = delete;
    PanelColours& operator=(const PanelColours&) = delete;

    // Asks every source of this desktop, on `bus` and the display; false when
    // the bus takes none of it.
    bool follow(sd_bus* bus, sd_event* event);
    // LXQt's theme is a few small files, read again when there is something
    // new to draw rather than watched.
    void read_files_again();

    bool known() const { return portal_.known() && xfce_.known(); }
    bool dark() const { return dark_; }

  private:
    void update();
    void on_answer();

    Events events_;
    Desktop desktop_;
    PortalScheme portal_;
    XfcePanel xfce_;
    XSettingsTheme xsettings_;
    theme::Tone lxqt_ = theme::Tone::Unknown;
    bool dark_ = false;
};

}  // namespace tonvira::platform::tray
