// Opening the web panel: repeats and floods of clicks start few openers,
// every opener is reaped, whichever ends first, and one that fails is told
// of once.
#include "front/panel.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "front/appkit.hpp"
#include "support/process.hpp"

namespace tonvira::panel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* address = "https://panel.tonvira.example/";

// Waits up to five seconds for a condition that another thread or process makes true.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + 5s;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// An opener of the test's own, named as the one the program is built with, in
// a fresh directory: it logs its pid and arguments, then ends or stays.
class FakeOpener {
  public:
    explicit FakeOpener(bool stays) {
        char directory[] = "/tmp/tonvira-open-XXXXXX";
        if (!::mkdtemp(directory)) throw std::runtime_error("mkdtemp failed");
        directory_ = directory;
        log_ = directory_ + "/opened";
        program_ = directory_ + "/xdg-open";
        std::ofstream(program_) << "#!/bin/sh\necho \"$$ $*\" >> '" << log_ << "'\n"
                                << (stays ? "exec sleep 30\n" : "");
        ::chmod(program_.c_str(), 0755);
    }
    ~FakeOpener() {
        for (pid_t pid : pids()) stop(pid);
        std::remove(log_.c_str());
        std::remove(program_.c_str());
        ::rmdir(directory_.c_str());
    }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    const std::string& directory() const { return directory_; }
    const std::string& program() const { return program_; }

    // The arguments of each opener started so far, and their pids.
    std::vector<std::string> opened() const { return column(1); }
    std::vector<pid_t> pids() const {
        std::vector<pid_t> pids;
        for (const std::string& pid : column(0)) pids.push_back(std::stoi(pid));
        return pids;
    }

    // Ends an opener that is still a child of this process.
    static void stop(pid_t pid) {
        const std::vector<int> children = test::children();
        if (std::find(children.begin(), children.end(), pid) != children.end()) {
            ::kill(pid, SIGTERM);
        }
    }

  private:
    std::vector<std::string> column(int which) const {
        std::ifstream in(log_);
        std::vector<std::string> found;
        for (std::string line; std::getline(in, line);) {
            const std::size_t space = line.find(' ');
            found.push_back(which == 0 ? line.substr(0, space) : line.substr(space + 1));
        }
        return found;
    }

    std::string directory_, log_, program_;
};

// Through the menu, with the opener the program is built with: a burst of
// clicks opens the panel once, a click a second later opens it again, and
// neither changes the menu.
TEST(Panel, ABurstOpensOnceAndAClickASecondLaterAgain) {
    const FakeOpener opener(false);
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (opener.directory() + ":" + old_path).c_str(), 1);
    const auto shared = std::make_shared<shared::Shared>();
    {
        const objc::Owned target = appkit::Target::make(shared);
        for (int i = 0; i < 5; ++i) appkit::run(target.get(), model::Command::OpenPanel);
        EXPECT_TRUE(eventually([&] { return opener.opened().size() == 1; }));
        std::this_thread::sleep_for(1100ms);
        EXPECT_EQ(opener.opened().size(), 1u);
        appkit::run(target.get(), model::Command::OpenPanel);
        EXPECT_TRUE(
            eventually([&] { return opener.opened() == std::vector<std::string>(2, address); }));
        // Both are reaped: none is left as a zombie.
        EXPECT_TRUE(eventually([] { return test::children().empty(); }));
    }
    EXPECT_EQ(shared->generation(), 0u);
    ::setenv("PATH", old_path.c_str(), 1);
}

