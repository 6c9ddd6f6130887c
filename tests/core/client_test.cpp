#include "core/client.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "support/fake_service.hpp"
#include "support/full_backlog.hpp"
#include "support/process.hpp"
#include "support/words.hpp"

namespace tonvira::client {

// Readable failure messages for the decoded records.
void PrintTo(const Error&, std::ostream* out) {
    *out << "Error";
}
void PrintTo(const State& state, std::ostream* out) {
    *out << "State " << state.snapshot;
}
void PrintTo(const Refused& refused, std::ostream* out) {
    *out << "Refused " << testing::PrintToString(refused.reason);
}
void PrintTo(const Session& s, std::ostream* out) {
    *out << "{" << testing::PrintToString(s.id) << ", " << testing::PrintToString(s.viewer) << ", "
         << s.since << "}";
}
void PrintTo(const Info& i, std::ostream* out) {
    using testing::PrintToString;
    *out << "Info { state: " << i.state << ", linked: " << i.linked
         << ", link: " << PrintToString(i.link) << ", cause: " << PrintToString(i.cause)
         << ", device: " << PrintToString(i.device) << ", server: " << PrintToString(i.server)
         << ", server_default: " << i.server_default << ", account: " << PrintToString(i.account)
         << ", workspace: " << PrintToString(i.workspace)
         << ", addresses: " << PrintToString(i.addresses)
         << ", public_address: " << PrintToString(i.public_address)
         << ", sessions: " << PrintToString(i.sessions) << ", version: " << PrintToString(i.version)
         << ", proxy: " << PrintToString(i.proxy) << " }";
}

namespace {

using model::Reach;
using model::Snapshot;
using model::SwitchState;
using test::FakeService;
using test::Reply;
using namespace std::chrono_literals;

// Sets or unsets an environment variable for one test and restores it after.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string error_or_kind(const Outcome& outcome) {
    const Answer* answer = std::get_if<Answer>(&outcome);
    if (!answer) return "Error";
    if (std::holds_alternative<State>(*answer)) return "State";
    return std::holds_alternative<Info>(*answer) ? "Info" : "Refused";
}

TEST(SocketPath, FollowsTheEnvironmentEvenWhenEmpty) {
    {
        ScopedEnv env("TONVIRA_MENU_SOCKET", nullptr);
        EXPECT_EQ(socket_path(), test::default_socket);
    }
    {
        ScopedEnv env("TONVIRA_MENU_SOCKET", "");
        EXPECT_EQ(socket_path(), "");
        EXPECT_EQ(state(socket_path()), model::not_answering);
    }
    {
        ScopedEnv env("TONVIRA_MENU_SOCKET", "/tmp/x y.sock");
        EXPECT_EQ(socket_path(), "/tmp/x y.sock");
    }
}

struct ParseCase {
    const char* name;
    std::string text;
    Outcome want;
};

Outcome state_of(SwitchState state, bool viewing, bool linked) {
    return Answer{State{Snapshot{Reach::Up, state, viewing, linked}}};
}

TEST(Parse, KindsOfAnswer) {
    const std::vector<ParseCase> cases = {
        {"empty", "", Error{}},
        {"not JSON", "hello", Error{}},
        {"array", R"([{"t":"state","state":"on"}])", Error{}},
        {"string", R"("state")", Error{}},
        {"number", "42", Error{}},
        {"no t", R"({"state":"on"})", Error{}},
        {"t not a string", R"({"t":1,"state":"on"})", Error{}},
        {"t in capitals", R"({"t":"INFO","state":"on"})", Error{}},
        {"unknown t", R"({"t":"hello","state":"on"})", Error{}},
        {"trailing garbage", R"({"t":"state","state":"on"} x)", Error{}},
        {"two values", R"({"t":"state","state":"on"}{})", Error{}},
        {"comment", R"(/**/{"t":"state","state":"on"})", Error{}},
        {"byte-order mark", "\xEF\xBB\xBF{\"t\":\"state\",\"state\":\"on\"}", Error{}},
        {"space before a mark", " \xEF\xBB\xBF{\"t\":\"state\",\"state\":\"on\"}", Error{}},
        {"JSON whitespace before", " \t\r\n{\"t\":\"state\",\"state\":\"on\"}",
         state_of(SwitchState::On, false, false)},
        {"no-break space before", "\xC2\xA0{\"t\":\"state\",\"state\":\"on\"}", Error{}},
        {"lone surrogate escape", R"({"t":"state","state":"on","x":"\ud800"})", Error{}},
        // The JSON reader takes a NUL for the end of its input.
        {"NUL after the value", std::string(R"({"t":"state","state":"on"})") + '\0', Error{}},
        {"NUL, then garbage", std::string(R"({"t":"state","state":"on"})") + '\0' + "junk",
         Error{}},
        {"NUL before the value", std::string(1, '\0') + R"({"t":"state","state":"on"})", Error{}},
        {"NUL between tokens", std::string(R"({"t":"state",)") + '\0' + R"("state":"on"})",
         Error{}},
        {"raw NUL inside a string", std::string(R"({"t":"refused","reason":"a)") + '\0' + R"(b"})",
         Error{}},
        {"escaped NUL inside a string", R"({"t":"refused","reason":"a\u0000b"})",
         Answer{Refused{std::string("a\0b", 3)}}},
        {"state missing", R"({"t":"state"})", Error{}},
        {"state pause", R"({"t":"state","state":"pause"})", Error{}},
        {"state in capitals", R"({"t":"state","state":"On"})", Error{}},
        {"state not a string", R"({"t":"state","state":0})", Error{}},
        {"paused, viewing not a boolean",
         R"({"t":"state","state":"paused","viewing":1,"linked":true})",
         state_of(SwitchState::Paused, false, true)},
        {"off, viewing", R"({"t":"state","state":"off","viewing":true,"linked":false})",
         state_of(SwitchState::Off, true, false)},
        {"last duplicate wins", R"({"t":"state","state":"off","state":"on"})",
         state_of(SwitchState::On, false, false)},
        {"last duplicate t wins", R"({"t":"refused","t":"state","state":"on"})",
         state_of(SwitchState::On, false, false)},
        {"refused without reason", R"({"t":"refused"})", Answer{Refused{""}}},
        {"refused, reason not a string", R"({"t":"refused","reason":5})", Answer{Refused{""}}},
        {"refused with reason", R"({"t":"refused","reason":"not_at_screen"})",
         Answer{Refused{"not_at_screen"}}},
        {"info without state", R"({"t":"info","linked":true,"link":"connected","server":"s"})",
         Error{}},
        {"info with bad state", R"({"t":"info","state":"paused "})", Error{}},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(parse(c.text), c.want) << c.name;
    }
}

struct InfoCase {
    std::string members;  // put after the kind and state of an info answer
    std::function<void(Info&)> want;
};

TEST(Parse, InfoMembers) {
    const std::string device = "d_" + std::string(22, 'a');
    const std::string long_id(65, 'i');
    const std::string viewer(100, 'v');
    const std::vector<InfoCase> cases = {
        {"", [](Info&) {}},
        {R"("viewing":true,"linked":1,"server_default":"yes")", [](Info&) {}},
        {R"("linked":true,"server_default":true)",
         [](Info& i) { i.linked = i.server_default = true; }},
        {R"("link":"a\tb","cause":"","server":" https://x/ ")",
         [](Info& i) { i.link = "a\tb", i.server = " https://x/ "; }},
        {R"("link":5,"cause":null,"server":[])", [](Info&) {}},
        // A device identifier is kept only in its exact form.
        {R"("device":"d_Az09-_aaaaaaaaaaaaaaaa")",
         [](Info& i) { i.device = "d_Az09-_aaaaaaaaaaaaaaaa"; }},
        {R"("device":"d_aaaaaaaaaaaaaaaaaaaaa")", [](Info&) {}},
        {R"("device":"d_aaaaaaaaaaaaaaaaaaaaaaa")", [](Info&) {}},
        {R"("device":"D_aaaaaaaaaaaaaaaaaaaaaa")", [](Info&) {}},
        {R"("device":"d_aaaaaaaaaa.aaaaaaaaaaa")", [](Info&) {}},
        {R"("addresses":["10.0.0.1","fe80::1","printer",5,"::1","10.0.0.256"])",
         [](Info& i) {
             i.addresses = {"10.0.0.1", "fe80::1", "::1"};
         }},
        {R"("addresses":"10.0.0.1")", [](Info&) {}},
        {R"("addresses":["::ffff:1.2.3.4","::ffff:1.2.03.4","[::1]","fe80::1%eth0"," ::1"])",
         [](Info& i) { i.addresses = {"::ffff:1.2.3.4"}; }},
        // Hexadecimal groups may keep their leading zeros, the last one too.
        {R"("addresses":["fe80::01","2001:db8::0001","2001:0db8:0:0:0:0:0:1","::ffff:1.2.3.04"])",
         [](Info& i) {
             i.addresses = {"fe80::01", "2001:db8::0001", "2001:0db8:0:0:0:0:0:1"};
         }},
        {R"("public_address":"0.0.0.0")", [](Info& i) { i.public_address = "0.0.0.0"; }},
        {R"("public_address":"1.2.3")", [](Info&) {}},
        {R"("public_address":"1.2.3.4:80")", [](Info&) {}},
        {R"("public_address":"01.2.3.4")", [](Info&) {}},
        {R"("public_address":"1.2.3.4\u0000")", [](Info&) {}},
        {R"("public_address":"2001:db8::ff00:42:8329")",
         [](Info& i) { i.public_address = "2001:db8::ff00:42:8329"; }},
        // Display texts lose control and bidirectional characters and keep 64 characters.
        {R"("account":"a\tb\u202Ec","workspace":"w\u0085","version":"1.0\n")",
         [](Info& i) { i.account = "abc", i.workspace = "w", i.version = "1.0"; }},
        {R"("account":")" + std::string(80, 'a') + "\"",
         [](Info& i) { i.account = std::string(64, 'a'); }},
        // Proxy credentials lose their password; anything else stays as cleaned.
        {R"("proxy":"http://user:secret@proxy:8080")",
         [](Info& i) { i.proxy = "http://user@proxy:8080"; }},
        {R"("proxy":"socks5://u:p:q@a@host")", [](Info& i) { i.proxy = "socks5://u@host"; }},
        {R"("proxy":"http://proxy:3128")", [](Info& i) { i.proxy = "http://proxy:3128"; }},
        {R"("proxy":"user:secret@proxy\t")", [](Info& i) { i.proxy = "user:secret@proxy"; }},
        {R"("proxy":"")", [](Info& i) { i.proxy = ""; }},
        {R"("proxy":5)", [](Info&) {}},
        // Sessions: the id decides whether an element stays; viewer and since default.
        {R"("sessions":[{"id":"b"},{"id":"a","viewer":"Ann","since":7}])",
         [](Info& i) {
             i.sessions = {{"b", "", 0}, {"a", "Ann", 7}};
         }},
        {R"("sessions":[{"id":"x","since":-5},{"id":"y","since":1.5},{"id":"z","since":1e3}])",
         [](Info& i) {
             i.sessions = {{"x", "", 0}, {"y", "", 0}, {"z", "", 0}};
         }},
        {R"("sessions":[{"id":"x","since":18446744073709551615},{"id":"y","since":18446744073709551616}])",
         [](Info& i) {
             i.sessions = {{"x", "", 18446744073709551615u}, {"y", "", 0}};
         }},
        {R"("sessions":[{"id":""},{"id":"a b"},{"id":"é"},{"id":5},"s",["id"],{"id":")" + long_id +
             R"("},{"id":")" + long_id.substr(1) + R"("}])",
         [&](Info& i) {
             i.sessions = {{long_id.substr(1), "", 0}};
         }},
        {R"("sessions":[{"id":"a","viewer":")" + viewer + R"("}])",
         [&](Info& i) {
             i.sessions = {{"a", viewer.substr(0, 64), 0}};
         }},
        {R"("sessions":{"id":"a"})", [](Info&) {}},
    };
    for (const InfoCase& c : cases) {
        const std::string text = R"({"t":"info","state":"paused")" +
                                 std::string(c.members.empty() ? "" : ",") + c.members + "}";
        Info want;
        want.state = SwitchState::Paused;
        c.want(want);
        EXPECT_EQ(parse(text), Outcome(Answer(want))) << text;
    }
}

