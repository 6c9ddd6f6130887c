// The display reader against a fake X server: the manager's theme and its
// changes; servers that refuse, stall, cut a reply short or lie, each given
// up within the patience; DISPLAY and the authority file. Then the tray's
// item beside a display that keeps talking: its main loop still answers the
// bus and the item registers; and the XEmbed dock beside one that never
// finishes its set-up: not made, GTK not loaded.
#include "platform/linux/tray/display.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/tray/dock.hpp"
#include "platform/linux/tray/place.hpp"
#include "support/bus.hpp"
#include "support/x_server.hpp"

extern char** environ;

namespace tonvira::platform::tray {
namespace {

using namespace std::chrono_literals;
using namespace x_test;
using bus_test::ScopedEnv;
using Table = std::map<std::uint16_t, Bytes>;

const std::vector<Setting> theme_settings = {
    {0, "Net/DoubleClickTime", ""},
    {1, "Net/ThemeName", "Adwaita-dark"},
    {2, "Gtk/Colour", ""},
};
const Settings theme_strings = {{"Net/ThemeName", "Adwaita-dark"}};

Table with(Table table, const Table& more) {
    table.insert(more.begin(), more.end());
    return table;
}

// The set-up: the atoms are requests 1 to 3, the root window's event mask 4.
Table opening() {
    return {{0, setup_reply()},
            {1, reply(1, {selection_atom})},
            {2, reply(2, {property_atom})},
            {3, reply(3, {manager_atom})}};
}

// One settings read: the owner (5), the manager's event mask (6), the
// property (7).
Table read_of(const Bytes& value) {
    return {{5, reply(5, {manager_window})}, {7, property_reply(7, value)}};
}

std::unique_ptr<Display> connect(FakeXServer& server, std::vector<std::uint8_t> cookie = {},
                                 std::chrono::milliseconds patience = 2s) {
    return Display::over(server.client(), 0, std::move(cookie), patience);
}

TEST(DisplayReader, ReadsTheManagersThemeAndHearsItsChanges) {
    FakeXServer server(
        {.answers = script(with(opening(), read_of(settings_blob(theme_settings))))});
    const std::string cookie = "0123456789abcdef";
    const auto display = connect(server, {cookie.begin(), cookie.end()});
    ASSERT_TRUE(display);
    EXPECT_EQ(display->settings(), theme_strings);
    EXPECT_FALSE(display->changed());

    // The set-up names the cookie's method and carries it, padded; the
    // manager is asked for its property changes and its end.
    const Bytes heard = server.heard();
    ASSERT_GE(heard.size(), 48u);
    EXPECT_EQ(Bytes(heard.begin(), heard.begin() + 12),
              (Bytes{'l', 0, 11, 0, 0, 0, 18, 0, 16, 0, 0, 0}));
    EXPECT_EQ(std::string(heard.begin() + 12, heard.begin() + 30), "MIT-MAGIC-COOKIE-1");
    EXPECT_EQ(std::string(heard.begin() + 32, heard.begin() + 48), cookie);
    // Then the requests, each as long as it says: three atoms, the root's
    // event mask, the selection's owner, the owner's event mask, its property.
    std::vector<int> opcodes;
    for (std::size_t at = 48; at + 4 <= heard.size();) {
        opcodes.push_back(heard[at]);
        const std::size_t length =
            4 * std::size_t{static_cast<std::uint16_t>(heard[at + 2] | heard[at + 3] << 8)};
        ASSERT_GT(length, 0u);
        at += length;
        ASSERT_LE(at, heard.size());
    }
    EXPECT_EQ(opcodes, (std::vector<int>{16, 16, 16, 2, 23, 2, 20}));

    struct Case {
        const char* what;
        Bytes event;
        bool changed;
    };
    const Case cases[] = {
        {"its property", property_changed(7), true},
        {"another property", event(28, 0, 7, {manager_window, 7, 0, 0}), false},
        {"another window's", event(28, 0, 7, {0x700000, property_atom, 0, 0}), false},
        {"a key press", event(2, 0, 7, {0, 0, 0, 0}), false},
        {"sent by a client", event(28 | 0x80, 0, 7, {manager_window, property_atom, 0, 0}), true},
        {"a new manager", event(33, 32, 7, {root, manager_atom, 0, selection_atom}), true},
        {"another selection's", event(33, 32, 7, {root, manager_atom, 0, 99}), false},
        {"the manager's end", event(17, 0, 7, {manager_window, manager_window, 0, 0}), true},
        {"its end, again", event(17, 0, 7, {manager_window, manager_window, 0, 0}), false},
    };
    for (const Case& c : cases) {
        server.say(c.event);
        EXPECT_EQ(display->changed(), c.changed) << c.what;
    }
    // A generic event's own length is passed over whole, and what follows
    // it is read as it was sent.
    const Bytes later = event(33, 32, 7, {root, manager_atom, 0, selection_atom});
    Bytes generic = event(35, 0, 7, {2, 0, 0, 0});
    generic.resize(40, 0);
    server.say(joined({generic, later}));
    EXPECT_TRUE(display->changed());
    // Half an event waits for its other half.
    server.say(prefix(later, 10));
    EXPECT_FALSE(display->changed());
    server.say(Bytes(later.begin() + 10, later.end()));
    EXPECT_TRUE(display->changed());
    EXPECT_FALSE(display->broken());
    server.hang_up();
    EXPECT_FALSE(display->changed());
    EXPECT_TRUE(display->broken());
}

// The tray's read after the set-up: its two atoms (5, 6), the owner (7), the
// tray's event mask (8), its colours (9).
constexpr std::uint32_t tray_selection_atom = 110;
constexpr std::uint32_t tray_colours_atom = 111;
constexpr std::uint32_t tray_window = 0x700001;
Bytes colours_reply(std::uint16_t sequence, const std::vector<std::uint32_t>& words,
                    std::uint8_t format = 32, std::uint32_t type = 6) {
    Bytes value;
    for (const std::uint32_t word : words) put32(value, word);
    return reply(sequence, {type, 0, static_cast<std::uint32_t>(words.size()), 0, 0, 0}, value,
                 format);
}
Table tray_read_of(const Bytes& colours) {
    return {{5, reply(5, {tray_selection_atom})},
            {6, reply(6, {tray_colours_atom})},
            {7, reply(7, {tray_window})},
            {9, colours}};
}
const std::vector<std::uint32_t> adwaita_text = {0x2e2e, 0x3434, 0x3636, 0xcccc, 0,      0,
                                                 0xf5f5, 0x7979, 0,      0x4e4e, 0x9a9a, 0x0606};

TEST(DisplayReader, ReadsTheTraysTextColourAndHearsItsChanges) {
    FakeXServer server(
        {.answers = script(with(opening(), with(tray_read_of(colours_reply(9, adwaita_text)),
                                                {{10, reply(10, {tray_window})},
                                                 {11, colours_reply(11, {0xeeee, 0xeeee, 0xecec})},
                                                 {12, reply(12, {0})}})))});
    const auto display = connect(server);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->tray_foreground(), (Display::Colour{0x2e2e, 0x3434, 0x3636}));
    EXPECT_FALSE(display->changed());
    struct Case {
        const char* what;
        Bytes event;
        bool changed;
    };
    const Case cases[] = {
        {"its colours", event(28, 0, 9, {tray_window, tray_colours_atom, 0, 0}), true},
        {"another property", event(28, 0, 9, {tray_window, property_atom, 0, 0}), false},
        {"a new tray", event(33, 32, 9, {root, manager_atom, 0, tray_selection_atom}), true},
    };
    for (const Case& c : cases) {
        server.say(c.event);
        EXPECT_EQ(display->changed(), c.changed) << c.what;
    }
    // The same tray is not asked for its events again.
    EXPECT_EQ(display->tray_foreground(), (Display::Colour{0xeeee, 0xeeee, 0xecec}));
    server.say(event(17, 0, 11, {tray_window, tray_window, 0, 0}));
    EXPECT_TRUE(display->changed()) << "the tray's end";
    EXPECT_EQ(display->tray_foreground(), std::nullopt) << "no tray";
    EXPECT_FALSE(display->broken());
    EXPECT_EQ(server.asked(2), 2) << "the root's event mask and the tray's, once";
}

// Both in one exchange: the settings (5 to 7), then the tray (8 to 12). A
// change of the settings that the server sent during the tray's part came
// after the settings were read, and is heard.
TEST(DisplayReader, ReadsBothInOneExchangeAndMissesNoChangeBetween) {
    const Table tray = {{8, joined({property_changed(7), reply(8, {tray_selection_atom})})},
                        {9, reply(9, {tray_colours_atom})},
                        {10, reply(10, {tray_window})},
                        {12, colours_reply(12, adwaita_text)}};
    FakeXServer server(
        {.answers = script(with(with(opening(), read_of(settings_blob(theme_settings))), tray))});
    const auto display = connect(server);
    ASSERT_TRUE(display);
    const Display::Both both = display->both();
    EXPECT_EQ(both.settings, theme_strings);
    EXPECT_EQ(both.tray_foreground, (Display::Colour{0x2e2e, 0x3434, 0x3636}));
    EXPECT_TRUE(display->changed()) << "the change sent once the settings were read";
    EXPECT_FALSE(display->broken());
}

TEST(DisplayReader, ATrayThatSetsNoColoursOrOthersSaysNothing) {
    const struct {
        const char* what;
        Bytes colours;
    } cases[] = {
        {"none set", reply(9, {0, 0, 0, 0, 0, 0})},
        {"bytes", colours_reply(9, adwaita_text, 8)},
        {"another type", colours_reply(9, adwaita_text, 32, 20)},
        {"two words", colours_reply(9, {0x2e2e, 0x3434})},
        {"a channel past 16 bits", colours_reply(9, {0x2e2e, 0x10000, 0x3636})},
        {"more words than the reply", colours_reply(9, {1, 2, 3}, 32, 6)},
    };
    for (const auto& c : cases) {
        Bytes colours = c.colours;
        if (std::string_view(c.what) == "more words than the reply") colours[16] = 40;
        FakeXServer server({.answers = script(with(opening(), tray_read_of(colours)))});
        const auto display = connect(server);
        ASSERT_TRUE(display) << c.what;
        EXPECT_EQ(display->tray_foreground(), std::nullopt) << c.what;
        EXPECT_FALSE(display->broken()) << c.what;
    }
}

// A tray whose colours never come is given up on at the patience's end, like
// a stalled settings read, and the connection stays quiet from then on; the
// answer that comes after it is not taken.
TEST(DisplayReader, ATrayReadThatStallsIsGivenUpOn) {
    Table stalled = tray_read_of({});
    stalled.erase(9);
    FakeXServer server({.answers = script(with(opening(), stalled))});
    const auto display = connect(server, {}, 200ms);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->tray_foreground(), std::nullopt);
    EXPECT_TRUE(display->broken());
    server.say(colours_reply(9, adwaita_text));
    EXPECT_FALSE(display->changed());
    EXPECT_EQ(display->tray_foreground(), std::nullopt);
}