// A flood of clicks while the openers stay, as some do while they start a
// browser: one waiter thread, one opener a second, and a click after the
// flood still opens.
TEST(Panel, AFloodStaysWithinTheBounds) {
    const FakeOpener opener(true);
    // ThreadSanitizer starts a thread of its own with the first other thread.
    std::thread([] {}).join();
    const int threads_before = test::threads();
    {
        Openers openers({opener.program(), address}, Bounds{}, {});
        int most_threads = 0;
        std::size_t most_children = 0;
        const auto start = Clock::now();
        while (Clock::now() - start < 1500ms) {
            openers.open();
            most_threads = std::max(most_threads, test::threads());
            most_children = std::max(most_children, test::children().size());
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_LE(most_threads, threads_before + 1);
        EXPECT_EQ(most_children, 2u);
        EXPECT_TRUE(eventually([&] { return opener.opened().size() == 2; }));

        std::this_thread::sleep_for(1s);
        openers.open();
        EXPECT_TRUE(eventually([&] { return opener.opened().size() == 3; }));
        EXPECT_EQ(test::children().size(), 3u);
        for (pid_t pid : opener.pids()) FakeOpener::stop(pid);
        EXPECT_TRUE(eventually([] { return test::children().empty(); }));
    }
    // The waiter ends once its children are reaped and the openers are gone.
    EXPECT_TRUE(eventually([&] { return test::threads() == threads_before; }));
}

// No more openers live at once than the bound allows; one that ends frees its
// place though an older one stays.
TEST(Panel, NoMoreAliveAtOnceThanTheBound) {
    const FakeOpener opener(true);
    Openers openers({opener.program(), address}, Bounds{0ms, 4}, {});
    openers.open();
    ASSERT_TRUE(eventually([&] { return opener.pids().size() == 1; }));
    const pid_t oldest = opener.pids().front();
    for (int i = 0; i < 9; ++i) openers.open();
    ASSERT_TRUE(eventually([&] { return opener.pids().size() == 4; }));
    EXPECT_EQ(test::children().size(), 4u);

    for (pid_t pid : opener.pids()) {
        if (pid != oldest) FakeOpener::stop(pid);
    }
    EXPECT_TRUE(eventually([] { return test::children().size() == 1; }));
    openers.open();
    EXPECT_TRUE(eventually([&] { return opener.pids().size() == 5; }));
    EXPECT_EQ(test::children().size(), 2u);
}

// What the openers told of their failures, from whichever thread.
class Told {
  public:
    Failed sink() {
        return [this](std::string why) {
            const std::lock_guard guard(lock_);
            said_.push_back(std::move(why));
        };
    }
    std::vector<std::string> said() const {
        const std::lock_guard guard(lock_);
        return said_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<std::string> said_;
};

// A stand-in opener that runs `script` and is named `name`, in a directory
// of its own.
class Script {
  public:
    explicit Script(const std::string& script) {
        char directory[] = "/tmp/tonvira-opener-XXXXXX";
        if (!::mkdtemp(directory)) throw std::runtime_error("mkdtemp failed");
        directory_ = directory;
        program_ = directory_ + "/opener";
        std::ofstream(program_) << "#!/bin/sh\n" << script << "\n";
        ::chmod(program_.c_str(), 0755);
    }
    ~Script() {
        std::remove(program_.c_str());
        ::rmdir(directory_.c_str());
    }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;
    const std::string& program() const { return program_; }

  private:
    std::string directory_, program_;
};

// An opener that cannot start, or ends with an error at once or later but
// within the bound, is told of once for its click, in words that say why; one
// that succeeds is not. The bound is short here; the program's is seconds.
TEST(Panel, AFailedOpenerIsToldOfOnceForItsClick) {
    const Bounds bounds{0ms, 4, 1500ms};
    const struct {
        const char* name;
        std::string script;  // empty: no program there at all
        std::string want;    // after the opener's path; empty: nothing told
    } cases[] = {
        {"cannot start", "", " could not be started: No such file or directory"},
        {"fails at once", "exit 3", " ended with status 3"},
        {"fails late, within the bound", "sleep 0.6; exit 4", " ended with status 4"},
        {"killed at once", "kill -KILL $$", " was ended by signal 9"},
        {"succeeds", "exit 0", ""},
        {"succeeds late", "sleep 0.6; exit 0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Script script(c.script.empty() ? "exit 0" : c.script);
        const std::string program =
            c.script.empty() ? script.program() + "-missing" : script.program();
        Told told;
        {
            Openers openers({program, address}, bounds, told.sink());
            openers.open();
            if (!c.want.empty()) {
                EXPECT_TRUE(eventually([&] { return !told.said().empty(); }));
            }
            EXPECT_TRUE(eventually([] { return test::children().empty(); }));
            // Anything more would come with the reaping, which is over.
            std::this_thread::sleep_for(300ms);
        }
        const std::vector<std::string> want =
            c.want.empty() ? std::vector<std::string>{} : std::vector{program + c.want};
        EXPECT_EQ(told.said(), want);
    }
}

// Each click is answered for itself: two clicks whose openers fail are told
// of twice.
TEST(Panel, EachFailingClickIsToldOf) {
    const Script script("exit 1");
    Told told;
    Openers openers({script.program(), address}, Bounds{0ms, 4, 1500ms}, told.sink());
    openers.open();
    EXPECT_TRUE(eventually([&] { return told.said().size() == 1; }));
    openers.open();
    EXPECT_TRUE(eventually([&] { return told.said().size() == 2; }));
    EXPECT_TRUE(eventually([] { return test::children().empty(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(told.said(), std::vector<std::string>(2, script.program() + " ended with status 1"));
}

// An opener that stays past the bound, as one that became the browser does,
// says nothing however it ends, and is still reaped; the waiter then ends.
TEST(Panel, AnOpenerPastTheBoundIsNotToldOfAndStillReaped) {
    const FakeOpener opener(true);
    std::thread([] {}).join();
    const int threads_before = test::threads();
    Told told;
    {
        Openers openers({opener.program(), address}, Bounds{0ms, 4, 300ms}, told.sink());
        openers.open();
        ASSERT_TRUE(eventually([&] { return opener.pids().size() == 1; }));
        // Seen alive past the bound by a look of the waiter's, then ended badly.
        std::this_thread::sleep_for(1s);
        FakeOpener::stop(opener.pids().front());
        EXPECT_TRUE(eventually([] { return test::children().empty(); }));
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(told.said(), std::vector<std::string>{});
    EXPECT_TRUE(eventually([&] { return test::threads() == threads_before; }));
}

}  // namespace
}  // namespace tonvira::panel
