// The built program, run end to end: modes, exact output and exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/full_backlog.hpp"
#include "support/process.hpp"
#include "support/words.hpp"

namespace tonvira {
namespace {

using test::EnvChange;
using test::FakeService;
using test::Reply;
using namespace std::chrono_literals;

constexpr const char* usage =
    "usage: tonvira-menu [--window [PAGE] | --popup X Y | --print | --self-check | --gui-check]\n";

test::Run menu(std::vector<std::string> args, std::vector<EnvChange> env = {}) {
    args.insert(args.begin(), TONVIRA_MENU_BINARY);
    return test::run(args, env);
}

TEST(CommandLine, UnknownFirstArgumentsAreUsageErrors) {
    ASSERT_EQ(std::string(usage).size(), 91u);
    const std::vector<std::vector<std::string>> cases = {
        {"--PRINT"},
        {"-print"},
        {"--print=1"},
        {"--help"},
        {"--window"},
        {"--window", "Main"},
        {"--popup"},
        {"--popup", "10", "20"},
        {""},
        {"--bogus", "--print"},
        {"--self-check "},
        {"print"},
    };
    for (const auto& args : cases) {
        const test::Run run = menu(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.out, "") << args[0];
        EXPECT_EQ(run.err, usage) << args[0];
    }
}

#if defined(__linux__)
// Without a session bus there is no desktop session: the icon refuses to
// start and the GUI check skips.
TEST(CommandLine, MenuBarModesWithoutADesktopSession) {
    const std::vector<EnvChange> no_bus = {
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
    const test::Run icon = menu({}, no_bus);
    EXPECT_EQ(icon.err,
              "tonvira-menu: no desktop session; the icon is for the person logged in at the "
              "screen\n");
    EXPECT_EQ(icon.out, "");
    EXPECT_EQ(icon.status, 1);

    const test::Run check = menu({"--gui-check", "--print"}, no_bus);
    EXPECT_EQ(check.out, test::no_session_skip);
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.status, 0);
}
#endif

// The environment that points the program at a service.
std::vector<EnvChange> at(const std::string& path) {
    return {{"TONVIRA_MENU_SOCKET", path}};
}

constexpr const char* not_running =
    "tonvira is not running\n"
    "The tonvira service on this computer does not answer. Restart the computer.\n";

#if defined(__linux__)
// The terminal modes and the usage error start without the icon: neither its
// module nor a library that only it needs is loaded. The GUI check, which
// needs them, shows that the loader's report names them.
TEST(CommandLine, OnlyTheIconModesLoadTheIcon) {
    const std::vector<std::string> icon_only = {"tonvira-menu-icon.so", "libobjc", "libsystemd",
                                                "libpng", "libicu"};
    const std::vector<EnvChange> env = {{"LD_DEBUG", "libs"},
                                        {"TONVIRA_MENU_SOCKET", "/nonexistent/screen.sock"},
                                        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    for (const std::string mode : {"--print", "--self-check", "--bogus"}) {
        const test::Run run = menu({mode}, env);
        ASSERT_NE(run.err.find("calling init:"), std::string::npos) << mode << ": " << run.err;
        for (const std::string& library : icon_only) {
            EXPECT_EQ(run.err.find(library), std::string::npos) << mode << " loads " << library;
        }
    }
    const test::Run check = menu({"--gui-check"}, env);
    for (const char* library : {"tonvira-menu-icon.so", "libobjc", "libsystemd"}) {
        EXPECT_NE(check.err.find(library), std::string::npos) << "--gui-check loads no " << library;
    }
}

// A copy of the program with its icon module missing or broken: the two
// modes that need the icon fail in one line, the terminal modes run.
TEST(CommandLine, AMissingOrBrokenIconModule) {
    namespace fs = std::filesystem;
    struct Dir {
        fs::path path =
            fs::temp_directory_path() / ("tonvira-module-" + std::to_string(::getpid()));
        ~Dir() { fs::remove_all(path); }
    } dir;
    fs::create_directories(dir.path / "bin");
    const fs::path program = dir.path / "bin" / "tonvira-menu";
    fs::copy_file(TONVIRA_MENU_BINARY, program);
    const std::vector<EnvChange> no_bus = {{"TONVIRA_MENU_SOCKET", "/nonexistent/screen.sock"},
                                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    const std::string prefix = "tonvira-menu: cannot load the icon: ";
    for (const bool broken : {false, true}) {
        if (broken) std::ofstream(dir.path / "bin" / "tonvira-menu-icon.so") << "not a module\n";
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{program}, {program, "--gui-check"}}) {
            const test::Run run = test::run(args, no_bus);
            const std::string name = (broken ? "broken: " : "missing: ") + args.back();
            EXPECT_EQ(run.status, 1) << name;
            EXPECT_EQ(run.out, "") << name;
            EXPECT_TRUE(run.err.starts_with(prefix)) << name << ": " << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << name << ": " << run.err;
        }
        const test::Run print = test::run({program, "--print"}, no_bus);
        EXPECT_EQ(print.out, not_running);
        EXPECT_EQ(print.status, 0);
    }
}
#endif

TEST(Print, ReportsWhatTheServiceSays) {
    struct Case {
        const char* name;
        std::string answer;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"nonsense", "hello", not_running},
        {"refused without reason", R"({"t":"refused"})", not_running},
        {"not at the screen", R"({"t":"refused","reason":"not_at_screen"})",
         "tonvira is not running\nOnly the person at this computer's screen can use this app.\n"},
        {"old kernel", R"({"t":"refused","reason":"old_kernel"})",
         "tonvira is not running\n"
         "This app needs Linux 6.5 or newer. Use the terminal instead: tonvira-connect status\n"},
        {"try again", R"({"t":"refused","reason":"try_again"})",
         "tonvira is not running\nCould not check who is asking. Try again in a moment.\n"},
        {"a state answer", R"({"t":"state","state":"on","linked":true})", not_running},
        {"not set up", R"({"t":"info","state":"on","linked":false,"server":""})",
         "Sign in to start\nThen you can open this computer from any browser.\n"},
        {"revoked", R"({"t":"info","state":"on","link":"revoked","account":"ada@example.org"})",
         "Sign in to start\n"
         "This computer was removed from your panel. Sign in to link it again.\n"
         "Account: ada@example.org\n"},
        {"off", R"({"t":"info","state":"off","linked":true,"link":"connected"})",
         "Off\nNobody can open this computer.\n"},
        {"a NUL after the value, then more",
         std::string(R"({"t":"info","state":"off","linked":true,"link":"connected"})") + '\0' +
             R"(,"t":"state")",
         not_running},
        {"paused with viewers",
         R"({"t":"info","state":"paused","linked":true,"link":"connected","sessions":[{"id":"a"}]})",
         "Off\nNobody can open this computer.\n"},
        {"in use by two",
         R"({"t":"info","state":"on","linked":true,"link":"connected","sessions":[{"id":"a"},{"id":"b","viewer":""}]})",
         "In use\nSomeone is seeing and using this screen.\n"
         "Someone someone is seeing and using this screen\n"
         "Someone someone is seeing and using this screen\n"},
        {"in use by a named viewer",
         R"({"t":"info","state":"on","linked":true,"link":"connected","sessions":[{"id":"a","viewer":"Ann\u001b[2J"}],"account":"ada@example.org","server":"https://panel.example.net/"})",
         "In use\nSomeone is seeing and using this screen.\n"
         "Ann[2J someone is seeing and using this screen\n"
         "Account: ada@example.org\nServer: panel.example.net\n"},
        {"ready",
         R"({"t":"info","state":"on","linked":true,"link":"connected","server":"https://panel.example.net/"})",
         "Ready\nAnyone you allow in your panel can open it.\nServer: panel.example.net\n"},
        {"ready while connecting",
         R"({"t":"info","state":"on","linked":true,"link":"connecting","cause":"certificate"})",
         "Ready\nAnyone you allow in your panel can open it.\n"},
        {"update needed", R"({"t":"info","state":"on","linked":true,"link":"update_needed"})",
         "Update needed\nThis app is too old for the server. Install the newest version.\n"},
        {"server of a bare scheme",
         R"({"t":"info","state":"on","linked":true,"link":"connected","server":"https://"})",
         "Ready\nAnyone you allow in your panel can open it.\nServer: \n"},
        {"server with terminal controls",
         R"({"t":"info","state":"off","linked":true,"server":"http://evil\u001b]0;owned\u0007\u009b31m.example/\u202e"})",
         "Off\nNobody can open this computer.\nServer: evil]0;owned31m.example/\n"},
    };
    for (const Case& c : cases) {
        FakeService service(Reply::line(c.answer));
        const test::Run run = menu({"--print"}, at(service.path()));
        EXPECT_EQ(run.out, c.want) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(service.requests(), std::vector<std::string>{"{\"t\":\"info\"}\n"}) << c.name;
    }
}

TEST(Print, WithoutAServiceAndWithFurtherArguments) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--print"}, {"--print", "--help", "x"}}) {
        for (const std::string& path : {std::string("/nonexistent/screen.sock"), std::string()}) {
            const test::Run run = menu(args, at(path));
            EXPECT_EQ(run.out, not_running);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.status, 0);
        }
    }
}

