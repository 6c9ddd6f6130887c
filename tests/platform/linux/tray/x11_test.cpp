// The X11 reader against a fake server on a socket pair: the few replies it
// needs, and servers that refuse, stall, cut a reply short or announce more
// than they send; the XSETTINGS parser, the display name and the authority
// file on tables of well-formed and broken bytes.
#include "platform/linux/tray/x11.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tonvira::platform::tray::x11 {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, std::uint16_t v, bool big = false) {
    if (big) {
        out.insert(out.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    } else {
        out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    }
}
void put32(Bytes& out, std::uint32_t v, bool big = false) {
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<std::uint8_t>(v >> (big ? 24 - 8 * k : 8 * k)));
}
void put_text(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.resize(out.size() + (4 - text.size() % 4) % 4, 0);
}

// One setting of an XSETTINGS property: type 0 integer, 1 string, 2 colour.
struct Setting {
    std::uint8_t type;
    std::string name;
    std::string text;  // a string's value
};

Bytes settings_blob(const std::vector<Setting>& settings, bool big = false) {
    Bytes out{static_cast<std::uint8_t>(big ? 1 : 0), 0, 0, 0};
    put32(out, 7, big);  // serial
    put32(out, static_cast<std::uint32_t>(settings.size()), big);
    for (const Setting& s : settings) {
        out.insert(out.end(), {s.type, 0});
        put16(out, static_cast<std::uint16_t>(s.name.size()), big);
        put_text(out, s.name);
        put32(out, 3, big);  // last change
        if (s.type == 0) put32(out, 42, big);
        if (s.type == 1) {
            put32(out, static_cast<std::uint32_t>(s.text.size()), big);
            put_text(out, s.text);
        }
        if (s.type == 2) out.insert(out.end(), 8, 0xAB);
    }
    return out;
}

const std::vector<Setting> theme_settings = {
    {0, "Net/DoubleClickTime", ""},
    {1, "Net/ThemeName", "Adwaita-dark"},
    {2, "Gtk/Colour", ""},
    {1, "Net/IconThemeName", "Adwaita"},
};
const Settings theme_strings = {{"Net/ThemeName", "Adwaita-dark"},
                                {"Net/IconThemeName", "Adwaita"}};

TEST(XSettingsParser, ReadsStringsAndRefusesBrokenProperties) {
    const Bytes good = settings_blob(theme_settings);
    EXPECT_EQ(parse_settings(good), theme_strings);
    EXPECT_EQ(parse_settings(settings_blob(theme_settings, true)), theme_strings) << "big-endian";
    EXPECT_EQ(parse_settings(settings_blob({})), Settings{}) << "no settings";
    // Every prefix is a property cut short.
    for (std::size_t size = 0; size < good.size(); ++size)
        EXPECT_EQ(parse_settings(std::span(good).first(size)), std::nullopt) << size;

    struct Case {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
    };
    // The second setting, the string, starts at 12 + 32 = 44: its type, name
    // length at 46, name at 48 (13 bytes, padded to 16), serial at 64, value
    // length at 68.
    const Case cases[] = {
        {"unknown byte order", 0, {2}},
        {"a count beyond the bytes", 8, {0xFF, 0xFF, 0xFF, 0x0F}},
        {"a count of a few more", 8, {5}},
        {"an unknown type", 44, {3}},
        {"a name longer than the rest", 46, {0xFF, 0xFF}},
        {"a value longer than the rest", 68, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"a value past the last byte", 68, {0xFF, 0xFF, 0, 0}},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        std::copy(c.bytes.begin(), c.bytes.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        EXPECT_EQ(parse_settings(bytes), std::nullopt) << c.what;
    }
}

TEST(DisplayName, OnlyLocalDisplaysWithTheirScreen) {
    struct Case {
        const char* name;
        std::optional<int> number;
        int screen;
    };
    const Case cases[] = {
        {":0", 0, 0},
        {":12.1", 12, 1},
        {"unix:3", 3, 0},
        {"localhost:10.0", {}, 0},
        {"example.org:0", {}, 0},
        {"", {}, 0},
        {":", {}, 0},
        {":0.", {}, 0},
        {":x", {}, 0},
        {":99999999", {}, 0},
        {":1.-1", {}, 0},
    };
    for (const Case& c : cases) {
        const auto got = parse_display(c.name);
        ASSERT_EQ(got.has_value(), c.number.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->number, *c.number) << c.name;
            EXPECT_EQ(got->screen, c.screen) << c.name;
        }
    }
}

