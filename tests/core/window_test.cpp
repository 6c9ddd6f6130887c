#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/client.hpp"
#include "core/model.hpp"
#include "core/window.hpp"

namespace tonvira::window {

// Gives failing look comparisons a readable message.
static void PrintTo(const Look& look, std::ostream* out) {
    *out << "Look { headline: \"" << look.headline << "\", label: \"" << look.label
         << "\", note: \"" << look.note << "\", detail: \"" << look.detail << "\", address: \""
         << look.address << "\", viewers: [";
    for (const Who& who : look.viewers) {
        *out << " {" << who.id << ", " << who.name << ", " << who.initial << ", " << who.since
             << "}";
    }
    *out << " ], tone: " << look.tone << ", kind: " << look.kind << ", offer: ";
    if (look.offer) {
        *out << *look.offer;
    } else {
        *out << "none";
    }
    *out << ", network_cause: " << (look.network_cause ? "true" : "false") << " }";
}

namespace {

using client::Info;
using client::Session;
using client::Status;
using model::Command;
using model::Reach;
using model::SwitchState;

constexpr std::string_view does_not_answer =
    "The tonvira service on this computer does not answer. Restart the computer.";
constexpr std::string_view not_at_screen =
    "Only the person at this computer's screen can use this app.";
constexpr std::string_view old_kernel =
    "This app needs Linux 6.5 or newer. Use the terminal instead: tonvira-connect status";
constexpr std::string_view try_again = "Could not check who is asking. Try again in a moment.";
constexpr std::string_view sign_in = "Then you can open this computer from any browser.";
constexpr std::string_view revoked =
    "This computer was removed from your panel. Sign in to link it again.";
constexpr std::string_view nobody = "Nobody can open this computer.";
constexpr std::string_view someone = "Someone is seeing and using this screen.";
constexpr std::string_view anyone = "Anyone you allow in your panel can open it.";
constexpr std::string_view open_at = "Open it from any browser at tonvira.example.";
constexpr std::string_view too_old =
    "This app is too old for the server. Install the newest version.";
constexpr std::string_view blocked = "Your network may block tonvira. It tries again by itself.";
constexpr std::string_view unauthorized =
    "The server did not accept this computer. Unlink it and sign in again.";
constexpr std::string_view certificate =
    "The server's certificate is not valid. Your network may be changing the connection.";
constexpr std::string_view replaced =
    "Another connection with this computer's key replaced this one.";

constexpr auto On = SwitchState::On;

const std::vector<Session> two_sessions{{"s-1", "", 1700000000}, {"s_2", "émile", 42}};

Info record(SwitchState state, bool linked, std::string link, std::string cause = "",
            std::vector<Session> sessions = {}, std::string server = "https://tonvira.example/") {
    Info info;
    info.state = state;
    info.linked = linked;
    info.link = std::move(link);
    info.cause = std::move(cause);
    info.sessions = std::move(sessions);
    info.server = std::move(server);
    return info;
}

Status answered(Info info) {
    return Status{std::move(info), Reach::Up};
}

Status unanswered(Reach reach) {
    return Status{std::nullopt, reach};
}

Look page(std::string_view headline, std::string_view label, std::string_view note,
          std::string_view address, LookTone tone, LookKind kind,
          std::optional<Command> offer = std::nullopt, bool network_cause = false) {
    return Look{
        headline, label, std::string(note), std::string(note), std::string(address), {}, tone,
        kind,     offer, network_cause};
}

Look not_running(std::string_view note) {
    return page("tonvira is not running", "Not running", note, "", LookTone::Trouble,
                LookKind::NotRunning);
}

Look ready(std::string_view address, std::string_view detail) {
    Look look =
        page("Ready", "Ready", anyone, address, LookTone::Ready, LookKind::Ready, Command::TurnOff);
    look.detail = detail;
    return look;
}

Look unreachable(std::string_view note, bool network_cause) {
    return page("Cannot be reached now", "Cannot be reached", note, "tonvira.example",
                LookTone::Trouble, LookKind::Unreachable, Command::TurnOff, network_cause);
}

struct LookCase {
    const char* name;
    Status status;
    std::uint64_t waited;
    Look look;
};

TEST(Look, GivesThePageOfEachStatus) {
    Look in_use = page("In use", "In use", someone, "tonvira.example", LookTone::InUse,
                       LookKind::InUse, Command::TurnOff);
    in_use.viewers = {{"s-1", "Someone", "S", 1700000000}, {"s_2", "émile", "É", 42}};

    const std::vector<LookCase> cases{
        {"service down", unanswered(Reach::Down), 0, not_running(does_not_answer)},
        {"up without a record", unanswered(Reach::Up), 0, not_running(does_not_answer)},
        {"another person", unanswered(Reach::Elsewhere), 0, not_running(not_at_screen)},
        {"old kernel", unanswered(Reach::OldKernel), 0, not_running(old_kernel)},
        {"try again", unanswered(Reach::TryAgain), 0, not_running(try_again)},
        {"a record with a refusal is not read",
         Status{record(On, true, "connected", "", two_sessions), Reach::Elsewhere}, 0,
         not_running(not_at_screen)},

        {"not linked wins over an on service with viewers",
         answered(record(On, false, "connected", "", two_sessions)), 0,
         page("Sign in to start", "Not set up", sign_in, "tonvira.example", LookTone::NotSetUp,
              LookKind::NotSetUp)},
        {"revoked", answered(record(SwitchState::Off, false, "revoked")), 0,
         page("Sign in to start", "Not set up", revoked, "tonvira.example", LookTone::NotSetUp,
              LookKind::NotSetUp)},
        {"revoked is compared exactly", answered(record(On, false, "Revoked")), 0,
         page("Sign in to start", "Not set up", sign_in, "tonvira.example", LookTone::NotSetUp,
              LookKind::NotSetUp)},

        {"paused with viewers is off",
         answered(record(SwitchState::Paused, true, "connected", "", two_sessions)), 0,
         page("Off", "Off", nobody, "tonvira.example", LookTone::Off, LookKind::Off,
              Command::TurnOn)},
        {"off", answered(record(SwitchState::Off, true, "offline", "certificate")), 100,
         page("Off", "Off", nobody, "tonvira.example", LookTone::Off, LookKind::Off,
              Command::TurnOn)},

        {"in use", answered(record(On, true, "connected", "", two_sessions)), 0, in_use},
        {"connected with nobody is ready however long it waited",
         answered(record(On, true, "connected", "replaced")), 1000,
         ready("tonvira.example", open_at)},
        {"update needed is judged before the wait", answered(record(On, true, "update_needed")), 0,
         page("Update needed", "Cannot be reached", too_old, "tonvira.example", LookTone::Trouble,
              LookKind::Unreachable, Command::TurnOff)},
        {"not connected for 59 seconds still reads ready, viewers or not",
         answered(record(On, true, "connecting", "replaced", two_sessions)), 59,
         ready("tonvira.example", open_at)},
        {"not connected for 60 seconds, no cause", answered(record(On, true, "connecting")), 60,
         unreachable(blocked, true)},
        {"unauthorized", answered(record(On, true, "", "unauthorized")), UINT64_MAX,
         unreachable(unauthorized, false)},
        {"certificate", answered(record(On, true, "offline", "certificate")), 61,
         unreachable(certificate, true)},
        {"replaced", answered(record(On, true, "offline", "replaced")), 61,
         unreachable(replaced, false)},
        {"causes are compared exactly", answered(record(On, true, "offline", "Unauthorized")), 61,
         unreachable(blocked, true)},

        {"a bare scheme leaves no address to name",
         answered(record(On, true, "connected", "", {}, "https://")), 0, ready("", anyone)},
        {"slashes only leave no address either",
         answered(record(On, true, "connected", "", {}, "///")), 0, ready("", anyone)},
        {"a path stays in the address",
         answered(record(On, true, "connected", "", {}, "http://tonvira.example/panel//")), 0,
         ready("tonvira.example/panel", "Open it from any browser at tonvira.example/panel.")},
    };
    for (const LookCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(look(c.status, c.waited), c.look);
    }
}

TEST(InitialOf, TakesTheUpperCaseOfTheFirstLetterOrDigit) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "?"},
        {"Someone", "S"},
        {"- _ . !", "?"},
        {" 7 up", "7"},
        {"«zoë»", "Z"},  // Latin-1 punctuation is skipped
        {"©°×a", "A"},   // so are Latin-1 symbols
        {"émile", "É"},
        {"ßen", "SS"},  // full mapping, several characters
        {"ŉ", "ʼN"},
        {"ﬁn", "FI"},
        {"ǆ", "Ǆ"},     // upper case, not title case
        {"µ", "Μ"},     // the micro sign maps into Greek
        {"ª", "ª"},     // alphabetic but without an upper case
        {"ⓐnna", "Ⓐ"},  // alphabetic symbols count too
        {"²", "²"},     // other numbers count from U+00B2 on
        {"ⅻ", "Ⅻ"},     // letter numbers
        {"٣", "٣"},     // non-ASCII decimal digits
        {"李", "李"},
        {"𐐨", "𐐀"},  // outside the Basic Multilingual Plane
        {"😀x", "X"},
        {"\u0301a", "A"},  // a combining mark is no letter
        {"\xff\xfe"
         "b",
         "B"},  // ill-formed bytes are skipped
    };
    for (const auto& [name, initial] : cases) EXPECT_EQ(initial_of(name), initial) << name;
}

