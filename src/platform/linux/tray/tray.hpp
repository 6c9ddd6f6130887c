// The tray: a status item on the desktop's panel over the session bus, in
// plain C++ values. An Item exports rows, a picture, a tool tip and an
// attention flag (org.kde.StatusNotifierItem with its com.canonical.dbusmenu
// menu), registers with the panel's watcher and gives back the id of a row a
// person chose; Notices shows desktop notifications. This room knows no
// Objective-C, no menu text and nothing of the program's model: it includes
// only its own headers, libsystemd, the standard library and the interface
// of the GTK module it loads for trays of the older kind (XEmbed).
//
// Main thread only: the connections are served by the caller's sd-event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/theme.hpp"
#include "platform/linux/tray/unseen.hpp"

namespace tonvira::platform::tray {

// Whether this is a desktop session: a graphical display (WAYLAND_DISPLAY or
// DISPLAY) and a session bus that answers. Whether a tray runs there yet does
// not count: an item waits for one. Gives up on the bus after a bounded wait,
// and at once when there is none.
bool session_present();

// Queues for a well-known name on a connection of its own, which answers as a
// claimant, and finds whether a live claimant is ahead in the queue (the
// owner first): a process that holds the name without answering does not
// count. The bus orders the queue, so of processes that claim together
// exactly one finds none ahead. Then `event` serves the connection and
// `holder` keeps it for as long as the claim is to stand.
struct Claim {
    // No live claimant is ahead; with no bus, or none that answers, there is
    // nothing to share and the claim counts as had.
    bool had = true;
    std::uint32_t holder_pid = 0;  // of the live claimant ahead, 0 if unknown
};
Claim claim_name(sd_event* event, const char* name, sd::Bus& holder);

// What happens when an item's bus fails for good: its connection ended, or
// the item could not be put on the bus or was refused by the tray. By
// default one line on standard error that begins "tonvira-menu: ", and the
// process ends with status 1, since an icon nobody can see must not run on
// unseen; tests may note the reason instead. Null restores the default.
void set_failure_handler(std::function<void(const std::string& why)> handler);

// One row of the menu.
struct Row {
    std::string label;
    bool enabled = true;
    bool separator = false;
    std::uint64_t id = 0;  // the owner's own, given back when the row is chosen

    friend bool operator==(const Row&, const Row&) = default;
};

// A picture: RGBA bytes in straight alpha, rows from the top. Empty, with
// width and height 0, for none.
struct Pixels {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const Pixels&, const Pixels&) = default;
};

// One picture drawn at one or more sizes, each size once, the smallest first;
// hosts take the size that suits their panel. Empty for none.
using Picture = std::vector<std::shared_ptr<const Pixels>>;

