// The status item in a tray over a private session bus: a dbus-daemon of the
// test's own, a stand-in for the tray's watcher and for the settings portal
// on a second connection, all served by the layer's main loop on this thread:
// registration, properties, pictures and sessions (the menu: status_menu_test.cpp).
#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/icon.hpp"
#include "front/appkit.hpp"
#include "front/objc.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "platform/linux/tray/item.hpp"
#include "platform/linux/tray/sd.hpp"
#include "support/fake_service.hpp"
#include "support/process.hpp"
#include "support/tray_bus.hpp"

namespace tonvira::platform {
namespace {

using namespace bus_test;
using objc::cls;
using objc::Owned;
using objc::sel;
using objc::send;
using Bytes = std::vector<std::uint8_t>;

TEST_F(Tray, RegistersWithTheWatcherAndAgainWithEachNewOwnerOfItsName) {
    Owned item = new_status_item();
    const std::string name = registered();
    ASSERT_EQ(watcher_->senders.size(), 1u);
    // By its object's path, from the connection that has the item's name.
    EXPECT_EQ(watcher_->items[0], watcher_->senders[0] + "/StatusNotifierItem");
    EXPECT_EQ(name, watcher_->senders[0]);
    std::smatch own;
    const std::string names = host_->answer("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "ListNames", "");
    ASSERT_TRUE(std::regex_search(names, own,
                                  std::regex("org\\.kde\\.StatusNotifierItem-" +
                                             std::to_string(::getpid()) + "-[1-9][0-9]*")))
        << names;
    EXPECT_EQ(host_->owner(own.str()), "\"" + name + "\"");

    // The panel goes, and with it its watcher; the next one to take the name
    // hears from the item, and so does the one after it.
    watcher_.reset();
    host_.emplace(loop());
    for (int restart = 0; restart < 2; ++restart) {
        Peer panel(loop());
        FakeWatcher watcher(panel);
        ASSERT_TRUE(eventually([&] { return !watcher.items.empty(); })) << restart;
        EXPECT_EQ(watcher.items, std::vector<std::string>{name + "/StatusNotifierItem"}) << restart;
    }
    watcher_.emplace(*host_);
}

TEST_F(Tray, ExportsWhatTheFrontEndDraws) {
    // A panel that recolours symbolic icons, with the program's icons not
    // installed (the build tree's are beside the program): the pixmaps.
    const ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
    auto shared = std::make_shared<shared::Shared>();
    shared->set({model::Reach::Up, model::SwitchState::On, false, true});
    const Owned target = appkit::Target::make(shared);
    appkit::redraw(target.get());
    const std::string name = registered();
    ASSERT_FALSE(name.empty());

    EXPECT_EQ(
        host_->answer(name.c_str(), item_path, properties_interface, "GetAll", "s", item_interface),
        "{\"Category\": \"ApplicationStatus\", \"Id\": \"tonvira\", \"Title\": \"tonvira\", "
        "\"Status\": \"Active\", \"WindowId\": 0, \"IconName\": \"\", \"IconThemePath\": \"\", "
        "\"IconPixmap\": [(22, 22, <1936 bytes>), (32, 32, <4096 bytes>)], "
        "\"OverlayIconName\": \"\", \"OverlayIconPixmap\": [], "
        "\"AttentionIconName\": \"\", \"AttentionIconPixmap\": [], "
        "\"AttentionMovieName\": \"\", \"ToolTip\": (\"\", [], \"tonvira: On\", \"\"), "
        "\"ItemIsMenu\": true, \"Menu\": \"/MenuBar\"}");
    EXPECT_EQ(
        host_->answer(name.c_str(), menu_path, properties_interface, "GetAll", "s", menu_interface),
        "{\"Version\": 3, \"TextDirection\": \"ltr\", \"Status\": \"normal\", "
        "\"IconThemePath\": []}");

    // The ids are those of this revision; a host reads them from the layout.
    const std::string got = layout(name);
    const std::smatch first = [&] {
        std::smatch match;
        std::regex_search(got, match, std::regex(R"(\[\((\d+), )"));
        return match;
    }();
    ASSERT_FALSE(first.empty()) << got;
    const int first_id = std::stoi(first[1]);
    const auto node = [&](int offset, const std::string& properties) {
        return "(" + std::to_string(first_id + offset) + ", {" + properties + "}, [])";
    };
    // Enabled and visible are the protocol's defaults, left out.
    const std::string separator = "\"type\": \"separator\"";
    const auto row = [](const std::string& label, bool enabled) {
        return "\"label\": \"" + label + "\"" + (enabled ? "" : ", \"enabled\": false");
    };
    const std::string quit = "Quit the menu icon (the connection stays as it is)";
    EXPECT_EQ(got, "2, (0, {\"children-display\": \"submenu\"}, [" +
                       node(0, row("tonvira: On", false)) + ", " + node(1, separator) + ", " +
                       node(2, row("Pause", true)) + ", " + node(3, row("Turn off", true)) + ", " +
                       node(4, separator) + ", " + node(5, row("Open tonvira panel", true)) + ", " +
                       node(6, row(quit, true)) + "])");
}

// With the program's icons installed where the desktop's themes are (here
// the build tree's theme, named as a data directory), the name alone, in
// every state.
TEST_F(Tray, APanelThatDrawsNamesIsGivenTheInstalledNameAlone) {
    const ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
    const ScopedEnv dirs("XDG_DATA_DIRS",
                         std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
    auto shared = std::make_shared<shared::Shared>();
    shared->set({model::Reach::Up, model::SwitchState::On, false, true});
    const Owned target = appkit::Target::make(shared);
    appkit::redraw(target.get());
    const std::string name = registered();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(item_property(name, "IconName"), "\"tonvira-menu-on-symbolic\"");
    EXPECT_EQ(item_property(name, "IconPixmap"), "[]");

    shared->set({model::Reach::Up, model::SwitchState::On, true, true});
    appkit::redraw(target.get());
    EXPECT_EQ(item_property(name, "IconName"), "\"tonvira-menu-viewing-symbolic\"");
    EXPECT_EQ(item_property(name, "IconPixmap"), "[]");
    EXPECT_EQ(item_property(name, "AttentionIconName"), "\"tonvira-menu-viewing-symbolic\"");
    EXPECT_EQ(item_property(name, "AttentionIconPixmap"), "[]");
}

// A 36 x 36 picture of 2 x 2 boxes: in each box the alphas 0, 100, 200 and
// 255 (left to right, top to bottom) around one colour, (10 bx, 10 by, 77);
// the top left box is clear.
Bytes known_rgba() {
    Bytes rgba(36 * 36 * 4);
    constexpr std::uint8_t alphas[] = {0, 100, 200, 255};
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 36; ++x) {
            std::uint8_t* pixel = &rgba[(y * 36 + x) * 4];
            const bool clear = x < 2 && y < 2;
            pixel[0] = static_cast<std::uint8_t>(10 * (x / 2));
            pixel[1] = static_cast<std::uint8_t>(10 * (y / 2));
            pixel[2] = 77;
            pixel[3] = clear ? 0 : alphas[(y % 2) * 2 + x % 2];
        }
    }
    return rgba;
}

// A square picture's PNG file, its side found from the size of its pixels.
Bytes png_of(const Bytes& rgba) {
    const auto side = static_cast<int>(std::lround(std::sqrt(rgba.size() / 4)));
    const auto byte = static_cast<std::uint8_t>(side);
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    icon::chunk(out, "IHDR", Bytes{0, 0, 0, byte, 0, 0, 0, byte, 8, 6, 0, 0, 0});
    Bytes rows;
    const int row = side * 4;
    for (int y = 0; y < side; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), rgba.begin() + y * row, rgba.begin() + (y + 1) * row);
    }
    icon::chunk(out, "IDAT", icon::zlib_stream(rows));
    icon::chunk(out, "IEND", {});
    return out;
}

