// The tray alone, in plain values on a private bus: what hosts read of an
// item, what they are told of a change, the menu a host holds open and the
// row a person chooses there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/tray/item.hpp"
#include "platform/linux/tray/sd.hpp"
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
    item->set_picture({square(4, 0)}, true);
    item->set_tool_tip("tonvira: On");
    const std::string name = registered();
    ASSERT_EQ(host_->owner(item->name()), "\"" + name + "\"");

    const int first = first_id(name);
    const std::string a = std::to_string(first);
    EXPECT_EQ(layout(name), "2, (0, {\"children-display\": \"submenu\"}, [(" + a +
                                ", {\"label\": \"tonvira: On\", \"enabled\": false}, []), (" +
                                std::to_string(first + 1) + ", {\"type\": \"separator\"}, []), (" +
                                std::to_string(first + 2) + ", {\"label\": \"Pause__now\"}, [])])");
    // ARGB; with no desktop that draws names, the pixmaps alone.
    EXPECT_EQ(item_property(name, "IconPixmap"), "[(4, 4, <64 bytes>)]");
    EXPECT_EQ(item_property(name, "IconName"), "\"\"");
    EXPECT_EQ(item_property(name, "ToolTip"), "(\"\", [], \"tonvira: On\", \"\")");
    EXPECT_EQ(item_property(name, "Status"), "\"Active\"");
    EXPECT_EQ(item_property(name, "Id"), "\"tonvira\"");
    EXPECT_EQ(item_property(name, "AttentionIconPixmap"), "[]");

    // While attention is asked, the picture is the attention picture too,
    // for hosts that then draw that alone; only then.
    item->set_attention(true);
    EXPECT_EQ(item_property(name, "Status"), "\"NeedsAttention\"");
    EXPECT_EQ(item_property(name, "AttentionIconPixmap"), "[(4, 4, <64 bytes>)]");
    EXPECT_EQ(item_property(name, "AttentionIconName"), "\"\"");
    item->set_attention(false);
    EXPECT_EQ(item_property(name, "AttentionIconPixmap"), "[]");

    // Hosts are offered the drawn sizes nearest 22 and 32, the larger of two
    // as near; a picture of one size goes with its half.
    const struct {
        std::vector<std::uint32_t> drawn;
        const char* offered;
    } sizes[] = {
        {{16, 22, 24, 32, 36, 48, 64}, "[(22, 22, <1936 bytes>), (32, 32, <4096 bytes>)]"},
        {{36}, "[(36, 36, <5184 bytes>), (18, 18, <1296 bytes>)]"},
        {{20, 26, 64}, "[(20, 20, <1600 bytes>), (26, 26, <2704 bytes>)]"},
        {{24, 31}, "[(24, 24, <2304 bytes>), (31, 31, <3844 bytes>)]"},
    };
    for (const auto& each : sizes) {
        tray::Picture picture;
        for (const std::uint32_t side : each.drawn) picture.push_back(square(side, 0));
        item->set_picture(picture, true);
        EXPECT_EQ(item_property(name, "IconPixmap"), each.offered) << each.drawn.size();
    }

    // Pixels that do not fill their size are no picture.
    auto torn = std::make_shared<Pixels>(*square(4, 0));
    torn->rgba.pop_back();
    item->set_picture({torn}, true);
    EXPECT_EQ(item_property(name, "IconPixmap"), "[]");
    EXPECT_TRUE(failures_.empty());
}