class Pixmaps;
class Notices;
class Display;
class Dock;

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
    ~Item();
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    // A new menu. It is shown to hosts at once unless a host has the menu
    // open, in which case they see it once the menu closes; the host's ids
    // of a menu that is replaced are never given again.
    void set_menu(std::vector<Row> rows);
    // A new picture, of which a glyph is a shape in its alpha alone that is
    // drawn in the panel's colour, and the name of the same picture in the
    // desktop's icon themes, if it has one: hosts that recolour symbolic
    // icons draw it by name in their own colour, others the pixels. Hosts are
    // told only of a change.
    void set_picture(Picture picture, bool glyph, std::string icon_name = {});
    // Where hosts look for the item's named icons before the desktop's own
    // themes (a run from the build tree); empty for the themes alone. Set
    // before the loop runs.
    void set_icon_theme_path(std::string path) { icon_theme_path_ = std::move(path); }
    void set_tool_tip(std::string tip);
    // Whether the item asks for the person's attention.
    void set_attention(bool attention);

    // Whether the picture is shown to the person by other means than a host
    // of this protocol (docked in an older kind of tray, say): the item then
    // counts as seen, and nobody is told that no tray shows it.
    void set_shown_elsewhere(bool shown);
    // Whether the person can see the item: the watcher that took it says a
    // host is registered, or it is shown elsewhere.
    bool shown() const { return hosted_ || shown_elsewhere_; }

    // The rows hosts see now: the newest, or an older menu a host holds open.
    const std::vector<Row>& shown_rows() const;
    // Whether it is docked in a tray of the older kind (XEmbed), where it
    // goes on an X display that has such a tray and no watcher.
    bool docked() const;
    // Its well-known name on the bus.
    const std::string& name() const { return name_; }

  private:
    Item(std::string title, Chosen chosen);

    // What the handlers (parts.hpp) need; they are plain functions so that
    // sd-bus can call them.
    friend struct Access;

    void icon_changed();
    // The glyph's colour follows the most direct word on the panel's shade:
    // the portal's colour scheme, then Xfce's panel in its dark mode, then
    // the GTK theme that the XSETTINGS manager names, then LXQt's panel
    // theme; with none, it stays dark.
    void set_portal_tone(theme::Tone tone);
    void xfconf_read();
    void follow_theme(sd_event* event);
    void read_xsettings();
    void update_dark();
    static int on_display(sd_event_source*, int, std::uint32_t, void* data);
    void scheme_read();
    void follow_portal();
    void register_with_watcher();
    // Goes into the tray that what it knows of the trays calls for, and
    // says which kind it is in, or that it waits for one.
    void settle();
    void dock_picture();

    // Whether a host shows the item (unseen.cpp): asked of the watcher that
    // took it whenever it takes it and whenever it says a host came or went;
    // the person is told when the item goes unseen too long after it starts.
    void watch_hosts();
    void ask_hosts();
    void forget_watcher();
    void set_hosted(bool hosted);
    void follow_unseen();

    // The menu hosts see: held steady while a host has it open (`holder` is
    // that host's unique name), and replaced by the newest menu when it
    // closes, when that host leaves the bus or the watcher changes hands, or
    // when the hold has lasted too long.
    void hold(const char* holder);
    void release();
    void show_newest_menu();

    std::string title_;
    Chosen chosen_;
    std::string name_;
    // The connection goes last: slots let go of it as they go.
    sd::Bus bus_;
    sd::Slot item_object_;
    sd::Slot menu_object_;
    sd::Slot disconnected_;
    sd::Slot watcher_match_;
    sd::Slot scheme_match_;
    sd::Slot scheme_call_;
    sd::Slot portal_match_;
    sd::Slot portal_call_;
    sd::Slot register_call_;
    sd::Slot xfconf_match_;
    sd::Slot xfconf_call_;
    sd::Slot holder_match_;
    sd::Source hold_timer_;
    sd::Slot hosts_match_;
    sd::Slot hosts_call_;
    sd::Source unseen_timer_;
    std::vector<Row> shown_;   // the menu hosts see
    std::vector<Row> newest_;  // the menu last given, which hosts may not see yet
    std::string holder_;       // the host that has the menu open, or empty
    bool newer_menu_ = false;  // newest_ is not shown yet
    Picture picture_;
    bool glyph_ = false;
    std::string icon_name_;
    std::string icon_theme_path_;
    std::string tool_tip_;
    bool attention_ = false;
    // The unique name of the portal's owner, the only sender whose changes
    // of the scheme count; empty while it has none.
    std::string portal_owner_;
    std::unique_ptr<Pixmaps> pixmaps_;
    std::unique_ptr<Display> display_;  // while the display answers
    sd::Source display_source_;
    bool lxqt_ = false;              // the desktop is LXQt, whose theme counts
    bool names_recoloured_ = false;  // the panel draws named symbolic icons in its colour
    theme::Tone portal_tone_ = theme::Tone::Unknown;
    theme::Tone xfce_tone_ = theme::Tone::Unknown;
    theme::Tone xsettings_tone_ = theme::Tone::Unknown;
    theme::Tone lxqt_tone_ = theme::Tone::Unknown;
    std::uint32_t revision_ = 1;
    std::int32_t first_id_ = 1;  // the host's id of the shown menu's first row
    bool dark_ = false;
    bool scheme_known_ = false;
    bool tried_read_ = false;  // the portal lacked ReadOne and was asked with Read
    // The unique name of the watcher that took the item, empty while none has.
    std::string watcher_owner_;
    bool hosted_ = false;
    bool shown_elsewhere_ = false;
    unseen::Rule unseen_{unseen::Clock::now()};
    std::unique_ptr<Notices> unseen_notice_;  // once the person was told
    bool xfce_known_ = true;                  // false while Xfce's settings are being read
    // The trays: whether a watcher has the item, or the last registration
    // found none; the dock into an XEmbed tray, loaded when it is wanted
    // first; and the kind of tray the item last said it was in (a Tray).
    sd_event* event_ = nullptr;
    bool registered_ = false;
    bool watcher_missing_ = false;
    bool dock_failed_ = false;
    int said_in_ = 0;
    std::unique_ptr<Dock> dock_;
};

