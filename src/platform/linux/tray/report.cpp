// Lines on standard error, and the end of an icon that nobody can see.
#include "platform/linux/tray/report.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tonvira::platform::tray {
namespace {

// Set by tests; empty for the default.
std::function<void(const std::string&)>& failure_handler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

}  // namespace

void say(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void set_failure_handler(std::function<void(const std::string& why)> handler) {
    failure_handler() = std::move(handler);
}

void bus_failed(const std::string& why) {
    if (const auto& handler = failure_handler()) {
        handler(why);
        return;
    }
    // An icon that cannot be seen must not run on unseen, polling for
    // nobody: the person would think it there. So it says why and ends, as a
    // front end that cannot start does.
    end(why);
}

void end(const std::string& why) {
    say("tonvira-menu: " + why + "\n");
    std::fflush(nullptr);
    std::quick_exit(1);
}

}  // namespace tonvira::platform::tray
