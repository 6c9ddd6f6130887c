// A status item whose picture is a solid square of another colour at each
// size it is offered in, for bench/picture_sizes.sh: a screenshot of a host
// then shows which size it took (the colour) and at what size it drew it
// (the square's side). With a watcher on the bus the item is an object of
// its own that offers every size given, as no other item does, so that any
// size a host might take is there; with none, the tray's own item, which
// docks into an XEmbed tray and picks from the sizes there. Runs until it is
// ended.
//
//   tonvira_picture_pick SIDE...
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/tray/item.hpp"
#include "platform/linux/tray/pixmaps.hpp"
#include "platform/linux/tray/sd.hpp"

namespace {

using namespace tonvira::platform;

// One colour a size, far apart from each other and from a panel's greys;
// bench/picture_sizes.py knows them in this order.
constexpr unsigned char colours[][3] = {{255, 0, 0},   {0, 200, 0},   {0, 0, 255},   {255, 255, 0},
                                        {255, 0, 255}, {0, 255, 255}, {255, 128, 0}, {128, 0, 255}};

std::vector<tray::Pixmap> offered;

int get_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
             sd_bus_error*) {
    const std::string name = property;
    const char* value = name == "Category"                ? "ApplicationStatus"
                        : name == "Status"                ? "Active"
                        : name == "Id" || name == "Title" ? "probe"
                                                          : "";
    return sd_bus_message_append_basic(reply, 's', value);
}

int get_icon(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
             sd_bus_error*) {
    return tray::append_pixmaps(reply, offered);
}

int get_none(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
             sd_bus_error*) {
    return tray::append_pixmaps(reply, {});
}

int get_tool_tip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
    return sd_bus_message_append(reply, "(sa(iiay)ss)", "", 0, "probe", "");
}

int get_false(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
              sd_bus_error*) {
    const int no = 0;
    return sd_bus_message_append_basic(reply, 'b', &no);
}

const sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_icon, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", get_none, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", get_none, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_tool_tip, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", get_false, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// The plain item: on the bus under a name of its own, registered with the
// watcher. False when it cannot be.
bool export_plain(sd_bus* bus, sd::Slot& object) {
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    if (sd_bus_add_object_vtable(bus, object.out(), "/StatusNotifierItem",
                                 "org.kde.StatusNotifierItem", vtable, nullptr) < 0 ||
        sd_bus_request_name(bus, name.c_str(), 0) < 0)
        return false;
    return sd_bus_call_method(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                              "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                              nullptr, nullptr, "s", name.c_str()) >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc - 1 > static_cast<int>(std::size(colours))) {
        std::fprintf(stderr, "usage: tonvira_picture_pick SIDE... (at most %zu)\n",
                     std::size(colours));
        return 2;
    }
    tray::Picture picture;
    for (int at = 1; at < argc; ++at) {
        const auto side = static_cast<std::uint32_t>(std::strtoul(argv[at], nullptr, 10));
        const unsigned char* colour = colours[at - 1];
        auto pixels = std::make_shared<tray::Pixels>();
        pixels->width = pixels->height = side;
        tray::Pixmap pixmap{static_cast<std::int32_t>(side), static_cast<std::int32_t>(side), {}};
        for (std::uint32_t i = 0; i < side * side; ++i) {
            pixels->rgba.insert(pixels->rgba.end(), {colour[0], colour[1], colour[2], 255});
            pixmap.argb.insert(pixmap.argb.end(), {255, colour[0], colour[1], colour[2]});
        }
        picture.push_back(std::move(pixels));
        offered.push_back(std::move(pixmap));
    }
    sd::Event event;
    if (sd_event_default(event.out()) < 0) return 1;
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    // With no handler of their own, either ends the loop.
    sd_event_add_signal(event.get(), nullptr, SIGTERM, nullptr, nullptr);
    sd_event_add_signal(event.get(), nullptr, SIGINT, nullptr, nullptr);

    sd::Bus bus;
    if (sd_bus_open_user(bus.out()) < 0) return 1;
    sd::Slot object;
    std::unique_ptr<tray::Item> item;
    if (sd_bus_get_name_creds(bus.get(), "org.kde.StatusNotifierWatcher", 0, nullptr) >= 0) {
        if (!export_plain(bus.get(), object)) return 1;
        if (sd_bus_attach_event(bus.get(), event.get(), SD_EVENT_PRIORITY_NORMAL) < 0) return 1;
    } else {
        item = tray::Item::open(event.get(), "probe", {});
        if (!item) return 1;
        item->set_picture(std::move(picture), false);
    }
    return sd_event_loop(event.get()) < 0 ? 1 : 0;
}