TEST(Reach, ReasonTable) {
    EXPECT_EQ(reach_of("not_at_screen"), Reach::Elsewhere);
    EXPECT_EQ(reach_of("old_kernel"), Reach::OldKernel);
    EXPECT_EQ(reach_of("try_again"), Reach::TryAgain);
    for (const char* other : {"", "Try_again", "try_again ", "busy"}) {
        EXPECT_EQ(reach_of(other), Reach::Down) << other;
    }
}

// The answer line as the service writes it, against what `request` makes of it.
struct FramingCase {
    const char* name;
    Reply reply;
    std::string want;  // "Error", "State", "Info" or "Refused"
};

Reply bytes(std::string text) {
    return Reply{std::move(text)};
}

TEST(Request, Framing) {
    const std::string on = R"({"t":"state","state":"on"})";
    // Pads an answer with a member so that it is `size` bytes long.
    auto sized = [](std::size_t size) {
        const std::string head = R"({"t":"state","state":"on","pad":")";
        return head + std::string(size - head.size() - 2, 'p') + "\"}";
    };
    const std::string two_byte_cut = sized(4097).replace(4095, 2, "\xC3\xA9");
    const std::vector<FramingCase> cases = {
        {"a line", Reply::line(on), "State"},
        {"no newline, then close", bytes(on), "State"},
        {"CR LF", bytes(on + "\r\n"), "State"},
        {"spaces before", bytes("   " + on + "\n"), "State"},
        {"Unicode spaces after", bytes(on + "\xC2\xA0\xE2\x80\xA8\xE3\x80\x80\t\n"), "State"},
        {"two lines", bytes(on + "\n" + R"({"t":"refused"})" + "\n"), "State"},
        {"garbage after the line", bytes(on + "\n\xFF\xFE garbage"), "State"},
        {"NUL after the value", bytes(on + '\0' + "\n"), "Error"},
        {"NUL, then garbage", bytes(on + '\0' + "junk\n"), "Error"},
        {"NUL, then spaces", bytes(on + '\0' + " \r\n"), "Error"},
        {"NUL before the value", bytes('\0' + on + "\n"), "Error"},
        {"raw NUL inside a string",
         bytes(std::string(R"({"t":"refused","reason":"a)") + '\0' + "b\"}\n"), "Error"},
        {"closed without a word", Reply::close(), "Error"},
        {"an empty line", bytes("\n"), "Error"},
        {"invalid UTF-8",
         bytes(R"({"t":"refused","reason":"\xFF"})"
               "\n"),
         "Error"},
        {"overlong UTF-8",
         bytes(R"({"t":"refused","reason":"\xC0\xAF"})"
               "\n"),
         "Error"},
        {"encoded surrogate",
         bytes(R"({"t":"refused","reason":"\xED\xA0\x80"})"
               "\n"),
         "Error"},
        {"4096 bytes and newline", bytes(sized(4095) + "\n"), "State"},
        {"4096 bytes, newline beyond the budget", bytes(sized(4096) + "\n"), "State"},
        {"4097 bytes", bytes(sized(4097) + "\n"), "Error"},
        {"a character cut by the budget", bytes(two_byte_cut), "Error"},
        {"a line, then a flood", Reply{on + "\n", 0ms, 0ms, true}, "State"},
        {"a flood", Reply{"", 0ms, 0ms, true}, "Error"},
        {"slow but in time", Reply{on + "\n", 300ms}, "State"},
        {"a byte at a time",
         Reply{R"({"t":"refused"})"
               "\n",
               0ms, 20ms},
         "Refused"},
    };
    for (const FramingCase& c : cases) {
        FakeService service(c.reply);
        EXPECT_EQ(error_or_kind(request(service.path(), state_request)), c.want) << c.name;
    }
}