TEST(HostOf, DropsOneSchemeAndTrailingSlashes) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases{
        {"https://tonvira.example", "tonvira.example"},
        {"http://tonvira.example/", "tonvira.example"},
        {"tonvira.example//", "tonvira.example"},
        {"https://tonvira.example/panel/", "tonvira.example/panel"},
        {"https://", ""},
        {"///", ""},
        {"", ""},
        {"HTTPS://tonvira.example", "HTTPS://tonvira.example"},
        {"http://https://tonvira.example", "https://tonvira.example"},
        {"https://http://tonvira.example", "http://tonvira.example"},
        {"https:/tonvira.example", "https:/tonvira.example"},
        {"ftp://tonvira.example/", "ftp://tonvira.example"},
    };
    for (const auto& [address, host] : cases) EXPECT_EQ(host_of(address), host) << address;
}

TEST(HostOf, ViewsIntoItsArgument) {
    const std::string address = "https://tonvira.example/";
    const std::string_view host = host_of(address);
    EXPECT_EQ(host.data(), address.data() + 8);
    EXPECT_EQ(host.size(), 15U);
}

std::string times(int n, std::string_view piece) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

struct CleanCase {
    const char* name;
    std::string text;
    std::string whole;  // shown_whole
    std::string cut;    // shown
};

