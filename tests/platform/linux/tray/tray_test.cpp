// The tray alone, in plain values on a private bus: what hosts read of an
// item, what they are told of a change, the menu a host holds open and the
// row a person chooses there, and the desktop notices.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/tray.hpp"
#include "support/bus.hpp"

namespace tonvira::platform {
namespace {

using namespace bus_test;
using namespace std::chrono_literals;
using TrayItem = TrayFixture;
using tray::Pixels;
using tray::Row;

// A square picture of one colour, at half alpha.
std::shared_ptr<const Pixels> square(std::uint32_t side, std::uint8_t grey) {
    auto made = std::make_shared<Pixels>();
    made->width = made->height = side;
    for (std::uint32_t i = 0; i < side * side; ++i)
        made->rgba.insert(made->rgba.end(), {grey, grey, grey, 128});
    return made;
}

const std::vector<Row> menu = {
    {"tonvira: On", false, false, 10},
    {"", false, true, 11},
    {"Pause_now", true, false, 12},
};

TEST_F(TrayItem, HostsReadTheRowsPictureToolTipAndAttention) {
    const auto item = open();
    ASSERT_TRUE(item);
    item->set_menu(menu);
    item->set_picture(square(4, 0), true);
    item->set_tool_tip("tonvira: On");
    const std::string name = registered();
    ASSERT_EQ(name, item->name());

    const int first = first_id(name);
    const std::string a = std::to_string(first);
    EXPECT_EQ(layout(name), "2, (0, {\"children-display\": \"submenu\"}, [(" + a +
                                ", {\"label\": \"tonvira: On\", \"enabled\": false}, []), (" +
                                std::to_string(first + 1) + ", {\"type\": \"separator\"}, []), (" +
                                std::to_string(first + 2) + ", {\"label\": \"Pause__now\"}, [])])");
    // Full and half size, ARGB.
    EXPECT_EQ(item_property(name, "IconPixmap"), "[(4, 4, <64 bytes>), (2, 2, <16 bytes>)]");
    EXPECT_EQ(item_property(name, "ToolTip"), "(\"\", [], \"tonvira: On\", \"\")");
    EXPECT_EQ(item_property(name, "Status"), "\"Active\"");
    EXPECT_EQ(item_property(name, "Id"), "\"tonvira\"");
    EXPECT_EQ(item_property(name, "AttentionIconPixmap"), "[]");

    item->set_attention(true);
    EXPECT_EQ(item_property(name, "Status"), "\"NeedsAttention\"");
    EXPECT_EQ(item_property(name, "AttentionIconPixmap"), item_property(name, "IconPixmap"));

    // Pixels that do not fill their size are no picture.
    auto torn = std::make_shared<Pixels>(*square(4, 0));
    torn->rgba.pop_back();
    item->set_picture(torn, true);
    EXPECT_EQ(item_property(name, "IconPixmap"), "[]");
    EXPECT_TRUE(failures_.empty());
}

TEST_F(TrayItem, HostsAreToldOnlyOfWhatChanged) {
    const auto item = open();
    ASSERT_TRUE(item);
    const std::string name = registered();
    host_->listen(item_path, item_interface);
    host_->listen(menu_path, menu_interface);
    const auto told = [&] {
        pump(30ms);
        std::vector<std::string> names;
        for (const std::string& each : host_->signals)
            names.push_back(each.substr(0, each.find('(')));
        host_->signals.clear();
        return names;
    };
    using Names = std::vector<std::string>;

    item->set_tool_tip("a");
    item->set_tool_tip("a");
    EXPECT_EQ(told(), Names{"NewToolTip"});
    // Equal pixels count as the same picture, whoever holds them.
    item->set_picture(square(4, 0), true);
    item->set_picture(square(4, 0), true);
    EXPECT_EQ(told(), Names{"NewIcon"});
    item->set_picture(square(4, 0), false);
    item->set_picture(square(4, 9), false);
    EXPECT_EQ(told(), (Names{"NewIcon", "NewIcon"}));
    item->set_attention(true);
    item->set_attention(true);
    EXPECT_EQ(told(), (Names{"NewStatus", "NewAttentionIcon"}));
    // While attention is asked, a new picture is the new attention picture too.
    item->set_picture(square(4, 0), false);
    EXPECT_EQ(told(), (Names{"NewIcon", "NewAttentionIcon"}));
    item->set_attention(false);
    EXPECT_EQ(told(), Names{"NewStatus"});
    // Every menu is a new layout.
    item->set_menu(menu);
    item->set_menu(menu);
    EXPECT_EQ(told(), (Names{"LayoutUpdated", "LayoutUpdated"}));
}

TEST_F(TrayItem, AnOpenMenuStaysAndItsChosenRowComesBackByItsId) {
    const auto item = open();
    ASSERT_TRUE(item);
    item->set_menu(menu);
    const std::string name = registered();
    const int first = first_id(name);
    // The host opens the menu; a new one waits until it closes.
    EXPECT_EQ(host_->answer(name.c_str(), menu_path, menu_interface, "AboutToShow", "i", 0),
              "false");
    std::vector<Row> next = menu;
    next[2] = {"Turn on", true, false, 22};
    item->set_menu(next);
    EXPECT_EQ(first_id(name), first);
    EXPECT_EQ(item->shown_rows(), menu);

    // Disabled rows and separators are not chosen; an enabled one is, by its
    // own id, and closes the menu, so the host sees the new one with fresh ids.
    EXPECT_EQ(event(name, first), "");
    EXPECT_EQ(event(name, first + 1), "");
    EXPECT_TRUE(chosen_.empty());
    EXPECT_EQ(event(name, first + 2), "");
    EXPECT_EQ(chosen_, std::vector<std::uint64_t>{12});
    EXPECT_EQ(item->shown_rows(), next);
    EXPECT_EQ(first_id(name), first + 3);
    // A late click on an id of the replaced menu lands nowhere.
    EXPECT_EQ(event(name, first + 2), "");
    EXPECT_EQ(chosen_, std::vector<std::uint64_t>{12});
    EXPECT_EQ(event(name, first + 5), "");
    EXPECT_EQ(chosen_, (std::vector<std::uint64_t>{12, 22}));
}

// A notification service that notes what it is asked.
class FakeNotifications {
  public:
    explicit FakeNotifications(Peer& peer) {
        sd_bus_add_object_vtable(peer.get(), object_.out(), "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", vtable, this);
        peer.own("org.freedesktop.Notifications");
    }
    std::vector<std::string> calls;

