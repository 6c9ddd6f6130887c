#include "platform/linux/tray/item.hpp"

#include <unistd.h>

#include <atomic>
#include <optional>
#include <utility>

#include "platform/linux/tray/bus.hpp"
#include "platform/linux/tray/report.hpp"
#include "platform/linux/tray/theme.hpp"

namespace tonvira::platform::tray {
namespace {

// Numbers the items of this process in their names, from 1.
std::atomic<unsigned> items_made{0};

}  // namespace

Item::Item(sd_event* event, std::string title, std::string name, const Desktop& desktop,
           Chosen chosen)
    : chosen_(std::move(chosen)),
      name_(std::move(name)),
      notifier_(title, desktop.recolours_symbolic(),
                [](const std::string& icon) {
                    return theme::has_status_icon(theme::places_from_environment(), icon);
                }),
      menu_([this](std::uint64_t id) {
          if (chosen_) chosen_(id);
      }),
      colours_(desktop, {[this] {
                             notifier_.set_tone(colours_.tone());
                             icon_changed();
                         },
                         [this] { link_.start(); }}),
      link_(event, name_, title, desktop.gnome,
            {[this] { menu_.release(); }, [this] { settle(); }}),
      choice_(event, title,
              {[this](Dock& dock) {
                   dock.set_menu(menu_.newest());
                   dock.set_pictures(notifier_.pixmaps());
                   dock.set_tool_tip(notifier_.tool_tip());
               },
               [this](std::uint64_t id) {
                   if (chosen_) chosen_(id);
               },
               [this] { settle(); }}) {}

std::unique_ptr<Item> Item::open(sd_event* event, std::string name, Chosen chosen) {
    // No bus at all is no desktop session, which the front end has asked
    // about already; the item lives in memory alone.
    sd::Bus bus;
    if (sd_bus_open_user(bus.out()) < 0) return nullptr;
    std::string own_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                           std::to_string(items_made.fetch_add(1) + 1);
    std::unique_ptr<Item> item(new Item(event, std::move(name), std::move(own_name),
                                        current_desktop(), std::move(chosen)));
    item->bus_ = std::move(bus);
    sd_bus* connection = item->bus_.get();
    const auto failed = [](const std::string& why) -> std::unique_ptr<Item> {
        bus_failed(why);
        return nullptr;
    };
    if (!item->notifier_.publish(connection) || !item->menu_.publish(connection) ||
        sd_bus_add_filter(connection, item->disconnected_.out(), on_local, nullptr) < 0 ||
        !item->link_.follow(connection))
        return failed("cannot put the icon on the session bus");

    // The name is had before anything is shown, so that a watcher told of it
    // finds it; a name already taken means another item is there.
    const std::optional<std::uint32_t> outcome = request_name(connection, item->name_.c_str());
    if (!outcome) return failed("the session bus did not give the icon the name " + item->name_);
    if (*outcome != name_had)
        return failed("the name " + item->name_ + " is taken on the session bus");

    // The watcher is told of the item once the panel's colours are known, so
    // that no host draws it in the wrong colour first.
    if (sd_bus_attach_event(connection, event, SD_EVENT_PRIORITY_NORMAL) < 0 ||
        !item->colours_.follow(connection, event))
        return failed("cannot put the icon on the session bus");
    return item;
}

int Item::on_local(sd_bus_message* message, void*, sd_bus_error*) {
    if (sd_bus_message_is_signal(message, "org.freedesktop.DBus.Local", "Disconnected") > 0)
        bus_failed("the connection to the session bus ended");
    return 0;
}

void Item::set_menu(std::vector<Row> rows) {
    menu_.set_menu(std::move(rows));
    if (Dock* dock = choice_.dock()) dock->set_menu(menu_.newest());
}

void Item::set_picture(Picture picture, bool glyph, std::string icon_name) {
    if (!notifier_.set_picture(std::move(picture), glyph, std::move(icon_name))) return;
    const theme::Tone was = colours_.tone();
    colours_.read_files_again();
    if (colours_.tone() != was) return;  // told already
    icon_changed();
}

void Item::set_tool_tip(std::string tip) {
    if (!notifier_.set_tool_tip(std::move(tip))) return;
    if (Dock* dock = choice_.dock()) dock->set_tool_tip(notifier_.tool_tip());
}

void Item::icon_changed() {
    if (Dock* dock = choice_.dock()) dock->set_pictures(notifier_.pixmaps());
    notifier_.tell_icon();
}

// Docked, the person sees the icon although no host of the newer kind shows it.
void Item::settle() {
    link_.set_shown_elsewhere(choice_.settle(link_.registered(), link_.watcher_missing()) ==
                              Tray::xembed);
}

const std::vector<Row>& Item::shown_rows() const {
    const Dock* dock = choice_.dock();
    return dock && dock->up() ? dock->shown_rows() : menu_.shown();
}

bool Item::docked() const {
    const Dock* dock = choice_.dock();
    return dock && dock->docked();
}

}  // namespace tonvira::platform::tray