struct Pixmap {
    int width = 0;
    int height = 0;
    Bytes argb;
};

std::vector<Pixmap> icon_pixmap(Peer& host, const std::string& name) {
    const sd::Message reply = host.call(name.c_str(), item_path, properties_interface, "Get", "ss",
                                        item_interface, "IconPixmap");
    std::vector<Pixmap> out;
    if (!reply || sd_bus_message_enter_container(reply.get(), 'v', "a(iiay)") < 0 ||
        sd_bus_message_enter_container(reply.get(), 'a', "(iiay)") < 0)
        return out;
    while (sd_bus_message_enter_container(reply.get(), 'r', "iiay") > 0) {
        Pixmap pixmap;
        const void* bytes = nullptr;
        std::size_t size = 0;
        sd_bus_message_read(reply.get(), "ii", &pixmap.width, &pixmap.height);
        sd_bus_message_read_array(reply.get(), 'y', &bytes, &size);
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        pixmap.argb.assign(first, first + size);
        sd_bus_message_exit_container(reply.get());
        out.push_back(std::move(pixmap));
    }
    return out;
}

// What the pixmaps of the known picture must be, in its own colours.
std::vector<Pixmap> known_pixmaps() {
    const Bytes rgba = known_rgba();
    Pixmap full{36, 36, {}};
    for (std::size_t at = 0; at < rgba.size(); at += 4) {
        full.argb.push_back(rgba[at + 3]);
        for (int c = 0; c < 3; ++c) full.argb.push_back(rgba[at + c]);
    }
    Pixmap half{18, 18, {}};
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 18; ++x) {
            // (0 + 100 + 200 + 255) / 4, rounded; the box's one colour.
            if (x == 0 && y == 0) {
                half.argb.insert(half.argb.end(), {0, 0, 0, 0});
            } else {
                half.argb.insert(half.argb.end(), {139, static_cast<std::uint8_t>(10 * x),
                                                   static_cast<std::uint8_t>(10 * y), 77});
            }
        }
    }
    return {full, half};
}