TEST(DisplayReader, EventsBeforeAReplyAreHeardAndOtherAnswersPassedOver) {
    // The manager changes its property while the client asks for the owner;
    // an error for the earlier mask request (the window went) is passed over.
    // Then the manager goes between two requests, and then there is none.
    FakeXServer server(
        {.answers = script(with(opening(), {
                                               {5, joined({error(4, 3), property_changed(4),
                                                           reply(5, {manager_window})})},
                                               {7, property_reply(7, settings_blob({}))},
                                               {8, reply(8, {manager_window})},
                                               {9, error(9, 3)},
                                               {10, reply(10, {0})},
                                           }))});
    const auto display = connect(server);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->settings(), Settings{});
    EXPECT_FALSE(display->changed()) << "a change from before the read is in what it read";
    EXPECT_EQ(display->settings(), std::nullopt) << "the manager went";
    EXPECT_FALSE(display->broken());
    EXPECT_EQ(display->settings(), std::nullopt) << "no manager";
    EXPECT_FALSE(display->broken());
}

TEST(DisplayReader, AServerThatHangsUpEndsTheConnectionAlone) {
    FakeXServer server(
        {.answers = script(with(opening(), read_of(settings_blob(theme_settings))))});
    const auto display = connect(server);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->settings(), theme_strings);
    // The next read writes to a socket whose other end is gone, which would
    // raise SIGPIPE and end this process, had libxcb not seen the end first.
    server.say(property_changed(7));
    server.hang_up();
    EXPECT_EQ(display->settings(), std::nullopt);
    EXPECT_TRUE(display->broken());
    EXPECT_FALSE(display->changed());
}