TEST(SelfCheck, ChecksTheFiveStatesThenAsksTheService) {
    const std::string fixed_lines =
        "menu: tonvira is not running             icon Down\n"
        "menu: tonvira: On                        icon On\n"
        "menu: Someone is viewing this screen     icon Viewing\n"
        "menu: tonvira: Paused                    icon Paused\n"
        "menu: tonvira: Off                       icon Off\n";
    const test::Run down = menu({"--self-check"}, at("/nonexistent/screen.sock"));
    EXPECT_EQ(down.out, fixed_lines + "service: tonvira is not running\nmenu self-check ok\n");
    EXPECT_EQ(down.err, "");
    EXPECT_EQ(down.status, 0);

    FakeService service(Reply::line(R"({"t":"state","state":"paused","linked":true})"));
    const test::Run paused = menu({"--self-check", "extra"}, at(service.path()));
    EXPECT_EQ(paused.out, fixed_lines + "service: tonvira: Paused\nmenu self-check ok\n");
    EXPECT_EQ(paused.status, 0);
    EXPECT_EQ(service.requests(), std::vector<std::string>{"{\"t\":\"state\"}\n"});

    // The refused menu names this machine as its platform does.
    FakeService elsewhere(Reply::line(R"({"t":"refused","reason":"not_at_screen"})"));
    const test::Run refused = menu({"--self-check"}, at(elsewhere.path()));
    EXPECT_EQ(refused.out,
              fixed_lines + "service: " + test::elsewhere_title + "\nmenu self-check ok\n");
    EXPECT_EQ(refused.status, 0);
}