void expect_pixmaps(const std::vector<Pixmap>& got, const std::vector<Pixmap>& want,
                    const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].width, want[i].width) << what << i;
        EXPECT_EQ(got[i].height, want[i].height) << what << i;
        EXPECT_EQ(got[i].argb, want[i].argb) << what << i;
    }
}

// A template picture: an opaque 4 x 4 square in the middle of a clear one.
Bytes square_rgba(int side = 36) {
    Bytes rgba(static_cast<std::size_t>(side * side * 4));
    for (int y = side / 2 - 2; y < side / 2 + 2; ++y) {
        for (int x = side / 2 - 2; x < side / 2 + 2; ++x) rgba[(y * side + x) * 4 + 3] = 255;
    }
    return rgba;
}

// The square in the glyph colour within an edge of the other colour (or of
// `edge_colour`), opaque to 2.5 pixels out and fading over the next pixel,
// so that either panel shows it.
void expect_square(const std::vector<Pixmap>& got, std::uint8_t glyph, const std::string& what,
                   std::optional<std::uint8_t> edge_colour = std::nullopt) {
    ASSERT_EQ(got.size(), 2u) << what;
    ASSERT_EQ(got[0].argb.size(), 36u * 36 * 4) << what;
    ASSERT_EQ(got[1].argb.size(), 18u * 18 * 4) << what;
    const std::uint8_t edge = edge_colour.value_or(255 - glyph);
    struct Case {
        int x, y;
        std::uint8_t alpha, colour;
    };
    const Case cases[] = {
        {17, 17, 255, glyph}, {16, 16, 255, glyph}, {19, 18, 255, glyph},  // the square
        {15, 17, 255, edge},  {14, 17, 255, edge},  {17, 21, 255, edge},   // within 3
        {14, 14, 171, edge},  {13, 17, 128, edge},  {17, 22, 128, edge},   // 2.83 and 3 out
        {12, 17, 0, 0},       {17, 23, 0, 0},       {0, 0, 0, 0},          // 4 and more out
    };
    for (const Case& c : cases) {
        const std::uint8_t* pixel = &got[0].argb[(c.y * 36 + c.x) * 4];
        EXPECT_EQ(pixel[0], c.alpha) << what << c.x << "," << c.y;
        EXPECT_EQ(Bytes(pixel + 1, pixel + 4), Bytes(3, c.colour)) << what << c.x << "," << c.y;
    }
    const std::uint8_t* middle = &got[1].argb[(8 * 18 + 8) * 4];
    EXPECT_EQ(Bytes(middle, middle + 4), (Bytes{255, glyph, glyph, glyph})) << what << "half";
}

