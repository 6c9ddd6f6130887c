// The item's menu on the bus (com.canonical.dbusmenu at /MenuBar): its
// layout and properties from the rows, the events hosts send, and the one
// place that knows about menus held open. A host that opens the menu keeps
// the rows it opened until it closes it, leaves the bus, or has held it too
// long; each new menu shown gets fresh ids, so a late click on an id of a
// menu that was replaced is ignored rather than landing on another row.
//
// Main thread only, like the items.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/tray/bus.hpp"
#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/tray.hpp"

namespace tonvira::platform::tray {

inline constexpr const char* menu_path = "/MenuBar";
inline constexpr const char* menu_interface = "com.canonical.dbusmenu";

class MenuExport {
  public:
    // Called with the id of the row a person chose, from inside the export's
    // own bus handler: it must not destroy the export.
    using Chosen = std::function<void(std::uint64_t id)>;

    explicit MenuExport(Chosen chosen) : chosen_(std::move(chosen)) {}
    MenuExport(const MenuExport&) = delete;
    MenuExport& operator=(const MenuExport&) = delete;

    // Puts the object on `bus`, whose sd-event loop times the holds; false
    // when it cannot.
    bool publish(sd_bus* bus);

    // A new menu: shown to hosts at once unless a host holds the menu open,
    // and then once it lets go.
    void set_menu(std::vector<Row> rows);
    const std::vector<Row>& newest() const { return newest_; }
    // The rows hosts see now: the newest, or an older menu a host holds open.
    const std::vector<Row>& shown() const { return shown_; }
    // No host holds the menu any more (the panels changed hands, say).
    void release();

  private:
    static const sd_bus_vtable vtable[];
    static int get_layout(sd_bus_message* call, void* data, sd_bus_error* error);
    static int get_group_properties(sd_bus_message* call, void* data, sd_bus_error*);
    static int get_property(sd_bus_message* call, void* data, sd_bus_error* error);
    static int on_event(sd_bus_message* call, void* data, sd_bus_error*);
    static int on_event_group(sd_bus_message* call, void* data, sd_bus_error* error);
    static int on_about_to_show(sd_bus_message* call, void* data, sd_bus_error* error);
    static int on_about_to_show_group(sd_bus_message* call, void* data, sd_bus_error*);
    static int on_hold_expired(sd_event_source*, std::uint64_t, void* data);

    // The row behind a host's id in the shown menu, or null.
    const Row* row_with(std::int32_t id) const;
    int append_node(sd_bus_message* reply, std::int32_t node, const Row* row, std::int32_t depth,
                    const std::vector<std::string>& names) const;
    // One event on a node; gives whether the id is known.
    bool event(std::int32_t node, std::string_view kind, const char* sender);
    void hold(const char* holder);
    void show_newest();

    Chosen chosen_;
    sd_bus* bus_ = nullptr;
    sd::Slot object_;
    std::vector<Row> shown_;   // the menu hosts see
    std::vector<Row> newest_;  // the menu last given, which hosts may not see yet
    bool newer_ = false;       // newest_ is not shown yet
    std::string holder_;       // the host that has the menu open, or empty
    NameOwner holder_owner_;   // whether that host is still on the bus
    sd::Source hold_timer_;
    std::uint32_t revision_ = 1;
    std::int32_t first_id_ = 1;  // the host's id of the shown menu's first row
};

}  // namespace tonvira::platform::tray