Bytes authority_entry(std::uint16_t family, std::string_view address, std::string_view number,
                      std::string_view name, std::string_view data) {
    Bytes out;
    put16(out, family, true);
    for (const std::string_view field : {address, number, name, data}) {
        put16(out, static_cast<std::uint16_t>(field.size()), true);
        out.insert(out.end(), field.begin(), field.end());
    }
    return out;
}

TEST(AuthorityFile, TheCookieOfThisHostAndDisplay) {
    const auto cookie = [](std::string_view data) { return Bytes(data.begin(), data.end()); };
    const Bytes other_host = authority_entry(256, "elsewhere", "0", "MIT-MAGIC-COOKIE-1", "aaaa");
    const Bytes other_display = authority_entry(256, "here", "1", "MIT-MAGIC-COOKIE-1", "bbbb");
    const Bytes other_method = authority_entry(256, "here", "0", "XDM-AUTHORIZATION-1", "cccc");
    const Bytes ours = authority_entry(256, "here", "0", "MIT-MAGIC-COOKIE-1", "dddd");
    const Bytes wild = authority_entry(65535, "", "", "MIT-MAGIC-COOKIE-1", "eeee");
    const auto joined = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    EXPECT_EQ(find_cookie(joined({other_host, other_display, other_method, ours}), "here", 0),
              cookie("dddd"));
    EXPECT_EQ(find_cookie(joined({wild, ours}), "here", 0), cookie("eeee"));
    EXPECT_EQ(find_cookie(joined({other_host, other_display}), "here", 0), Bytes{});
    // An entry cut short ends the search, whatever its lengths say.
    Bytes cut = ours;
    cut.pop_back();
    EXPECT_EQ(find_cookie(cut, "here", 0), Bytes{});
    Bytes lying = ours;
    lying[lying.size() - 6] = 0xFF;  // the data's length
    EXPECT_EQ(find_cookie(lying, "here", 0), Bytes{});
    EXPECT_EQ(find_cookie({}, "here", 0), Bytes{});
}

// What the fake server answers, in the order the client asks.
constexpr std::uint32_t root = 0x2A;
constexpr std::uint32_t selection_atom = 100;
constexpr std::uint32_t property_atom = 101;
constexpr std::uint32_t manager_atom = 102;
constexpr std::uint32_t manager_window = 0x600001;

Bytes setup_reply(std::uint8_t screens = 1) {
    Bytes body;
    for (int k = 0; k < 4; ++k) put32(body, 0);  // release, ids, motion buffer
    put16(body, 4);                              // vendor's name
    put16(body, 0xFFFF);
    body.insert(body.end(), {screens, 0, 0, 0, 32, 32, 8, 255, 0, 0, 0, 0});
    put_text(body, "fake");
    for (std::uint8_t screen = 0; screen < screens; ++screen) {
        put32(body, root + screen);
        body.insert(body.end(), 35, 0);
        body.push_back(0);  // no depths
    }
    Bytes out{1, 0};
    put16(out, 11);
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(body.size() / 4));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A reply: the words at offsets 8 to 28, and what follows the 32 bytes.
Bytes reply(std::uint16_t sequence, std::array<std::uint32_t, 6> words, const Bytes& extra = {},
            std::uint8_t data = 0, std::optional<std::uint32_t> extra_length = std::nullopt) {
    Bytes out{1, data};
    put16(out, sequence);
    put32(out, extra_length.value_or(static_cast<std::uint32_t>((extra.size() + 3) / 4)));
    for (const std::uint32_t word : words) put32(out, word);
    out.insert(out.end(), extra.begin(), extra.end());
    out.resize(32 + (out.size() - 32 + 3) / 4 * 4, 0);
    return out;
}