// A panel that draws named symbolic icons in its own colour is given the
// name alone, once the icon is installed where its themes find it; else the
// pixmaps, and never a name it cannot find.
TEST_F(TrayItem, APanelThatDrawsNamesIsGivenAnInstalledNameAlone) {
    const std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("tonvira-icons-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data / "icons/hicolor/scalable/status");
    std::ofstream(data / "icons/hicolor/scalable/status/shown-symbolic.svg") << "<svg/>";
    std::filesystem::create_directories(data / "icons/hicolor/scalable/status/folder-symbolic.svg");
    const ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
    const ScopedEnv dirs("XDG_DATA_DIRS", "/nonexistent:" + data.string());
    const ScopedEnv home("XDG_DATA_HOME", (data / "home").string());
    const auto item = open();
    ASSERT_TRUE(item);
    const std::string name = registered();
    const struct {
        const char* icon;
        bool drawn;
    } names[] = {
        {"shown-symbolic", true},
        {"missing-symbolic", false},
        {"folder-symbolic", false},
        {"", false},
        {"../status/shown-symbolic", false},
        {"shown-symbolic", true},  // asked again, from what was found the first time
    };
    for (const auto& each : names) {
        item->set_picture({square(4, 0)}, true, each.icon);
        EXPECT_EQ(item_property(name, "IconName"),
                  each.drawn ? "\"" + std::string(each.icon) + "\"" : "\"\"")
            << each.icon;
        EXPECT_EQ(item_property(name, "IconPixmap"), each.drawn ? "[]" : "[(4, 4, <64 bytes>)]")
            << each.icon;
        EXPECT_EQ(item_property(name, "IconThemePath"), "\"\"") << each.icon;
    }
    std::filesystem::remove_all(data);
}

TEST_F(TrayItem, HostsAreToldOnlyOfWhatChanged) {
    const auto item = open();
    ASSERT_TRUE(item);
    const std::string name = registered();
    host_->listen(item_path, item_interface);
    host_->listen(menu_path, menu_interface);
    // The signals of one step: however slow the machine, the expected number
    // of them, and whatever else came within a moment of the last.
    const auto told = [&](std::size_t expected) {
        eventually([&] { return host_->signals.size() >= expected; });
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
    EXPECT_EQ(told(1), Names{"NewToolTip"});
    // Equal pixels count as the same picture, whoever holds them.
    item->set_picture({square(4, 0)}, true);
    item->set_picture({square(4, 0)}, true);
    EXPECT_EQ(told(1), Names{"NewIcon"});
    item->set_picture({square(4, 0)}, false);
    item->set_picture({square(4, 9)}, false);
    EXPECT_EQ(told(2), (Names{"NewIcon", "NewIcon"}));
    // The attention picture before the status, so that a host that reads it
    // on hearing of the status finds it; while attention is asked, a new
    // picture is both; once it is not, the attention picture is no news.
    item->set_attention(true);
    item->set_attention(true);
    EXPECT_EQ(told(2), (Names{"NewAttentionIcon", "NewStatus"}));
    item->set_picture({square(4, 0)}, false);
    EXPECT_EQ(told(2), (Names{"NewIcon", "NewAttentionIcon"}));
    item->set_attention(false);
    EXPECT_EQ(told(1), Names{"NewStatus"});
    // Every menu is a new layout.
    item->set_menu(menu);
    item->set_menu(menu);
    EXPECT_EQ(told(2), (Names{"LayoutUpdated", "LayoutUpdated"}));
}

// A watcher that drops the item while it is there is asked again a moment
// later, a few times at most; what it says of other items, or of names that
// only begin as the item's, changes nothing.
TEST_F(TrayItem, AWatcherThatDropsTheItemIsAskedAgainAFewTimes) {
    const auto item = open();
    ASSERT_TRUE(item);
    const std::string name = registered();  // the connection's unique name
    const std::string listed = name + "/StatusNotifierItem";
    ASSERT_TRUE(eventually([&] { return item->shown(); }));
    for (const std::string& other : {std::string("org.kde.StatusNotifierItem-1-1"), name + "0",
                                     item->name() + "x/y", name + "0/StatusNotifierItem"}) {
        watcher_->drop(other);
        pump(700ms);
        EXPECT_EQ(watcher_->items.size(), 1u) << other;
        EXPECT_TRUE(item->shown()) << other;
    }
    // As the watcher lists it, with an @ before the path as GNOME's extension
    // has it, or by the item's bus name with its path.
    const std::string as[] = {listed, name + "@/StatusNotifierItem",
                              item->name() + "/StatusNotifierItem"};
    for (std::size_t drop = 0; drop < std::size(as); ++drop) {
        SCOPED_TRACE(as[drop]);
        watcher_->drop(as[drop]);
        EXPECT_TRUE(eventually([&] { return !item->shown(); }));
        EXPECT_TRUE(eventually([&] { return watcher_->items.size() == drop + 2; }));
        EXPECT_EQ(watcher_->items.back(), listed);
        EXPECT_TRUE(eventually([&] { return item->shown(); }));
    }
    watcher_->drop(listed);
    EXPECT_TRUE(eventually([&] { return !item->shown(); }));
    pump(1500ms);
    EXPECT_EQ(watcher_->items.size(), 4u) << "asked again after the third drop";
    EXPECT_FALSE(item->shown());
    EXPECT_TRUE(failures_.empty());
}

// What the watcher that took the item says of its hosts decides whether the
// person can see it; an older tray's dock says so by other means.
TEST_F(TrayItem, ItIsShownWhileTheWatcherThatTookItHasAHost) {
    const auto item = open();
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->shown()) << "before any watcher took it";
    registered();
    EXPECT_TRUE(eventually([&] { return item->shown(); }));
    watcher_->set_host(false);
    EXPECT_TRUE(eventually([&] { return !item->shown(); }));
    watcher_->set_host(true);
    EXPECT_TRUE(eventually([&] { return item->shown(); }));

    // The watcher goes, and its hosts with it; the next one is asked afresh.
    watcher_.reset();
    host_->release(watcher_name);
    EXPECT_TRUE(eventually([&] { return !item->shown(); }));
    item->set_shown_elsewhere(true);
    EXPECT_TRUE(item->shown());
    item->set_shown_elsewhere(false);
    EXPECT_FALSE(item->shown());
    Peer panel(loop());
    FakeWatcher next(panel);
    EXPECT_TRUE(eventually([&] { return item->shown(); }));
    EXPECT_TRUE(failures_.empty());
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

}  // namespace
}  // namespace tonvira::platform