Owned image_of(const Bytes& rgba, bool is_template) {
    const Owned data = objc::data(png_of(rgba));
    Owned image = Owned::adopt(
        send<id, id>(send(cls("NSImage"), sel("alloc")), sel("initWithData:"), data.get()));
    send<void, BOOL>(image.get(), sel("setTemplate:"), is_template ? YES : NO);
    return image;
}

Owned known_image(bool is_template) {
    return image_of(known_rgba(), is_template);
}

TEST_F(Tray, IconPixmapIsArgbAtFullAndHalfSize) {
    Owned item = new_status_item();
    const std::string name = registered();
    id button = send(item.get(), sel("button"));
    EXPECT_EQ(item_property(name, "IconPixmap"), "[]");

    const Owned coloured = known_image(false);
    send<void, id>(button, sel("setImage:"), coloured.get());
    expect_pixmaps(icon_pixmap(*host_, name), known_pixmaps(), "coloured ");
    // With nothing on the bus or the display to say the panel's colour, a
    // template picture is a mid-grey glyph, whose fill alone reads on a
    // black bar (4.8:1), #2b2b2b (3.2:1), #dcdcdc (3.2:1) and white (4.4:1),
    // within a black edge for a bar of a mid shade.
    const Owned shape = image_of(square_rgba(), true);
    send<void, id>(button, sel("setImage:"), shape.get());
    expect_square(icon_pixmap(*host_, name), 0x78, "template ", 0x00);
}

Owned representation_of(const Bytes& rgba) {
    const Owned data = objc::data(png_of(rgba));
    return Owned::retain(
        send<id, id>(cls("NSBitmapImageRep"), sel("imageRepWithData:"), data.get()));
}

// A picture drawn at several sizes reaches hosts at the drawn sizes nearest
// those they take, smallest first, with no scaled copy; each size has an
// edge in proportion to it, and a representation of the image's own size
// takes its place.
TEST_F(Tray, IconPixmapIsOneForEachSizeDrawn) {
    Owned item = new_status_item();
    const std::string name = registered();
    const Owned image = image_of(square_rgba(), true);
    Bytes marked = square_rgba();
    marked[3] = 255;  // a dot in the top left corner tells this 36 from the other
    for (const Bytes& rgba : {square_rgba(64), square_rgba(16), marked}) {
        const Owned representation = representation_of(rgba);
        ASSERT_TRUE(representation);
        send<void, id>(image.get(), sel("addRepresentation:"), representation.get());
    }
    // Bytes that are no picture make no representation.
    const Owned junk = objc::data(Bytes{1, 2, 3});
    EXPECT_FALSE((send<id, id>(cls("NSBitmapImageRep"), sel("imageRepWithData:"), junk.get())));
    const Owned sixteen = representation_of(square_rgba(16));
    EXPECT_EQ(send<objc::Integer>(sixteen.get(), sel("pixelsWide")), 16);
    EXPECT_EQ(send<objc::Integer>(sixteen.get(), sel("pixelsHigh")), 16);
    EXPECT_EQ(send<unsigned long>(send(image.get(), sel("representations")), sel("count")), 3u);

    send<void, id>(send(item.get(), sel("button")), sel("setImage:"), image.get());
    const std::vector<Pixmap> got = icon_pixmap(*host_, name);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].width, 16);
    EXPECT_EQ(got[1].width, 36);
    EXPECT_EQ(got[1].argb[0], 255) << "the representation added last";
    // Alpha along the middle row, leftwards from the square's left column:
    // the edge is 16 / 12 and 36 / 12 pixels wide, fading over one more.
    struct Case {
        std::size_t size;
        int out;
        std::uint8_t alpha;
    };
    const Case cases[] = {
        {0, 0, 255}, {0, 1, 212}, {0, 2, 0},               // 1.33 pixels
        {1, 0, 255}, {1, 2, 255}, {1, 3, 128}, {1, 4, 0},  // 3 pixels
    };
    for (const Case& c : cases) {
        const Pixmap& pixmap = got[c.size];
        const int middle = pixmap.width / 2;
        const std::uint8_t* pixel =
            &pixmap.argb[((middle * pixmap.width) + middle - 2 - c.out) * 4];
        EXPECT_EQ(pixel[0], c.alpha) << pixmap.width << " at " << c.out;
    }
}