TEST(DisplayReader, GivesUpOnServersThatRefuseStallOrLieWithinItsPatience) {
    const Bytes good_value = settings_blob(theme_settings);
    Bytes refused{0, 36};
    put16(refused, 11);
    put16(refused, 0);
    put16(refused, 9);
    put_text(refused, "the fake server refuses, as this test asks");
    Bytes screens_cut = setup_reply(3);
    screens_cut[6] = 18;  // fewer bytes than its first screen takes
    screens_cut.resize(8 + 18 * 4);
    Bytes wrong_format = property_reply(7, good_value);
    wrong_format[1] = 32;
    Bytes wrong_type = property_reply(7, good_value);
    wrong_type[8] = 55;
    Bytes more_after = property_reply(7, good_value);
    more_after[12] = 1;
    Bytes longer_value = property_reply(7, good_value);
    longer_value[16] = 0xFF;
    const Bytes owner = reply(5, {manager_window});
    struct Case {
        const char* what;
        Table answers;
        bool connects;
        bool broken_after_read = false;  // when it connects
        std::optional<std::uint16_t> quiet_after = std::nullopt;
        bool speaks_first = false;
    };
    const Case cases[] = {
        {"the set-up refused", {{0, refused}}, false},
        {"more authentication asked", {{0, Bytes{2, 0, 0, 0, 0, 0, 0, 0}}}, false},
        {"the set-up cut short", {{0, prefix(setup_reply(), 20)}}, false, false, 0},
        {"a stalled set-up", {{0, prefix(setup_reply(), 20)}}, false},
        {"a set-up reply before the request", {}, false, false, std::nullopt, true},
        {"the screen cut short", {{0, screens_cut}}, false},
        {"an atom refused", {{0, setup_reply()}, {1, error(1, 11)}}, false},
        {"an atom never answered", {{0, setup_reply()}, {1, reply(1, {selection_atom})}}, false},
        {"a property of bytes", with(opening(), read_of(good_value)), true},
        {"a property of 32-bit items", with(opening(), {{5, owner}, {7, wrong_format}}), true},
        {"a property of another type", with(opening(), {{5, owner}, {7, wrong_type}}), true},
        {"a property too long to read whole", with(opening(), {{5, owner}, {7, more_after}}), true},
        {"a value longer than the reply", with(opening(), {{5, owner}, {7, longer_value}}), true},
        {"a property never sent", with(opening(), {{5, owner}}), true, true},
        {"a reply announcing a gigabyte",
         with(opening(), {{5, reply(5, {manager_window}, {}, 0, 1u << 28)}}), true, true},
        {"a reply cut short",
         with(opening(), {{5, owner}, {7, prefix(property_reply(7, good_value), 40)}}), true, true,
         7},
    };
    // However the server behaves, the client gives up: a wait without end
    // would hang the test.
    constexpr auto patience = 200ms;
    for (const Case& c : cases) {
        FakeXServer server({.answers = script(c.answers), .quiet_after = c.quiet_after});
        if (c.speaks_first) server.say(setup_reply());
        const auto display = connect(server, {}, patience);
        EXPECT_EQ(static_cast<bool>(display), c.connects) << c.what;
        if (display) {
            const auto settings = display->settings();
            EXPECT_EQ(settings.has_value(), std::string(c.what) == "a property of bytes") << c.what;
            EXPECT_EQ(display->broken(), c.broken_after_read) << c.what;
        }
    }
}

