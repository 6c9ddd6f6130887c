#include "front/panel.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "front/parts.hpp"

extern char** environ;

namespace tonvira::panel {

namespace {

using Clock = std::chrono::steady_clock;

// Where "Open tonvira panel" leads, and the program that opens it; both are
// fixed when the program is built.
constexpr const char* panel_address = TONVIRA_PANEL_ADDRESS;
constexpr const char* opener = TONVIRA_OPENER;

// How often the waiter looks for ended children while any is alive. It looks
// at each of them rather than waiting for the oldest, so that a quick opener
// behind one that stays with its browser is reaped at once and frees its place.
constexpr std::chrono::milliseconds reap_every{200};

// Starts `command` in a child; the error number when it could not start, else 0.
int start(const std::vector<std::string>& command, pid_t& child) {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
#if defined(__APPLE__)
    // The opener inherits the standard streams and nothing else, not even a
    // socket that the polling thread opens at the same moment.
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    if (const int failed = ::posix_spawnattr_init(&attributes)) return failed;
    if (const int failed = ::posix_spawn_file_actions_init(&actions)) {
        ::posix_spawnattr_destroy(&attributes);
        return failed;
    }
    int failed = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_CLOEXEC_DEFAULT);
    for (int fd = 0; fd <= 2 && failed == 0; ++fd) {
        failed = ::posix_spawn_file_actions_addinherit_np(&actions, fd);
    }
    if (failed == 0)
        failed = ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    return failed;
#else
    // Every descriptor of this program is made close-on-exec when it is opened.
    return ::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
#endif
}

// Whether `pid` is gone: reaped now, with its status, or no longer a child
// to wait for, with none.
bool reaped(pid_t pid, std::optional<int>& status) {
    int got_status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &got_status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == pid) status = got_status;
    return got != 0;
}

// Why an opener that ended with `status` failed, if it did.
std::optional<std::string> failure_of(const std::string& program, int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return program + " ended with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return program + " was ended by signal " + std::to_string(WTERMSIG(status));
    return std::nullopt;
}

}  // namespace

struct Openers::Children {
    Children(std::string name, Clock::duration bound, Failed told)
        : program(std::move(name)), heard(bound), failed(std::move(told)) {}

    struct Child {
        pid_t pid;
        Clock::time_point started;
        bool late = false;  // seen alive past `heard`: its end is not told
    };

    const std::string program;  // as the person may know it, for the words of a failure
    const Clock::duration heard;
    const Failed failed;
    std::mutex lock;  // guards what follows; never held across a wait for a child
    std::condition_variable changed;
    std::vector<Child> alive;  // started and not yet reaped
    bool waiter = false;       // the waiter has been started
    bool closed = false;
};

Openers::Openers(Failed failed) : Openers({opener, panel_address}, Bounds{}, std::move(failed)) {}

Openers::Openers(std::vector<std::string> command, Bounds bounds, Failed failed)
    : command_(std::move(command)),
      bounds_(bounds),
      children_(std::make_shared<Children>(command_.empty() ? std::string() : command_.front(),
                                           bounds.heard, std::move(failed))) {}

Openers::~Openers() {
    {
        const std::lock_guard guard(children_->lock);
        children_->closed = true;
    }
    children_->changed.notify_one();
}

void Openers::open() {
    const auto now = Clock::now();
    if (last_start_ && now - *last_start_ < bounds_.gap) return;
    {
        // Only this thread adds children, so the count cannot grow before the start.
        const std::lock_guard guard(children_->lock);
        if (children_->alive.size() >= bounds_.most) return;
    }
    last_start_ = now;
    pid_t child = -1;
    if (const int error = start(command_, child)) {
        if (children_->failed)
            children_->failed(children_->program +
                              " could not be started: " + std::generic_category().message(error));
        return;
    }
    bool start_waiter;
    {
        const std::lock_guard guard(children_->lock);
        children_->alive.push_back({child, now});
        start_waiter = !std::exchange(children_->waiter, true);
    }
    if (!start_waiter) {
        children_->changed.notify_one();
        return;
    }
    appkit::spawn([children = children_] { reap(children); });
}

// Sleeps while no child is alive, and otherwise looks at each in turn every
// reap_every; ends once closed with every child reaped. A child that ended
// with an error before a look found it alive past the bound is told of.
void Openers::reap(const std::shared_ptr<Children>& children) {
    using Child = Children::Child;
    std::unique_lock guard(children->lock);
    while (true) {
        children->changed.wait(guard, [&] { return !children->alive.empty() || children->closed; });
        if (children->alive.empty()) return;
        const std::vector<Child> looked = children->alive;
        guard.unlock();
        const auto now = Clock::now();
        std::vector<pid_t> ended;
        std::vector<pid_t> late;
        std::vector<std::string> failures;
        for (const Child& child : looked) {
            std::optional<int> status;
            if (reaped(child.pid, status)) {
                ended.push_back(child.pid);
                if (!child.late && status) {
                    if (auto why = failure_of(children->program, *status))
                        failures.push_back(std::move(*why));
                }
            } else if (now - child.started >= children->heard) {
                late.push_back(child.pid);
            }
        }
        const auto among = [](const std::vector<pid_t>& pids, pid_t pid) {
            return std::find(pids.begin(), pids.end(), pid) != pids.end();
        };
        if (children->failed) {
            for (std::string& why : failures) children->failed(std::move(why));
        }
        guard.lock();
        std::erase_if(children->alive, [&](const Child& child) { return among(ended, child.pid); });
        for (Child& child : children->alive) {
            if (among(late, child.pid)) child.late = true;
        }
        if (children->alive.empty()) continue;
        guard.unlock();
        std::this_thread::sleep_for(reap_every);
        guard.lock();
    }
}

}  // namespace tonvira::panel