// Desktop notifications (org.freedesktop.Notifications): one notice, shown
// again in place when it changes. Every call is asynchronous and bounded, at
// most one Notify is on its way, and what the service says is taken only from
// the name's current owner and only about our own live notice: a service that
// is silent, fails, floods or restarts changes nothing but the notice.
class Notices {
  public:
    struct Events {
        std::function<void()> action;  // the person chose the notice's action
        std::function<void()> closed;  // the notice was dismissed, or ended by the service
    };

    // On a connection of its own served by `event`, for the application
    // `application`; null without a session bus.
    static std::unique_ptr<Notices> open(sd_event* event, std::string application, Events events);

    ~Notices();
    Notices(const Notices&) = delete;
    Notices& operator=(const Notices&) = delete;

    // Shows the notice, or shows it again in place when it differs from the
    // one up. `action`, when not empty, labels its one action, offered where
    // the service has actions. A `lasting` notice is critical and stays until
    // it is withdrawn or the person dismisses it; any other comes and goes as
    // the desktop's notices do.
    void show(const std::string& title, const std::string& body, const std::string& action,
              bool lasting = true);
    // Closes the notice, or the one on its way once the service answers.
    void withdraw();
    // Serves this connection alone until the notice wanted has reached the
    // service (it answered, failed or is not there), for at most `usec`: a
    // process that ends right after showing one does not lose it.
    void flush(std::uint64_t usec);
    // Whether its connection still serves; a bus that went needs new Notices.
    bool connected() const { return sd_bus_is_open(bus_.get()) > 0; }

    // The key of the action in the protocol.
    static constexpr const char* action_key = "act";

  private:
    struct Shown {
        std::string title;
        std::string body;
        std::string action;
        bool lasting = true;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    Notices(std::string application, Events events);
    void notify();
    void close();
    void ask_capabilities();
    bool on_its_way() const;
    static int on_notified(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_capabilities(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_owner_answer(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_owner_changed(sd_bus_message* signal, void* data, sd_bus_error*);
    static int on_action(sd_bus_message* signal, void* data, sd_bus_error*);
    static int on_closed(sd_bus_message* signal, void* data, sd_bus_error*);
    bool from_owner(sd_bus_message* signal) const;

    std::string application_;
    Events events_;
    sd::Bus bus_;
    sd::Slot owner_match_;
    sd::Slot owner_call_;
    sd::Slot action_match_;
    sd::Slot closed_match_;
    sd::Slot capabilities_call_;
    sd::Slot notify_call_;
    std::string owner_;  // the service's unique name, empty while none
    bool capabilities_known_ = false;
    bool actions_ = false;         // the service offers actions
    std::optional<Shown> wanted_;  // what should be up, while something should
    Shown sent_;                   // what the notice up, or on its way, shows
    bool sending_ = false;         // a Notify is on its way
    bool dismissed_ = false;       // the person closed the notice that was wanted
    std::uint32_t id_ = 0;         // the service's id of our notice that is up
};

}  // namespace tonvira::platform::tray