// An authority file's entry: big-endian lengths before each field.
Bytes authority_entry(std::string_view address, std::string_view number, std::string_view data) {
    Bytes out;
    put16(out, 256, true);  // the local family
    for (const std::string_view field :
         {address, number, std::string_view("MIT-MAGIC-COOKIE-1"), data}) {
        put16(out, static_cast<std::uint16_t>(field.size()), true);
        out.insert(out.end(), field.begin(), field.end());
    }
    return out;
}

TEST(DisplayOpen, OnlyALocalDisplayWithItsScreenAndItsCookie) {
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // Of this process alone: the presets' tests run side by side.
    const std::string authority =
        testing::TempDir() + "tonvira-display-authority-" + std::to_string(::getpid());
    const std::string cookie = "fedcba9876543210";
    struct Case {
        const char* form;  // %d is the display's number
        bool reads;
    };
    const Case cases[] = {
        {":%d", true},
        {"unix:%d", true},
        {":%d.0", true},
        {":%d.1", false},  // a screen it does not have
        {"example.invalid:%d", false},
        {":tonvira-test", false},
    };
    for (const Case& c : cases) {
        const auto server =
            FakeXServer::listening({.answers = manager(settings_blob(theme_settings))});
        ASSERT_GE(server->number(), 0);
        const std::string number = std::to_string(server->number());
        {
            // Another display's cookie first, then this one's.
            const Bytes file = joined({authority_entry(host, number + "0", "aaaaaaaaaaaaaaaa"),
                                       authority_entry(host, number, cookie)});
            std::ofstream(authority, std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()),
                       static_cast<std::streamsize>(file.size()));
        }
        char name[64];
        std::snprintf(name, sizeof name, c.form, server->number());
        const ScopedEnv display_name("DISPLAY", name);
        const ScopedEnv authority_file("XAUTHORITY", authority);
        const auto display = Display::open(2s);
        ASSERT_EQ(static_cast<bool>(display), c.reads) << name;
        if (!display) continue;
        EXPECT_EQ(display->settings(), theme_strings) << name;
        const Bytes heard = server->heard();
        ASSERT_GE(heard.size(), 48u) << name;
        EXPECT_EQ(std::string(heard.begin() + 32, heard.begin() + 48), cookie) << name;
    }
    std::remove(authority.c_str());
}