  private:
    static int on_notify(sd_bus_message* call, void* data, sd_bus_error*) {
        auto& service = *static_cast<FakeNotifications*>(data);
        const char* app = nullptr;
        std::uint32_t replaces = 0;
        const char* icon = nullptr;
        const char* summary = nullptr;
        const char* body = nullptr;
        if (sd_bus_message_read(call, "susss", &app, &replaces, &icon, &summary, &body) < 0)
            return -EINVAL;
        service.calls.push_back(std::string("Notify ") + summary + " / " + body);
        return sd_bus_reply_method_return(call, "u", ++service.last_);
    }
    static int on_close(sd_bus_message* call, void* data, sd_bus_error*) {
        std::uint32_t id = 0;
        if (sd_bus_message_read(call, "u", &id) < 0) return -EINVAL;
        static_cast<FakeNotifications*>(data)->calls.push_back("Close " + std::to_string(id));
        return sd_bus_reply_method_return(call, "");
    }
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", on_notify, 0),
        SD_BUS_METHOD("CloseNotification", "u", "", on_close, 0),
        SD_BUS_VTABLE_END,
    };
    std::uint32_t last_ = 0;
    sd::Slot object_;
};

TEST_F(TrayItem, OneNoticeAtATimeClosedWhenWithdrawnEvenBeforeItsAnswer) {
    Peer desktop(loop());
    FakeNotifications service(desktop);
    const auto notices = tray::Notices::open(loop(), "tonvira");
    ASSERT_TRUE(notices);
    notices->show("Title", "Body");
    notices->show("Title", "Body");
    pump(30ms);
    EXPECT_EQ(service.calls, std::vector<std::string>{"Notify Title / Body"});
    notices->withdraw();
    notices->withdraw();
    pump(30ms);
    EXPECT_EQ(service.calls, (std::vector<std::string>{"Notify Title / Body", "Close 1"}));
    // Withdrawn while the service has not answered yet: closed once it does.
    service.calls.clear();
    notices->show("Again", "");
    notices->withdraw();
    pump(30ms);
    EXPECT_EQ(service.calls, (std::vector<std::string>{"Notify Again / ", "Close 2"}));
}

}  // namespace
}  // namespace tonvira::platform