TEST(Request, WaitsAtMostTheTimeOutForEachRead) {
    const std::string on = R"({"t":"state","state":"on"})";
    const std::vector<FramingCase> cases = {
        {"never answers", Reply::silence(), "Error"},
        {"no newline, kept open", Reply{on, 0ms, 0ms, false, true}, "Error"},
        {"answers too late", Reply{on + "\n", 2500ms}, "Error"},
    };
    for (const FramingCase& c : cases) {
        FakeService service(c.reply);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(error_or_kind(request(service.path(), state_request)), c.want) << c.name;
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, 1400ms) << c.name;
        EXPECT_LT(waited, 2900ms) << c.name;
    }
}

// Seconds from `start` to now.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A wedged service holds no request longer than its limits: a connect waits
// at most one operation's time, a whole exchange at most the deadline.
TEST(Request, EndsByItsDeadlineWhateverTheServiceDoes) {
    {
        const test::FullBacklog wedged;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(request(wedged.path(), state_request), Outcome(Error{}));
        EXPECT_LT(seconds_since(start), 2.5) << "full backlog";
    }
    struct Case {
        const char* name;
        Reply reply;
        std::string want;
        double at_least, below;  // seconds
    };
    const std::vector<Case> cases = {
        // Each byte comes within the read's limit, but the line never ends.
        {"a byte every 1.4 s", Reply{R"({"t":"state","state":"on"})", 0ms, 1400ms}, "Error", 2.9,
         3.6},
        {"a slow line that ends in time",
         Reply{R"({"t":"refused"})"
               "\n",
               0ms, 80ms},
         "Refused", 1.0, 2.9},
    };
    for (const Case& c : cases) {
        FakeService service(c.reply);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(error_or_kind(request(service.path(), state_request)), c.want) << c.name;
        EXPECT_GE(seconds_since(start), c.at_least) << c.name;
        EXPECT_LT(seconds_since(start), c.below) << c.name;
    }

    // A deadline of the caller's own, shorter than the limits.
    FakeService silent(Reply::silence());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request(silent.path(), state_request, start + 400ms), Outcome(Error{}));
    EXPECT_GE(seconds_since(start), 0.35);
    EXPECT_LT(seconds_since(start), 1.2);
    EXPECT_EQ(request(silent.path(), state_request, start), Outcome(Error{}));
    EXPECT_EQ(silent.connections(), 1u) << "a deadline already past sends nothing";
}