// The tray's item, with its display on a fake server that keeps talking.
using DisplayOfTheItem = bus_test::TrayFixture;

// A reply of the manager's, given another request's sequence number.
Bytes other_answer(std::uint16_t sequence) {
    return reply(static_cast<std::uint16_t>(sequence - 1), {manager_window});
}

TEST_F(DisplayOfTheItem, TheLoopAnswersTheBusAndTheItemRegistersWhateverTheDisplaySays) {
    const Answers good = manager(settings_blob(theme_settings));
    struct Case {
        const char* what;
        Behaviour behaviour;
    };
    const Case cases[] = {
        // The property is never sent, while an event comes every 50 ms.
        {"an event every 50 ms",
         {.answers = [&](const Request& r) { return r.opcode == 20 ? Bytes() : good(r); },
          .chatter = property_changed}},
        // Each reply comes after one with another number, and the property's
        // never does: only others, every 50 ms.
        {"answers with other numbers first",
         {.answers =
              [&](const Request& r) {
                  if (r.opcode == 0 || r.opcode == 2) return good(r);
                  return r.opcode == 20 ? other_answer(r.sequence)
                                        : joined({other_answer(r.sequence), good(r)});
              },
          .chatter = other_answer}},
        {"a flood of the manager's property changes",
         {.answers = good, .chatter = property_changed, .every = 0ms}},
        {"a stalled set-up", {.answers = script({})}},
    };
    for (const Case& c : cases) {
        const auto server = FakeXServer::listening(c.behaviour);
        ASSERT_GE(server->number(), 0);
        const ScopedEnv display_name("DISPLAY", ":" + std::to_string(server->number()));
        const ScopedEnv authority_file("XAUTHORITY", "/nonexistent/.Xauthority");
        const std::size_t before = watcher_->items.size();
        const auto item = open();
        ASSERT_TRUE(item) << c.what;
        ASSERT_TRUE(eventually([&] { return watcher_->items.size() > before; })) << c.what;
        EXPECT_EQ("\"" + bus_test::bus_of(watcher_->items.back()) + "\"",
                  host_->owner(item->name()))
            << c.what;
        // A host's calls, each given up by the bus after 300 ms, while the
        // display talks on.
        for (int call = 0; call < 5; ++call) {
            const sd::Message asked = host_->method(item->name().c_str(), bus_test::item_path,
                                                    bus_test::properties_interface, "Get");
            sd_bus_message_append(asked.get(), "ss", bus_test::item_interface, "Id");
            sd::Message answer;
            sd::Slot slot;
            ASSERT_GE(sd_bus_call_async(
                          host_->get(), slot.out(), asked.get(),
                          [](sd_bus_message* m, void* into, sd_bus_error*) -> int {
                              *static_cast<sd::Message*>(into) = sd::Message(sd_bus_message_ref(m));
                              return 1;
                          },
                          &answer, 300'000),
                      0);
            ASSERT_TRUE(eventually([&] { return bool(answer); })) << c.what;
            const sd_bus_error* failed = sd_bus_message_get_error(answer.get());
            EXPECT_EQ(failed ? failed->name : "answered", std::string("answered"))
                << c.what << ", call " << call;
            pump(50ms);
        }
    }
}

// The dock loaded in a process of its own, started afresh by the test below:
// a fork of the test, whose fake server runs on a thread, could inherit a
// lock that thread held. Exits 1 when a dock was made, 2 when GTK was loaded.
constexpr const char* dock_child = "TONVIRA_TEST_DOCK_CHILD";

TEST(DisplayOfTheDock, DISABLED_LoadInAProcessOfItsOwn) {
    if (!std::getenv(dock_child)) GTEST_SKIP() << "run by the test below";
    sd::Event event;
    sd_event_new(event.out());
    const bool docked = Dock::load(event.get(), {}) != nullptr;
    std::ifstream maps("/proc/self/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), {});
    std::_Exit(docked ? 1 : mapped.find("libgtk-3") != std::string::npos ? 2 : 0);
}

// GTK opens the display on the main thread and waits without end for a
// set-up that never comes, so the dock asks with our own bounded connection
// first. In a process of its own, which is ended and told of should it wait.
TEST(DisplayOfTheDock, ADisplayThatNeverFinishesItsSetUpGetsNoDockAndNoGtk) {
    if (::access((own_folder() + TONVIRA_XEMBED_MODULE).c_str(), R_OK) != 0)
        GTEST_SKIP() << "the GTK module was not built";
    // Takes the connection, reads the set-up, never answers it.
    const auto server = FakeXServer::listening({.answers = script({})});
    ASSERT_GE(server->number(), 0);
    const ScopedEnv display_name("DISPLAY", ":" + std::to_string(server->number()));
    const ScopedEnv authority_file("XAUTHORITY", "/nonexistent/.Xauthority");
    const ScopedEnv child_mode(dock_child, "1");
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=DisplayOfTheDock.DISABLED_LoadInAProcessOfItsOwn";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
    const Fd ended_fd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    pollfd ended{ended_fd.get(), POLLIN, 0};
    const bool ended_in_time = ended_fd.get() >= 0 && ::poll(&ended, 1, 10'000) == 1;
    if (!ended_in_time) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(ended_in_time) << "the dock still waited for the display after 10 s";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a dock was made; 2: GTK was loaded";
    EXPECT_FALSE(server->heard().empty()) << "the display was not asked";
}

}  // namespace
}  // namespace tonvira::platform::tray