TEST_F(Tray, TemplateGlyphFollowsTheColourScheme) {
    host_->listen(item_path, item_interface);
    for (const bool read_one : {true, false}) {
        SCOPED_TRACE(read_one ? "ReadOne" : "Read alone");
        Peer desktop(loop());
        FakePortal portal(desktop, read_one, 1);
        Owned item = new_status_item();
        const Owned shape = image_of(square_rgba(), true);
        send<void, id>(send(item.get(), sel("button")), sel("setImage:"), shape.get());
        const std::string name = registered();
        // The watcher hears of the item only once the scheme is known.
        expect_square(icon_pixmap(*host_, name), 0xFF, "dark scheme ");

        host_->signals.clear();
        portal.change("org.freedesktop.appearance", "accent-color", 0);
        portal.change("org.freedesktop.appearance", "color-scheme", 2);
        ASSERT_TRUE(eventually([&] { return !host_->signals.empty(); }));
        run_for(20ms);
        EXPECT_EQ(host_->signals, std::vector<std::string>{"NewIcon()"});
        expect_square(icon_pixmap(*host_, name), 0x00, "light scheme ");
        watcher_->forget();
    }
}

// A screen reader reads a tray item's tool tip: the button's accessibility
// label is that, and its tool tip again once it has none.
TEST_F(Tray, TheAccessibilityLabelIsTheToolTipScreenReadersRead) {
    const Owned item = new_status_item();
    const std::string name = registered();
    id button = send(item.get(), sel("button"));
    const auto tool_tip = [&] { return item_property(name, "ToolTip"); };
    const auto said = [](const char* text) {
        return std::string("(\"\", [], \"") + text + "\", \"\")";
    };
    send<void, id>(button, sel("setToolTip:"), objc::string("Help").get());
    EXPECT_EQ(tool_tip(), said("Help"));
    send<void, id>(button, sel("setAccessibilityLabel:"), objc::string("tonvira: On").get());
    EXPECT_EQ(objc::text(send(button, sel("accessibilityLabel"))), "tonvira: On");
    EXPECT_TRUE(eventually([&] { return tool_tip() == said("tonvira: On"); })) << tool_tip();
    send<void, id>(button, sel("setToolTip:"), objc::string("Other help").get());
    EXPECT_EQ(tool_tip(), said("tonvira: On")) << "the label goes on being read";
    send<void, id>(button, sel("setAccessibilityLabel:"), nil);
    EXPECT_TRUE(eventually([&] { return tool_tip() == said("Other help"); })) << tool_tip();
    send<void, id>(send(cls("NSStatusBar"), sel("systemStatusBar")), sel("removeStatusItem:"),
                   item.get());
}