TEST(Request, WritesExactlyTheRequestLine) {
    for (std::string_view line :
         {info_request, state_request, pause_request, off_request, on_request}) {
        FakeService service(Reply::close());
        request(service.path(), line);
        EXPECT_EQ(service.requests(), std::vector<std::string>{std::string(line) + "\n"});
    }
    EXPECT_EQ(state_request.size() + 1, 14u);
}

TEST(Request, PathLimits) {
    const std::string directory_part = "/tmp/tonvira-test-XXXXXX/";
    // 103 bytes in all is the longest usable path; 104 is refused without a connection.
    FakeService fits(Reply::line(R"({"t":"refused"})"),
                     std::string(103 - directory_part.size(), 's'));
    ASSERT_EQ(fits.path().size(), 103u);
    EXPECT_EQ(error_or_kind(request(fits.path(), state_request)), "Refused");

    FakeService too_long(Reply::line(R"({"t":"refused"})"),
                         std::string(104 - directory_part.size(), 's'));
    ASSERT_EQ(too_long.path().size(), 104u);
    EXPECT_EQ(request(too_long.path(), state_request), Outcome(Error{}));
    EXPECT_EQ(too_long.connections(), 0u);

    const std::string with_nul = fits.path() + std::string(1, '\0');
    EXPECT_EQ(request(with_nul, state_request), Outcome(Error{}));
    EXPECT_EQ(request("", state_request), Outcome(Error{}));
    EXPECT_EQ(request("/nonexistent/screen.sock", state_request), Outcome(Error{}));
    EXPECT_EQ(request("/dev/null", state_request), Outcome(Error{}));
}

