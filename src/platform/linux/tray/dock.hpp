// The dock in a tray of the older kind (XEmbed): the GTK module
// (src/platform/linux/xembed/), loaded from beside this code only when it is
// needed, its icon fed the item's rows, pictures and tool tip, and GTK's
// main context served by the item's sd-event loop on the main thread.
//
// Main thread only, like the items. GTK's main context is the process's, so
// one Dock serves it at a time: the one item a program shows.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/tray/pixmaps.hpp"
#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/tray.hpp"
#include "platform/linux/xembed/dock.hpp"

namespace tonvira::platform::tray {

class Dock {
  public:
    struct Events {
        std::function<void(std::uint64_t id)> chosen;  // a row chosen in its menu
        std::function<void()> docked_changed;          // it entered or left a tray
    };

    // Loads the module beside this code and opens GTK on the X display, its
    // main context served by `event`; null when either fails.
    static std::unique_ptr<Dock> load(sd_event* event, Events events);

    // Takes the icon down; the module and GTK stay, as they cannot go.
    ~Dock();
    Dock(const Dock&) = delete;
    Dock& operator=(const Dock&) = delete;

    bool up() const { return icon_ != nullptr; }
    bool docked() const;

    // Makes the icon with what it was last given, or takes it down.
    void show(const std::string& title);
    void hide();

    // A new menu, shown at once unless the menu is open, and then once it closes.
    void set_menu(std::vector<Row> rows);
    void set_pictures(const std::vector<Pixmap>& pixmaps);
    void set_tool_tip(std::string tip);

    // The rows its menu shows: the newest, or the older ones of an open menu.
    const std::vector<Row>& shown_rows() const { return shown_; }

  private:
    Dock(const tonvira_dock_calls* calls, Events events)
        : calls_(calls), events_(std::move(events)) {}

    void send_rows();
    void send_pictures();
    bool watch(sd_event* event);
    static int on_prepare(sd_event_source* source, void* data);
    static int on_ready(sd_event_source* source, int fd, std::uint32_t events, void* data);
    static int on_time(sd_event_source* source, std::uint64_t usec, void* data);
    void serve();

    const tonvira_dock_calls* calls_;
    Events events_;
    tonvira_dock* icon_ = nullptr;
    std::vector<Row> shown_;
    std::vector<Row> newest_;
    bool menu_open_ = false;
    std::vector<std::vector<std::uint8_t>> rgba_;  // the pictures, each size in RGBA
    std::vector<tonvira_dock_picture> pictures_;
    std::string tool_tip_;

    // GTK's main context in the loop: its descriptors from the last prepare,
    // a source for each, and a timer for its longest wait, whose prepare
    // callback asks the context before every wait of the loop.
    sd_event* event_ = nullptr;
    std::vector<pollfd> fds_;
    struct Watched {
        int fd;
        sd::Source source;
    };
    std::vector<Watched> watched_;
    sd::Source timer_;
};

}  // namespace tonvira::platform::tray