Bytes error(std::uint16_t sequence, std::uint8_t code) {
    Bytes out{0, code};
    put16(out, sequence);
    out.resize(32, 0);
    return out;
}

Bytes event(std::uint8_t code, std::uint8_t detail, std::array<std::uint32_t, 4> words) {
    Bytes out{code, detail};
    put16(out, 0);
    for (const std::uint32_t word : words) put32(out, word);
    out.resize(32, 0);
    return out;
}

Bytes property_reply(std::uint16_t sequence, const Bytes& value) {
    return reply(sequence, {property_atom, 0, static_cast<std::uint32_t>(value.size()), 0, 0, 0},
                 value, 8);
}

Bytes prefix(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The server's answers up to the end of the set-up: the atoms are requests
// 1 to 3, the root window's event mask 4.
Bytes opening() {
    return joined({setup_reply(), reply(1, {selection_atom}), reply(2, {property_atom}),
                   reply(3, {manager_atom})});
}

// One settings read: the owner (5), the manager's event mask (6), the
// property (7).
Bytes read_of(const Bytes& value) {
    return joined({reply(5, {manager_window}), property_reply(7, value)});
}

class FakeServer {
  public:
    FakeServer() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            client_ = Fd(ends[0]);
            server_ = Fd(ends[1]);
        }
    }
    void say(const Bytes& bytes) {
        ASSERT_EQ(::write(server_.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    void hang_up() { server_ = Fd(); }
    // Says no more, but still reads what the client sends.
    void stop_talking() { ::shutdown(server_.get(), SHUT_WR); }
    // Everything the client sent so far.
    Bytes heard() {
        Bytes out;
        std::uint8_t chunk[4096];
        ssize_t n;
        while ((n = ::recv(server_.get(), chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
            out.insert(out.end(), chunk, chunk + n);
        return out;
    }
    std::unique_ptr<Display> connect(Bytes cookie = {}, std::chrono::milliseconds patience = 2s) {
        return Display::over(std::move(client_), 0, std::move(cookie), patience);
    }

  private:
    Fd client_;
    Fd server_;
};

TEST(X11Reader, ReadsTheManagersThemeAndHearsItsChanges) {
    FakeServer server;
    server.say(opening());
    server.say(read_of(settings_blob(theme_settings)));
    const std::string cookie = "0123456789abcdef";
    const auto display = server.connect(Bytes(cookie.begin(), cookie.end()));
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
        {"its property", event(28, 0, {manager_window, property_atom, 0, 0}), true},
        {"another property", event(28, 0, {manager_window, 7, 0, 0}), false},
        {"another window's", event(28, 0, {0x700000, property_atom, 0, 0}), false},
        {"a key press", event(2, 0, {0, 0, 0, 0}), false},
        {"sent by a client", event(28 | 0x80, 0, {manager_window, property_atom, 0, 0}), true},
        {"a new manager", event(33, 32, {root, manager_atom, 0, selection_atom}), true},
        {"another selection's", event(33, 32, {root, manager_atom, 0, 99}), false},
        {"the manager's end", event(17, 0, {manager_window, manager_window, 0, 0}), true},
        {"its end, again", event(17, 0, {manager_window, manager_window, 0, 0}), false},
    };
    for (const Case& c : cases) {
        server.say(c.event);
        EXPECT_EQ(display->changed(), c.changed) << c.what;
    }
    // A generic event's own length is passed over whole.
    Bytes generic = event(35, 0, {2, 0, 0, 0});
    generic.resize(40, 0);
    server.say(generic);
    EXPECT_FALSE(display->changed());
    // Half an event waits for its other half.
    const Bytes later = event(33, 32, {root, manager_atom, 0, selection_atom});
    server.say(Bytes(later.begin(), later.begin() + 10));
    EXPECT_FALSE(display->changed());
    server.say(Bytes(later.begin() + 10, later.end()));
    EXPECT_TRUE(display->changed());
    EXPECT_FALSE(display->broken());
    server.hang_up();
    EXPECT_FALSE(display->changed());
    EXPECT_TRUE(display->broken());
}

TEST(X11Reader, EventsBeforeAReplyAreHeardAndOtherAnswersPassedOver) {
    FakeServer server;
    server.say(opening());
    // The manager changes its property while the client asks for the owner;
    // an error for the earlier mask request (the window went) is passed over.
    server.say(joined({error(4, 3), event(28, 0, {manager_window, property_atom, 0, 0}),
                       reply(5, {manager_window}), property_reply(7, settings_blob({}))}));
    const auto display = server.connect();
    ASSERT_TRUE(display);
    EXPECT_EQ(display->settings(), Settings{});
    EXPECT_FALSE(display->changed()) << "before it was the manager, its change said nothing";
    // The manager went between two requests: no settings, and the
    // connection still serves.
    server.say(joined({reply(8, {manager_window}), error(9, 3)}));
    EXPECT_EQ(display->settings(), std::nullopt);
    EXPECT_FALSE(display->broken());
    server.say(reply(10, {0}));
    EXPECT_EQ(display->settings(), std::nullopt) << "no manager";
    EXPECT_FALSE(display->broken());
}

TEST(X11Reader, RefusesServersThatRefuseStallOrLie) {
    const Bytes good_value = settings_blob(theme_settings);
    struct Case {
        const char* what;
        Bytes said;
        bool connects;
        bool broken_after_read;  // when it connects
        bool hang_up = false;
    };
    Bytes refused{0, 4};
    put16(refused, 11);
    put16(refused, 0);
    put16(refused, 1);
    put_text(refused, "no!");
    Bytes screens_cut = setup_reply(3);
    screens_cut[6] = 18;  // fewer bytes than its three screens take
    screens_cut.resize(8 + 18 * 4);
    Bytes wrong_format = property_reply(7, good_value);
    wrong_format[1] = 32;
    Bytes wrong_type = property_reply(7, good_value);
    wrong_type[8] = 55;
    Bytes more_after = property_reply(7, good_value);
    more_after[12] = 1;
    Bytes longer_value = property_reply(7, good_value);
    longer_value[16] = 0xFF;
    const Case cases[] = {
        {"the set-up refused", refused, false, false},
        {"more authentication asked", joined({Bytes{2, 0, 0, 0, 0, 0, 0, 0}}), false, false},
        {"the set-up cut short", prefix(setup_reply(), 20), false, false, true},
        {"the screens cut short", screens_cut, false, false},
        {"a stalled server", prefix(setup_reply(), 20), false, false},
        {"an atom refused", joined({setup_reply(), error(1, 11)}), false, false},
        {"a property of bytes", joined({opening(), read_of(good_value)}), true, false},
        {"a property of 32-bit items",
         joined({opening(), reply(5, {manager_window}), wrong_format}), true, false},
        {"a property of another type", joined({opening(), reply(5, {manager_window}), wrong_type}),
         true, false},
        {"a property too long to read whole",
         joined({opening(), reply(5, {manager_window}), more_after}), true, false},
        {"a value longer than the reply",
         joined({opening(), reply(5, {manager_window}), longer_value}), true, false},
        {"a reply announcing a gigabyte",
         joined({opening(), reply(5, {manager_window}, {}, 0, 1u << 28)}), true, true},
        {"a reply cut short",
         joined({opening(), reply(5, {manager_window}), prefix(property_reply(7, good_value), 40)}),
         true, true, true},
    };
    for (const Case& c : cases) {
        FakeServer server;
        server.say(c.said);
        if (c.hang_up) server.stop_talking();
        // However the server behaves, the client gives up within its patience.
        const auto display = server.connect({}, 200ms);
        EXPECT_EQ(static_cast<bool>(display), c.connects) << c.what;
        if (display) {
            const auto settings = display->settings();
            EXPECT_EQ(settings.has_value(), std::string(c.what) == "a property of bytes") << c.what;
            EXPECT_EQ(display->broken(), c.broken_after_read) << c.what;
        }
    }
}

}  // namespace
}  // namespace tonvira::platform::tray::x11