TEST(Request, SocketIsCloseOnExecWithTimeOuts) {
    struct Seen {
        int flags = -1;
        timeval receive{}, send{};
    };
    Seen seen;
    std::string path;
    // While the client waits for the answer, find its socket by its peer's path.
    FakeService service([&](const std::string&) {
        DIR* fds = ::opendir("/proc/self/fd");
        while (dirent* entry = ::readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            sockaddr_un peer{};
            socklen_t size = sizeof peer;
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
                peer.sun_family != AF_UNIX || path != peer.sun_path) {
                continue;
            }
            socklen_t timeval_size = sizeof(timeval);
            seen.flags = ::fcntl(fd, F_GETFD);
            ::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &seen.receive, &timeval_size);
            ::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &seen.send, &timeval_size);
        }
        ::closedir(fds);
        return Reply::line(R"({"t":"refused"})");
    });
    path = service.path();
    request(service.path(), state_request);
    ASSERT_NE(seen.flags, -1) << "the client's socket was not found";
    EXPECT_TRUE(seen.flags & FD_CLOEXEC);
    EXPECT_EQ(seen.receive.tv_sec, 1);
    EXPECT_EQ(seen.receive.tv_usec, 500000);
    EXPECT_EQ(seen.send.tv_sec, 1);
    EXPECT_EQ(seen.send.tv_usec, 500000);
}

