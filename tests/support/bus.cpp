/*
 * Gives the bus tests a real dbus-daemon of their own, two ways to run an sd-event loop for a
 * limited time, and a printer that turns messages into text to compare. The PrivateBus constructor
 * writes a configuration into a new directory, starts the daemon on it and reads the address from
 * a pipe. If a step fails the address stays empty, which BusFixture::SetUp() checks. Printing
 * reads the values off the message, so they are gone for a later reader unless it rewinds.
 */
#include "support/bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

extern char** environ;

namespace tonvira::platform::bus_test {

bool eventually(sd_event* loop, const std::function<bool()>& condition,
                std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The timeout is in microseconds: the condition is tested again after 5 ms even when no
        // event arrives.
        sd_event_run(loop, 5'000);
    }
    return true;
}

void pump(sd_event* loop, std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        // The deadline can pass between the loop's test and this subtraction. Without the clamp,
        // -3 would turn into a huge unsigned timeout and the loop would hang.
        sd_event_run(loop, static_cast<std::uint64_t>(std::max<std::int64_t>(left.count(), 0)));
    }
}

PrivateBus::PrivateBus() {
    char directory[] = "/tmp/tonvira-bus-XXXXXX";
    // mkdtemp writes the final name into the array. On failure directory_ stays empty and the
    // destructor has no files to remove.
    if (!::mkdtemp(directory)) return;
    directory_ = directory;
    config_ = directory_ + "/bus.conf";
    // The temporary stream is flushed and closed at the end of this statement, before the daemon
    // reads the file.
    std::ofstream(config_) << "<busconfig><type>session</type>"
                           << "<listen>unix:path=" << directory_ << "/bus</listen>"
                           << "<auth>EXTERNAL</auth><policy context=\"default\">"
                           << "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           << "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                           << "</policy></busconfig>\n";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made as descriptor 1 loses the close-on-exec flag, while both original pipe ends
    // close in the daemon.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string config_argument = "--config-file=" + config_;
    char* argv[] = {
        const_cast<char*>("dbus-daemon"),           const_cast<char*>("--nofork"),
        const_cast<char*>("--nopidfile"),           const_cast<char*>("--print-address"),
        const_cast<char*>(config_argument.c_str()), nullptr};
    if (::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The address is printed once the bus listens.
    std::string line;
    // With the parent's write end closed, a daemon that dies gives end of file here instead of a
    // wait. Each byte may take up to 5 seconds.
    pollfd ready{out[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && ::poll(&ready, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    address_ = line;
    if (!address_.empty()) env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
}

void PrivateBus::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Keeps the destructor from signalling a process number that was already reaped and may be
        // in use again.
        pid_ = -1;
    }
}

PrivateBus::~PrivateBus() {
    env_.reset();
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (!directory_.empty()) {
        // rmdir needs an empty directory, so the socket and the configuration go first.
        std::remove((directory_ + "/bus").c_str());
        std::remove(config_.c_str());
        ::rmdir(directory_.c_str());
    }
}

// The next complete value of a message in a readable form: strings quoted,
// structures in (), arrays in [], dictionaries in {}, byte arrays by their
// size, variants as what they hold.
std::string show(sd_bus_message* message) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(message, &type, &contents) <= 0) return "?";
    std::string out;
    // A byte array is read in one call: four bytes print as <4 bytes>.
    if (type == 'a' && std::string_view(contents) == "y") {
        const void* bytes = nullptr;
        std::size_t size = 0;
        sd_bus_message_read_array(message, 'y', &bytes, &size);
        out.append("<").append(std::to_string(size)).append(" bytes>");
        return out;
    }
    if (type == 'a' || type == 'r' || type == 'v' || type == 'e') {
        const bool dictionary = type == 'a' && contents[0] == '{';
        sd_bus_message_enter_container(message, type, contents);
        // Each call takes one value from the open container, so the parts come out in message
        // order, nested ones already printed.
        std::vector<std::string> parts;
        while (sd_bus_message_at_end(message, 0) == 0) parts.push_back(show(message));
        sd_bus_message_exit_container(message);
        // A variant leaves no mark of its own: a dictionary from "a" to a variant holding the
        // number 5 prints as {"a": 5}.
        if (type == 'v') return parts.empty() ? "?" : parts[0];
        if (type == 'e') return parts.size() == 2 ? parts[0] + ": " + parts[1] : "?";
        out.push_back(type == 'r' ? '(' : dictionary ? '{' : '[');
        for (std::size_t i = 0; i < parts.size(); ++i) out.append(i ? ", " : "").append(parts[i]);
        out.push_back(type == 'r' ? ')' : dictionary ? '}' : ']');
        return out;
    }
    switch (type) {
        case 's':
        case 'o':
        case 'g': {
            const char* text = nullptr;
            sd_bus_message_read_basic(message, type, &text);
            out.append("\"").append(text).append("\"");
            return out;
        }
        case 'b': {
            // sd-bus stores a boolean as an int, so a C++ bool would be too small here.
            int value = 0;
            sd_bus_message_read_basic(message, type, &value);
            return value ? "true" : "false";
        }
        case 'i': {
            std::int32_t value = 0;
            sd_bus_message_read_basic(message, type, &value);
            return std::to_string(value);
        }
        case 'u': {
            std::uint32_t value = 0;
            sd_bus_message_read_basic(message, type, &value);
            return std::to_string(value);
        }
        default:
            return "?";
    }
}

// All the values left in a message, comma-separated.
std::string show_all(sd_bus_message* message) {
    // A message holding 3 and "x" gives 3, "x"; one with no values gives an empty string.
    std::string out;
    while (sd_bus_message_at_end(message, 0) == 0) out += (out.empty() ? "" : ", ") + show(message);
    return out;
}

}  // namespace tonvira::platform::bus_test
