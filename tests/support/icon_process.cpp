/*
 * Starts a program with its standard error on a pipe and lets a test poll its exit and output
 * without blocking. The constructor builds the child's environment and spawns it; status() reaps
 * it and err() gathers its text. Once status() has seen the end, signal() and the destructor leave
 * the pid alone, since the system may reuse it.
 */
#include "support/icon_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace tonvira::test {

IconProcess::IconProcess(const char* binary, const std::string& socket,
                         const std::vector<EnvChange>& changes) {
    int err[2];
    if (!open_pipe(err)) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> env;
    auto changed = [&](const std::string& entry) {
        // The "=" is part of the comparison, so a change to DISPLAY leaves an entry such as
        // DISPLAY_X=1 in place.
        for (const auto& [name, value] : changes)
            if (entry.compare(0, name.size() + 1, name + "=") == 0) return true;
        return false;
    };
    for (char** each = environ; *each; ++each)
        if (!changed(*each)) env.emplace_back(*each);
    for (const auto& [name, value] : changes)
        if (value) env.push_back(name + "=" + *value);
    env.emplace_back("TONVIRA_MENU_SOCKET=" + socket);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) env.emplace_back("DISPLAY=:0");
    // Taken only once env is complete: a later push could move the strings and leave these
    // pointers dangling.
    std::vector<char*> pointers;
    for (std::string& each : env) pointers.push_back(each.data());
    pointers.push_back(nullptr);
    char* argv[] = {const_cast<char*>(binary), nullptr};
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, pointers.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    err_ = err[0];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
}

IconProcess::~IconProcess() {
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
}

void IconProcess::signal(int number) const {
    if (pid_ > 0 && !ended_) ::kill(pid_, number);
}

// Gives -1 while the child runs or if none started, -2 after death by a signal, otherwise the exit
// code, kept because waitpid reports it only once.
int IconProcess::status() {
    int raw = 0;
    if (ended_) return ended_status_;
    if (pid_ <= 0 || ::waitpid(pid_, &raw, WNOHANG) != pid_) return -1;
    ended_ = true;
    ended_status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -2;
    return ended_status_;
}

// The pipe is non-blocking, so this stops at what has arrived and returns all text since the
// start.
std::string IconProcess::err() {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(err_, buffer, sizeof buffer)) > 0) err_text_.append(buffer, got);
    return err_text_;
}

}  // namespace tonvira::test