// A service that hangs up before reading makes the client write to a closed
// connection, which must fail the request rather than raise SIGPIPE.
TEST(Request, SurvivesAServiceThatHangsUp) {
    FakeService service{FakeService::HangUp{}};
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(request(service.path(), state_request), Outcome(Error{}));
    }
}

TEST(Request, LeavesNoDescriptorOpen) {
    const int before = test::open_descriptors();
    {
        // The services' own descriptors are all closed when they go.
        FakeService good(Reply::line(R"({"t":"state","state":"on"})"));
        FakeService bad(bytes("\xFF\n"));
        FakeService flood(Reply{"", 0ms, 0ms, true});
        FakeService closing(Reply::close());
        for (int i = 0; i < 20; ++i) {
            for (const std::string& path : {good.path(), bad.path(), flood.path(), closing.path(),
                                            std::string("/nonexistent"), std::string(200, 'x')}) {
                request(path, state_request);
            }
        }
    }
    EXPECT_EQ(test::open_descriptors(), before);
}

TEST(Questions, FoldEveryOutcomeIntoAReach) {
    struct Case {
        std::string answer;
        Snapshot state;
        Reach info;
    };
    const Snapshot down = model::not_answering;
    const std::vector<Case> cases = {
        {R"({"t":"state","state":"paused","viewing":true,"linked":true})",
         {Reach::Up, SwitchState::Paused, true, true},
         Reach::Down},
        {R"({"t":"info","state":"off","linked":true})", down, Reach::Up},
        {R"({"t":"refused"})", down, Reach::Down},
        {R"({"t":"refused","reason":"not_at_screen"})", {Reach::Elsewhere}, Reach::Elsewhere},
        {R"({"t":"refused","reason":"old_kernel"})", {Reach::OldKernel}, Reach::OldKernel},
        {R"({"t":"refused","reason":"try_again"})", {Reach::TryAgain}, Reach::TryAgain},
        {R"({"t":"refused","reason":"Try_again"})", down, Reach::Down},
        {R"([1,2])", down, Reach::Down},
    };
    for (const Case& c : cases) {
        FakeService service(Reply::line(c.answer));
        EXPECT_EQ(state(service.path()), c.state) << c.answer;
        const Status status = info(service.path());
        EXPECT_EQ(status.reach, c.info) << c.answer;
        EXPECT_EQ(status.info.has_value(), c.info == Reach::Up) << c.answer;
        EXPECT_EQ(service.requests(), (std::vector<std::string>{R"({"t":"state"})"
                                                                "\n",
                                                                R"({"t":"info"})"
                                                                "\n"}));
    }
    EXPECT_EQ(state("/nonexistent/screen.sock"), down);
    EXPECT_EQ(info("/nonexistent/screen.sock").reach, Reach::Down);
}

}  // namespace
}  // namespace tonvira::client
