// tonvira-menu: the menu-bar icon of the tonvira-connect service, and its
// terminal modes.
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if !defined(__APPLE__)
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

#include "bin/icon.hpp"
#if !defined(__APPLE__)
#include "platform/linux/tray/place.hpp"
#endif
#include "core/client.hpp"
#include "core/icon.hpp"
#include "core/model.hpp"
#include "core/output.hpp"
#include "core/window.hpp"

namespace {

using namespace tonvira;

constexpr std::string_view usage =
    "usage: tonvira-menu [--window [PAGE] | --popup X Y | --print | --self-check | --gui-check]\n";

using output::write;

int usage_error() {
    write(stderr, usage);
    return 2;
}

// The status report: the status page's headline, note and viewers, with the
// account and the server the service reports.
int print_report() {
    const client::Status status = client::info(client::socket_path());
    const window::Look look = window::look(status, 0);
    std::string out;
    out.append(look.headline).append("\n");
    if (!look.note.empty()) out.append(look.note).append("\n");
    for (const window::Who& who : look.viewers) {
        out.append(window::viewer_line(who)).append("\n");
    }
    if (status.info && !status.info->account.empty()) {
        out.append("Account: ").append(status.info->account).append("\n");
    }
    if (status.info && !status.info->server.empty()) {
        // The server text comes from the service unchecked; no terminal control
        // sequence in it may reach the terminal.
        out.append("Server: ")
            .append(window::shown_whole(window::host_of(status.info->server)))
            .append("\n");
    }
    write(stdout, out);
    return 0;
}

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

constexpr std::string_view self_check_failure = "menu self-check failed: ";

int self_check_failed(const std::string& message) {
    write(stderr, std::string(self_check_failure) + message + "\n");
    return 1;
}

// Checks the menu and picture of five fixed states, then shows the live one.
int self_check() {
    using model::Reach;
    using model::SwitchState;
    constexpr std::array<model::Snapshot, 5> fixed = {{
        {Reach::Down, SwitchState::On, false, false},
        {Reach::Up, SwitchState::On, false, true},
        {Reach::Up, SwitchState::On, true, true},
        {Reach::Up, SwitchState::Paused, false, true},
        {Reach::Up, SwitchState::Off, false, true},
    }};
    std::vector<model::IconKind> kinds_seen;
    for (const model::Snapshot& snapshot : fixed) {
        const model::Menu menu = model::build(snapshot);
        const std::string_view title = model::title_of(menu);
        if (title.empty()) return self_check_failed("no title for " + model::to_string(snapshot));
        const std::vector<std::uint8_t> picture = icon::png(menu.icon);
        if (picture.size() < 100 || picture[1] != 'P' || picture[2] != 'N' || picture[3] != 'G') {
            return self_check_failed("the picture for " + std::string(model::name_of(menu.icon)) +
                                     " is not a PNG");
        }
        if (std::find(kinds_seen.begin(), kinds_seen.end(), menu.icon) == kinds_seen.end()) {
            kinds_seen.push_back(menu.icon);
        }
        std::string line = "menu: ";
        line.append(title);
        line.append(34 - std::min<std::size_t>(34, code_points(title)), ' ');
        line.append(" icon ").append(model::name_of(menu.icon)).append("\n");
        write(stdout, line);
    }
    if (kinds_seen.size() != 5)
        return self_check_failed("the five states do not have five pictures");

    const model::Menu live = model::build(client::state(client::socket_path()));
    write(stdout, "service: " + std::string(model::title_of(live)) + "\n");
    write(stdout, "menu self-check ok\n");
    return 0;
}

#if defined(__APPLE__)
int icon_run() {
    return tonvira_menu_icon_run();
}

int icon_gui_check() {
    return tonvira_menu_icon_gui_check();
}
#else
int icon_failed(const char* why) {
    write(stderr,
          "tonvira-menu: cannot load the icon: " + std::string(why ? why : "unknown") + "\n");
    return 1;
}

// Runs the entry point `name` of the icon's module: beside the program in a
// build tree, in the package's private library directory once installed.
// Both are found from the program's own file, never from the environment or
// the working directory. The module stays loaded until the program ends.
int from_module(const char* name) {
    const std::string directory = tonvira::platform::tray::own_folder();
    if (directory.empty()) return icon_failed("cannot read /proc/self/exe");
    std::string path = directory + TONVIRA_ICON_MODULE;
    if (::access(path.c_str(), F_OK) != 0) path = directory + TONVIRA_ICON_MODULE_INSTALLED;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return icon_failed(::dlerror());
    const auto entry = reinterpret_cast<int (*)()>(::dlsym(module, name));
    if (!entry) return icon_failed(::dlerror());
    return entry();
}

int icon_run() {
    return from_module(icon_run_name);
}

int icon_gui_check() {
    return from_module(icon_gui_check_name);
}
#endif

// A mode's status once its output is out: a report that could not be written
// (a full disk, a closed pipe) is a failure, told in one line on standard error.
int written(int status, std::string_view failure_prefix) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) return status;
    std::string line(failure_prefix);
    line.append("cannot write to standard output");
    if (!flushed && errno != 0) line.append(": ").append(std::strerror(errno));
    write(stderr, line + "\n");
    return 1;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__) && !defined(__APPLE__)
// The leak checker asks the program for these, never a module loaded later:
// the same as the layer's own, for the runtime's leaks once the icon's module
// is in.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:objc_malloc\n";
}

extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

int main(int argc, char** argv) {
    // Only the first argument chooses; the rest are ignored unexamined.
    if (argc < 2) return icon_run();
    // The terminal modes, and the words each begins a failure with.
    struct Mode {
        std::string_view name;
        int (*run)();
        std::string_view failure;
    };
    constexpr std::array<Mode, 3> modes = {{
        {"--print", print_report, "tonvira-menu: "},
        {"--gui-check", icon_gui_check, icon_gui_check_failure},
        {"--self-check", self_check, self_check_failure},
    }};
    for (const Mode& mode : modes) {
        if (mode.name != argv[1]) continue;
        // A reader that went away must not end a terminal mode silently: the
        // write fails instead, and is reported.
        std::signal(SIGPIPE, SIG_IGN);
        return written(mode.run(), mode.failure);
    }
    return usage_error();
}