// A wedged service cannot hold a terminal mode: each ends within about 3.5
// seconds (docs/reliability.md has the figures) and tells that the service is
// not running.
TEST(TerminalModes, EndInTimeAgainstAWedgedService) {
    const test::FullBacklog full_backlog;
    FakeService trickle(Reply{R"({"t":"state","state":"on"})", 0ms, 1400ms});
    FakeService silent(Reply::silence());
    const std::string checked =
        "service: tonvira is not running\n"
        "menu self-check ok\n";
    for (const std::string& path : {full_backlog.path(), trickle.path(), silent.path()}) {
        for (const std::string mode : {"--print", "--self-check"}) {
            const auto start = std::chrono::steady_clock::now();
            const test::Run run = menu({mode}, at(path));
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The bound is about 3.5 s; the margin covers a sanitizer build on
            // a loaded machine, and the faults this guards against held a
            // terminal for 30 s and more.
            EXPECT_LT(seconds, 10.0) << mode << " " << path;
            EXPECT_EQ(run.status, 0) << mode << " " << path;
            EXPECT_TRUE(run.out.ends_with(mode == "--print" ? not_running : checked))
                << mode << " " << path << ": " << run.out;
        }
    }
}

// Output that cannot be written is a failure, told in one line on standard
// error, and a reader that went away does not kill the program.
TEST(TerminalModes, AFailedWriteIsAFailure) {
    FakeService service(
        Reply::line(R"({"t":"info","state":"on","linked":true,"link":"connected"})"));
    int gone[2];
    ASSERT_EQ(::pipe(gone), 0);
    ::close(gone[0]);
    std::vector<int> outputs = {gone[1]};
#if defined(__linux__)
    outputs.push_back(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_GE(outputs.back(), 0);
#endif
    const std::vector<EnvChange> no_bus = {{"TONVIRA_MENU_SOCKET", service.path()},
                                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    const std::vector<std::pair<std::string, std::string>> modes = {
        {"--print", "tonvira-menu: "},
        {"--self-check", "menu self-check failed: "},
        {"--gui-check", "gui-check failed: "},
    };
    for (const int out : outputs) {
        for (const auto& [mode, prefix] : modes) {
            const test::Run run = test::run({TONVIRA_MENU_BINARY, mode}, no_bus, out);
            EXPECT_EQ(run.status, 1) << mode << " to descriptor " << out;
            EXPECT_TRUE(run.err.starts_with(prefix + "cannot write to standard output"))
                << mode << ": " << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << mode << ": " << run.err;
        }
        ::close(out);
    }
}

}  // namespace
}  // namespace tonvira