TEST_F(Tray, RemovalTakesTheItemOffTheBus) {
    for (const bool removed : {true, false}) {
        Owned item = new_status_item();
        const std::string name = registered();
        ASSERT_TRUE(host_->has_owner(name));
        if (removed) {
            send<void, id>(send(cls("NSStatusBar"), sel("systemStatusBar")),
                           sel("removeStatusItem:"), item.get());
            EXPECT_TRUE(status_items().empty());
        } else {
            item.reset();
        }
        EXPECT_TRUE(eventually([&] { return !host_->has_owner(name); })) << removed;
        // A removed item still answers in memory, and changes reach no bus.
        if (item) send<void, id>(item.get(), sel("setMenu:"), menu_of({}).get());
        watcher_->forget();
    }
}

TEST_F(Tray, ADesktopSessionIsADisplayAndABus) {
    const auto session = [] {
        const void* found = CGSessionCopyCurrentDictionary();
        if (found) CFRelease(found);
        return found != nullptr;
    };
    EXPECT_TRUE(session());
    set_desktop_session(false);
    EXPECT_FALSE(session());
    set_desktop_session(std::nullopt);

    struct Case {
        const char* what;
        std::optional<std::string> display;
        std::optional<std::string> wayland_display;
        bool present;
    };
    const std::vector<Case> displays = {
        {"X11", ":tonvira-test", std::nullopt, true},
        {"Wayland", std::nullopt, "wayland-tonvira-test", true},
        {"no display", std::nullopt, std::nullopt, false},
        {"empty names", "", "", false},
    };
    for (const Case& each : displays) {
        const ScopedEnv display("DISPLAY", each.display);
        const ScopedEnv wayland_display("WAYLAND_DISPLAY", each.wayland_display);
        EXPECT_EQ(session(), each.present) << each.what;
    }

    // The tray may come later: a session without one is still a session.
    watcher_.reset();
    host_.emplace(loop());
    EXPECT_TRUE(session()) << "no watcher";
    {
        const ScopedEnv nowhere("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        EXPECT_FALSE(session()) << "no bus at the address";
    }
    {
        const ScopedEnv no_address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        const ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_FALSE(session()) << "no address at all";
        // Forced, the layer works in memory without a bus.
        set_desktop_session(true);
        EXPECT_TRUE(session());
        Owned item = new_status_item();
        ASSERT_TRUE(item);
        EXPECT_EQ(status_items(), std::vector<id>{item.get()});
    }
    watcher_.emplace(*host_);
}

TEST_F(Tray, WithoutATrayTheItemWaitsQuietlyAndRegistersWhenOneComes) {
    watcher_.reset();
    host_.emplace(loop());
    testing::internal::CaptureStderr();
    Owned item = new_status_item();
    // The answer to its registration comes back from the bus itself; a tray
    // may well come up in a moment, as at login.
    run_for(300ms);
    for (int start = 0; start < 2; ++start) {
        Peer panel(loop());
        FakeWatcher watcher(panel);
        ASSERT_TRUE(eventually([&] { return !watcher.items.empty(); })) << start;
        EXPECT_EQ(watcher.items.size(), 1u) << start;
    }
    run_for(100ms);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "tonvira-menu: the icon is in the system tray (StatusNotifierItem)\n")
        << "once in a tray it says which kind; a missing tray or one that comes and goes is "
           "no news at once";
    watcher_.emplace(*host_);
}

TEST_F(Tray, GuiCheckMakesTheItemOnTheBusAndTakesItOff) {
    const test::Run check = test::run({TONVIRA_MENU_BINARY, "--gui-check"});
    EXPECT_EQ(
        check.out,
        "gui-check ok: status item with a template picture and a menu of 3 rows, read back\n");
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.status, 0);
    // The daemon may see the program's connection go a moment after it exits.
    EXPECT_TRUE(eventually([&] {
        return host_
                   ->answer("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "ListNames", nullptr)
                   .find("StatusNotifierItem") == std::string::npos;
    }));
}

}  // namespace
}  // namespace tonvira::platform
