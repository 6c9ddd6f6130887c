#include "front/panel.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "front/parts.hpp"

extern char** environ;

namespace tonvira::panel {

namespace {

// Where "Open tonvira panel" leads, and the program that opens it; both are
// fixed when the program is built.
constexpr const char* panel_address = TONVIRA_PANEL_ADDRESS;
constexpr const char* opener = TONVIRA_OPENER;

// How often the waiter looks for ended children while any is alive. It looks
// at each of them rather than waiting for the oldest, so that a quick opener
// behind one that stays with its browser is reaped at once and frees its place.
constexpr std::chrono::milliseconds reap_every{200};

// Starts `command` in a child; false when it could not start.
bool start(const std::vector<std::string>& command, pid_t& child) {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
#if defined(__APPLE__)
    // The opener inherits the standard streams and nothing else, not even a
    // socket that the polling thread opens at the same moment.
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    if (::posix_spawnattr_init(&attributes) != 0) return false;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        ::posix_spawnattr_destroy(&attributes);
        return false;
    }
    bool ready = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_CLOEXEC_DEFAULT) == 0;
    for (int fd = 0; fd <= 2 && ready; ++fd) {
        ready = ::posix_spawn_file_actions_addinherit_np(&actions, fd) == 0;
    }
    const bool started =
        ready && ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    return started;
#else
    // Every descriptor of this program is made close-on-exec when it is opened.
    return ::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
#endif
}

// Whether `pid` is gone: reaped now, or no longer a child to wait for.
bool reaped(pid_t pid) {
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    return got != 0;
}

}  // namespace

struct Openers::Children {
    std::mutex lock;  // guards what follows; never held across a wait for a child
    std::condition_variable changed;
    std::vector<pid_t> alive;  // started and not yet reaped
    bool waiter = false;       // the waiter has been started
    bool closed = false;
};

Openers::Openers() : Openers({opener, panel_address}, Bounds{}) {}

Openers::Openers(std::vector<std::string> command, Bounds bounds)
    : command_(std::move(command)), bounds_(bounds), children_(std::make_shared<Children>()) {}

Openers::~Openers() {
    {
        const std::lock_guard guard(children_->lock);
        children_->closed = true;
    }
    children_->changed.notify_one();
}

void Openers::open() {
    const auto now = std::chrono::steady_clock::now();
    if (last_start_ && now - *last_start_ < bounds_.gap) return;
    {
        // Only this thread adds children, so the count cannot grow before the start.
        const std::lock_guard guard(children_->lock);
        if (children_->alive.size() >= bounds_.most) return;
    }
    last_start_ = now;
    pid_t child = -1;
    if (!start(command_, child)) return;
    bool start_waiter;
    {
        const std::lock_guard guard(children_->lock);
        children_->alive.push_back(child);
        start_waiter = !std::exchange(children_->waiter, true);
    }
    if (!start_waiter) {
        children_->changed.notify_one();
        return;
    }
    appkit::spawn([children = children_] { reap(children); });
}

// Sleeps while no child is alive, and otherwise looks at each in turn every
// reap_every; ends once closed with every child reaped.
void Openers::reap(const std::shared_ptr<Children>& children) {
    std::unique_lock guard(children->lock);
    while (true) {
        children->changed.wait(guard, [&] { return !children->alive.empty() || children->closed; });
        if (children->alive.empty()) return;
        const std::vector<pid_t> looked = children->alive;
        guard.unlock();
        std::vector<pid_t> ended;
        for (pid_t pid : looked) {
            if (reaped(pid)) ended.push_back(pid);
        }
        guard.lock();
        std::erase_if(children->alive, [&](pid_t pid) {
            return std::find(ended.begin(), ended.end(), pid) != ended.end();
        });
        if (children->alive.empty()) continue;
        guard.unlock();
        std::this_thread::sleep_for(reap_every);
        guard.lock();
    }
}

}  // namespace tonvira::panel