TEST(Shown, DropsHiddenCharactersThenKeeps64) {
    const std::vector<CleanCase> cases{
        {"plain", "Anna", "Anna", "Anna"},
        {"tabs and line ends anywhere", "\tAn\r\nna\n", "Anna", "Anna"},
        {"right-to-left override anywhere", "\u202Eev\u202Eil\u202E", "evil", "evil"},
        {"C0 controls, DEL and C1 controls",
         std::string("a\0b", 3) + "\x1f" + "\x7f" + "c\u0080d\u0085e\u009F", "abcde", "abcde"},
        {"bidirectional marks, embeddings and isolates",
         "a\u061Cb\u200Ec\u200Fd\u202Ae\u202Bf\u2066g\u2067h\u2068i\u2069j", "abcdefghij",
         "abcdefghij"},
        {"neighbours of the hidden ranges stay",
         "~\u00A0\u061B\u061D\u200D\u2029\u202F\u2065\u206A",
         "~\u00A0\u061B\u061D\u200D\u2029\u202F\u2065\u206A",
         "~\u00A0\u061B\u061D\u200D\u2029\u202F\u2065\u206A"},
        {"ill-formed bytes",
         "a\xff"
         "b\xe2\x80",
         "ab", "ab"},
        {"64 characters stay whole", times(64, "a"), times(64, "a"), times(64, "a")},
        {"80 characters", times(80, "a"), times(80, "a"), times(64, "a")},
        {"70 two-byte characters keep 128 bytes", times(70, "é"), times(70, "é"), times(64, "é")},
        {"four-byte characters", times(65, "😀"), times(65, "😀"), times(64, "😀")},
        {"cleaning comes before the cut", times(10, "\t") + times(64, "a") + "b",
         times(64, "a") + "b", times(64, "a")},
        {"hidden characters do not count", times(32, "x\u202E") + times(40, "y"),
         times(32, "x") + times(40, "y"), times(32, "x") + times(32, "y")},
    };
    for (const CleanCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown_whole(c.text), c.whole);
        EXPECT_EQ(shown(c.text), c.cut);
    }
}

}  // namespace
}  // namespace tonvira::window
