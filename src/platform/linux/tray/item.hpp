// A status item on the desktop's panel: a small owner that wires the parts
// of the room together (see tray.hpp). It takes rows, a picture, a tool tip
// and an attention flag, and gives back the id of a row a person chose.
//
// Main thread only: its connection is served by the caller's sd-event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/tray/desktop.hpp"
#include "platform/linux/tray/host_link.hpp"
#include "platform/linux/tray/menu.hpp"
#include "platform/linux/tray/panel_colours.hpp"
#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/status_notifier.hpp"
#include "platform/linux/tray/tray.hpp"
#include "platform/linux/tray/trays.hpp"

namespace tonvira::platform::tray {

class Item {
  public:
    // Called with the id of the row a person chose in a host's menu, from the
    // loop, inside the item's own bus handler: it must not destroy the item.
    using Chosen = std::function<void(std::uint64_t id)>;

    // Exports an item with no rows, picture or tool tip on a connection of
    // its own served by `event`; hosts know it by `name` (its id and title).
    // Null when no session bus can be reached, or, after the bus failure is
    // reported, when the item cannot be put on it.
    static std::unique_ptr<Item> open(sd_event* event, std::string name, Chosen chosen);

    // Takes the objects and the name off the bus.
    ~Item() = default;
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    // A new menu. It is shown to hosts at once unless a host has the menu
    // open, in which case they see it once the menu closes; the host's ids
    // of a menu that is replaced are never given again.
    void set_menu(std::vector<Row> rows);
    // A new picture, of which a glyph is a shape in its alpha alone that is
    // drawn in the panel's colour, and the name of the same picture in the
    // desktop's icon themes, if it has one: hosts that recolour symbolic
    // icons draw it by name in their own colour where it is installed, others
    // the pixels. Hosts are told only of a change.
    void set_picture(Picture picture, bool glyph, std::string icon_name = {});
    void set_tool_tip(std::string tip);
    // Whether the item asks for the person's attention.
    void set_attention(bool attention) { notifier_.set_attention(attention); }

    // Whether the picture is shown to the person by other means than a host
    // of this protocol: the item then counts as seen, and nobody is told that
    // no tray shows it.
    void set_shown_elsewhere(bool shown) { link_.set_shown_elsewhere(shown); }
    // What the item told the person, taken back as the process ends, within `usec`.
    void take_back_notice(std::uint64_t usec) { link_.take_back_notice(usec); }
    // Whether the person can see the item: the watcher that took it says a
    // host is registered, or it is shown elsewhere.
    bool shown() const { return link_.shown(); }

    // The rows hosts see now: the newest, or an older menu a host holds open.
    const std::vector<Row>& shown_rows() const;
    // Whether it is docked in a tray of the older kind (XEmbed), where it
    // goes on an X display that has such a tray and no watcher.
    bool docked() const;
    // Its well-known name on the bus.
    const std::string& name() const { return name_; }

  private:
    Item(sd_event* event, std::string title, std::string name, const Desktop& desktop,
         Chosen chosen);

    void icon_changed();
    void settle();
    static int on_local(sd_bus_message* message, void*, sd_bus_error*);

    // The connection goes last: the parts' slots let go of it as they go.
    sd::Bus bus_;
    sd::Slot disconnected_;
    Chosen chosen_;
    std::string name_;
    StatusNotifier notifier_;
    MenuExport menu_;
    PanelColours colours_;
    HostLink link_;
    TrayChoice choice_;
};

}  // namespace tonvira::platform::tray
