// The front end for a bounded time against a service that misbehaves in every
// way it can, connection by connection, while switch clicks keep coming from
// the main loop: nothing may crash, block the main thread, leak descriptors or
// objects, or leave the menu showing a state the service is not in. Then
// against a service that wedges: the menu must say so in time, and clicks
// must neither pile up threads nor go out late.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/client.hpp"
#include "front/appkit.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "support/fake_service.hpp"
#include "support/process.hpp"

namespace tonvira {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using model::Reach;
using model::Snapshot;
using model::SwitchState;
using objc::sel;
using objc::send;
using test::FakeService;
using test::Reply;

constexpr Snapshot calm_state{Reach::Up, SwitchState::On, false, true};

std::string state_line(const Snapshot& s) {
    const char* state = s.state == SwitchState::On       ? "on"
                        : s.state == SwitchState::Paused ? "paused"
                                                         : "off";
    return std::string(R"({"t":"state","state":")") + state + R"(","viewing":)" +
           (s.viewing ? "true" : "false") + R"(,"linked":)" + (s.linked ? "true" : "false") + "}";
}

// The misbehaving service: calm answers one fixed state; wild picks a
// behaviour for every connection.
class Hostile {
  public:
    enum Behaviour { Correct, Garbage, Stall, CutShort, Flood, Flip, Count };

    Reply operator()(const std::string& request) {
        const std::lock_guard guard(lock_);
        if (!wild_) return give(calm_state);
        // Half of the answers are sound, so that the menu keeps offering switches.
        constexpr Behaviour weighted[] = {Correct, Correct, Correct,  Flip,  Flip,
                                          Garbage, Stall,   CutShort, Flood, Correct};
        const Behaviour behaviour = weighted[random_() % std::size(weighted)];
        ++seen_[behaviour];
        switch (behaviour) {
            case Garbage:
                return Reply::line(random_() % 2 ? "{\"t\":\"state\",\"state\":\"sideways\"}"
                                                 : "\xFF\xFE not even text");
            case Stall:
                return Reply{"", 1700ms, 0ms, false, true};
            case CutShort:
                return Reply{R"({"t":"state","state":"o)"};
            case Flood:
                return Reply{"", 0ms, 0ms, true};
            case Flip:
                state_ = Snapshot{Reach::Up, static_cast<SwitchState>(random_() % 3),
                                  random_() % 2 == 0, random_() % 4 != 0};
                return give(state_);
            default:
                if (request.find("\"switch\"") != std::string::npos) {
                    state_.state = request.find("pause") != std::string::npos ? SwitchState::Paused
                                   : request.find("\"off\"") != std::string::npos ? SwitchState::Off
                                                                                  : SwitchState::On;
                }
                return give(state_);
        }
    }

    void set_wild(bool wild) {
        const std::lock_guard guard(lock_);
        wild_ = wild;
    }
    Snapshot last_given() {
        const std::lock_guard guard(lock_);
        return last_given_;
    }
    std::string report() {
        const std::lock_guard guard(lock_);
        const char* names[] = {"correct", "garbage", "stall", "cut short", "flood", "flip"};
        std::string text;
        for (int i = 0; i < Count; ++i)
            text += std::string(names[i]) + " " + std::to_string(seen_[i]) + ", ";
        return text;
    }

  private:
    Reply give(const Snapshot& s) {
        last_given_ = s;
        return Reply::line(state_line(s));
    }

    std::mutex lock_;
    std::mt19937 random_{20261217};
    bool wild_ = false;
    Snapshot state_ = calm_state;
    Snapshot last_given_ = model::not_answering;
    int seen_[Count] = {};
};

// Runs the main loop until the condition holds or the time is up.
bool loop_until(const std::function<bool()>& condition, std::chrono::milliseconds most) {
    const auto deadline = Clock::now() + most;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        platform::run_for(50ms);
    }
    return true;
}

struct Menu {
    std::vector<std::string> titles;
    std::vector<model::Command> commands;
    bool operator==(const Menu&) const = default;
};

id status_item_of(id target) {
    return appkit::Target::Reading {
        appkit::Target::of(target)
        } -> status_item.get();
}

Menu shown(id target) {
    Menu menu{{}, appkit::Target::Reading{appkit::Target::of(target)} -> commands};
    id ns_menu = send(status_item_of(target), sel("menu"));
    const long rows = send<long>(ns_menu, sel("numberOfItems"));
    for (long i = 0; i < rows; ++i) {
        menu.titles.push_back(
            objc::text(send(send<id, long>(ns_menu, sel("itemAtIndex:"), i), sel("title"))));
    }
    return menu;
}

Menu expected(const Snapshot& snapshot) {
    Menu menu;
    for (const model::Row& row : model::build(snapshot).rows) {
        if (const auto* text = std::get_if<model::Text>(&row)) menu.titles.push_back(text->text);
        if (std::holds_alternative<model::Separator>(row)) menu.titles.emplace_back();
        if (const auto* item = std::get_if<model::Item>(&row)) {
            menu.titles.emplace_back(item->title);
            menu.commands.push_back(item->command);
        }
    }
    return menu;
}

// The whole run; exits 0 and prints its figures when every check held.
[[noreturn]] void soak(int seconds) {
    auto fail = [](const std::string& why) {
        std::fprintf(stderr, "soak failed: %s\n", why.c_str());
        std::_Exit(1);
    };
    Hostile hostile;
    FakeService service([&](const std::string& request) { return hostile(request); });
    ::setenv("TONVIRA_MENU_SOCKET", service.path().c_str(), 1);
    platform::set_desktop_session(true);

    auto shared = std::make_shared<shared::Shared>();
    const objc::Owned target = appkit::Target::make(shared);
    appkit::redraw(target.get());
    appkit::start_polling(shared);
    const auto calm = [&] { return shown(target.get()) == expected(calm_state); };
    // Ticks as the application's timer would, timing each.
    std::chrono::nanoseconds slowest_tick{0};
    int ticks = 0, clicks = 0;
    bool clicking = true;
    std::function<void()> drive = [&] {
        const auto start = Clock::now();
        appkit::tick(target.get());
        slowest_tick = std::max(slowest_tick, Clock::now() - start);
        ++ticks;
        if (clicking && ticks % 2 == 0) {
            // Chooses the first switch the menu offers now, or, when it offers
            // none, carries out a switch as its item would.
            id menu = send(status_item_of(target.get()), sel("menu"));
            id offered = nullptr;
            const long rows = send<long>(menu, sel("numberOfItems"));
            for (long i = 0; i < rows && !offered; ++i) {
                id item = send<id, long>(menu, sel("itemAtIndex:"), i);
                const std::string title = objc::text(send(item, sel("title")));
                if (title == "Pause" || title == "Turn on" || title == "Turn off") offered = item;
            }
            if (offered) {
                clicks += platform::click(offered);
            } else {
                appkit::run(target.get(), static_cast<model::Command>(ticks % 3));
                ++clicks;
            }
        }
        platform::after(100ms, drive);
    };
    platform::after(100ms, drive);

    if (!loop_until(calm, 10s)) fail("the calm service was never shown");
    const int descriptors = test::open_descriptors();
    const std::size_t objects = platform::live_objects();

    hostile.set_wild(true);
    platform::run_for(std::chrono::seconds(seconds));
    hostile.set_wild(false);
    clicking = false;
    // Long enough for every stalled request and one more pass of the poller.
    platform::run_for(5s);
    if (!loop_until(calm, 10s)) {
        fail("the menu shows " + std::string(model::title_of(model::build(shared->snapshot()))) +
             ", not the calm service");
    }
    if (!(shown(target.get()) == expected(hostile.last_given()))) {
        fail("the menu is not the one of the last snapshot the service gave");
    }
    if (!loop_until([&] { return test::open_descriptors() == descriptors; }, 5s)) {
        fail("descriptors: " + std::to_string(descriptors) + " before, " +
             std::to_string(test::open_descriptors()) + " after");
    }
    if (platform::live_objects() != objects) {
        fail("objects: " + std::to_string(objects) + " before, " +
             std::to_string(platform::live_objects()) + " after");
    }
    const double slowest_ms = std::chrono::duration<double, std::milli>(slowest_tick).count();
    if (slowest_ms > 250) fail("a tick took " + std::to_string(slowest_ms) + " ms");
    std::fprintf(stderr,
                 "soak ok: %d s, %zu connections (%s), %d ticks, slowest %.2f ms, %d clicks, "
                 "%d descriptors, %zu objects\n",
                 seconds, service.connections(), hostile.report().c_str(), ticks, slowest_ms,
                 clicks, descriptors, objects);
    std::_Exit(0);
}

// A service in a process of its own, so that none of its threads and
// descriptors count as the front end's. It answers every request at once
// with the calm state until told to wedge, and reports when each request
// line arrived. Wedged, it either stops accepting with its backlog full, or
// accepts and sends one byte every 1.4 s without ever ending the line.
class WedgingService {
  public:
    enum Mode : char { Serve = 's', FullBacklog = 'b', Trickle = 't' };

    struct Arrival {
        Clock::time_point at;
        std::string line;
    };

    // Forks; call it before the process starts any thread.
    WedgingService() {
        char directory[] = "/tmp/tonvira-test-XXXXXX";
        if (!::mkdtemp(directory)) throw std::runtime_error("mkdtemp failed");
        directory_ = directory;
        path_ = directory_ + "/screen.sock";
        int commands[2], reports[2];
        if (::pipe(commands) != 0 || ::pipe(reports) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != commands[0] && fd != reports[1]) ::close(fd);
            }
            ::fcntl(reports[1], F_SETFL, O_NONBLOCK);
            serve(commands[0], reports[1]);
            ::unlink(path_.c_str());
            ::rmdir(directory_.c_str());
            std::_Exit(0);
        }
        ::close(commands[0]);
        ::close(reports[1]);
        commands_ = commands[1];
        reports_ = reports[0];
        ::fcntl(commands_, F_SETFD, FD_CLOEXEC);
        ::fcntl(reports_, F_SETFD, FD_CLOEXEC);
        ::fcntl(reports_, F_SETFL, O_NONBLOCK);
        // Ready once the socket exists.
        const auto deadline = Clock::now() + 5s;
        while (::access(path_.c_str(), F_OK) != 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
    }
    // The child ends when it reads the end of its command pipe, also when
    // this process ends without running destructors.
    ~WedgingService() {
        ::close(commands_);
        ::waitpid(pid_, nullptr, 0);
        ::close(reports_);
    }
    WedgingService(const WedgingService&) = delete;
    WedgingService& operator=(const WedgingService&) = delete;

    const std::string& path() const { return path_; }
    void set(Mode mode) {
        const char byte = mode;
        if (::write(commands_, &byte, 1) != 1) throw std::runtime_error("the service is gone");
    }

    // The request lines that arrived since the last call.
    std::vector<Arrival> arrivals() {
        std::vector<Arrival> list;
        Record record;
        while (::read(reports_, &record, sizeof record) == sizeof record) {
            list.push_back({Clock::time_point(Clock::duration(record.at)),
                            std::string(record.line, strnlen(record.line, sizeof record.line))});
        }
        return list;
    }

  private:
    struct Record {
        Clock::rep at;
        char line[56];
    };
    struct Connection {
        int fd = -1;
        std::string got;
        bool trickling = false;
        std::size_t sent = 0;
        Clock::time_point next_byte;
    };

    sockaddr_un address() const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        return address;
    }

    // The child's whole life: one thread, one poll loop.
    void serve(int commands, int reports) {
        const sockaddr_un at = address();
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(listener, 4) != 0) {
            return;
        }
        ::fcntl(listener, F_SETFL, O_NONBLOCK);
        const std::string calm = state_line(calm_state) + "\n";
        const std::string endless = R"({"t":"state","state":"on","linked":true,"viewing":false)";
        Mode mode = Serve;
        std::vector<int> fillers;
        std::vector<Connection> connections;
        while (true) {
            std::vector<pollfd> fds = {{commands, POLLIN, 0},
                                       {listener, short(mode == FullBacklog ? 0 : POLLIN), 0}};
            for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
            int timeout = -1;
            for (const Connection& c : connections) {
                if (!c.trickling) continue;
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(c.next_byte - Clock::now());
                timeout = std::max(
                    0, timeout < 0 ? int(left.count()) : std::min(timeout, int(left.count())));
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
            if (fds[0].revents) {
                char byte;
                if (::read(commands, &byte, 1) != 1) return;
                mode = static_cast<Mode>(byte);
                for (int fd : fillers) ::close(fd);
                fillers.clear();
                // Fills the backlog from here, so that no connect finds room.
                for (int i = 0; mode == FullBacklog && i < 64; ++i) {
                    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                    if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
                        ::close(fd);
                        break;
                    }
                    fillers.push_back(fd);
                }
            }
            if (fds[1].revents) {
                while (true) {
                    const int fd = ::accept(listener, nullptr, nullptr);
                    if (fd < 0) break;
                    ::fcntl(fd, F_SETFL, O_NONBLOCK);
                    connections.emplace_back().fd = fd;
                }
            }
            const auto now = Clock::now();
            for (std::size_t i = 0; i < connections.size(); ++i) {
                Connection& c = connections[i];
                bool done = false;
                if (i + 2 < fds.size() && fds[i + 2].fd == c.fd && fds[i + 2].revents) {
                    char buffer[512];
                    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                    if (n <= 0) {
                        done = !(n < 0 && errno == EAGAIN);
                    } else if (c.got.find('\n') == std::string::npos) {
                        c.got.append(buffer, static_cast<std::size_t>(n));
                        if (const std::size_t end = c.got.find('\n'); end != std::string::npos) {
                            Record record{now.time_since_epoch().count(), {}};
                            std::memcpy(record.line, c.got.data(),
                                        std::min(end, sizeof record.line));
                            (void)!::write(reports, &record, sizeof record);
                            if (mode == Trickle) {
                                c.trickling = true;
                                c.next_byte = now;
                            } else {
                                (void)!::send(c.fd, calm.data(), calm.size(), MSG_NOSIGNAL);
                                done = true;
                            }
                        }
                    }
                }
                if (!done && c.trickling && now >= c.next_byte) {
                    const char byte = endless[c.sent++ % endless.size()];
                    done = ::send(c.fd, &byte, 1, MSG_NOSIGNAL) != 1;
                    c.next_byte += 1400ms;
                }
                if (done) {
                    ::close(c.fd);
                    c.fd = -1;
                }
            }
            std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
        }
    }

    std::string directory_, path_;
    pid_t pid_ = -1;
    int commands_ = -1, reports_ = -1;
};

// The two wedges, each while clicks come in bursts; exits 0 and prints its
// figures when every bound held.
[[noreturn]] void stalls(int seconds) {
    auto fail = [](const std::string& why) {
        std::fprintf(stderr, "stall soak failed: %s\n", why.c_str());
        std::_Exit(1);
    };
    using Seconds = std::chrono::duration<double>;
    WedgingService service;
    ::setenv("TONVIRA_MENU_SOCKET", service.path().c_str(), 1);
    platform::set_desktop_session(true);

    auto shared = std::make_shared<shared::Shared>();
    const objc::Owned target = appkit::Target::make(shared);
    appkit::redraw(target.get());
    // Whatever runs besides the front end's own threads: ThreadSanitizer
    // starts one of its own with the first other thread.
    std::thread([] {}).join();
    const int threads_before = test::threads();
    appkit::start_polling(shared);
    const auto calm = [&] { return shown(target.get()) == expected(calm_state); };

    constexpr int burst_size = 50;
    constexpr auto burst_every = 2s;
    struct Burst {
        Clock::time_point at;
        std::string_view line;
    };
    std::vector<Burst> bursts;
    std::optional<Clock::time_point> wedged, down;
    Clock::time_point next_burst;
    int most_threads = 0, most_descriptors = 0;
    std::chrono::nanoseconds slowest_tick{0};
    // Ticks as the application's timer would; while wedged, every two
    // seconds a burst of fifty clicks on one switch, the switch taking turns.
    std::function<void()> drive = [&] {
        const auto start = Clock::now();
        appkit::tick(target.get());
        slowest_tick = std::max(slowest_tick, Clock::now() - start);
        most_threads = std::max(most_threads, test::threads());
        most_descriptors = std::max(most_descriptors, test::open_descriptors());
        if (wedged && !down && shown(target.get()) == expected(model::not_answering)) {
            down = Clock::now();
        }
        if (wedged && Clock::now() >= next_burst) {
            const std::size_t turn = bursts.size() % 3;
            const std::string_view lines[] = {client::pause_request, client::off_request,
                                              client::on_request};
            bursts.push_back({Clock::now(), lines[turn]});
            for (int i = 0; i < burst_size; ++i) {
                appkit::run(target.get(), static_cast<model::Command>(turn));
            }
            next_burst += burst_every;
        }
        platform::after(100ms, drive);
    };
    platform::after(100ms, drive);

    if (!loop_until(calm, 10s)) fail("the calm service was never shown");
    const int descriptors = test::open_descriptors();
    const auto stall_length = std::chrono::seconds(std::max(seconds, 6));
    std::string figures;
    for (const auto mode : {WedgingService::FullBacklog, WedgingService::Trickle}) {
        const std::string name = mode == WedgingService::FullBacklog ? "full backlog" : "trickle";
        const std::size_t bursts_before = bursts.size();
        most_threads = most_descriptors = 0;
        down.reset();
        service.arrivals();
        service.set(mode);
        wedged = next_burst = Clock::now();
        platform::run_for(std::chrono::duration_cast<std::chrono::milliseconds>(stall_length));
        const int threads = most_threads, stalled_descriptors = most_descriptors;
        const std::size_t wedge_bursts = bursts.size() - bursts_before;
        service.set(WedgingService::Serve);
        if (!down) fail(name + ": the menu never showed the service not running");
        const double to_down = Seconds(*down - *wedged).count();
        wedged.reset();
        // Asserted with a margin over the five seconds for slow builds.
        if (to_down > 7.0) fail(name + ": not running shown after " + std::to_string(to_down));
        if (threads > threads_before + 2) {
            fail(name + ": " + std::to_string(threads) + " threads, " +
                 std::to_string(threads_before) + " besides the main and polling threads");
        }
        if (stalled_descriptors > descriptors + 2) {
            fail(name + ": " + std::to_string(stalled_descriptors) + " descriptors, " +
                 std::to_string(descriptors) + " when calm");
        }
        if (!loop_until(calm, 10s)) fail(name + ": the menu never came back");
        platform::run_for(500ms);

        // Each switch that reached the service went out within the deadline
        // of the latest burst of its kind, and no burst sent more than two.
        int switches = 0;
        double latest = 0;
        for (const WedgingService::Arrival& arrival : service.arrivals()) {
            if (arrival.line.find("switch") == std::string::npos) continue;
            ++switches;
            const Burst* clicked = nullptr;
            for (const Burst& burst : bursts) {
                if (burst.at <= arrival.at && burst.line == arrival.line) clicked = &burst;
            }
            if (!clicked) fail(name + ": a switch nobody clicked: " + arrival.line);
            latest = std::max(latest, Seconds(arrival.at - clicked->at).count());
        }
        if (latest > Seconds(client::exchange_limit).count() + 0.5) {
            fail(name + ": a switch went out " + std::to_string(latest) + " s after its click");
        }
        if (switches > 2 * static_cast<int>(wedge_bursts)) {
            fail(name + ": " + std::to_string(switches) + " switches from " +
                 std::to_string(wedge_bursts) + " bursts");
        }
        char line[320];
        std::snprintf(line, sizeof line,
                      "%s: not running after %.2f s; %zu clicks; at most %d threads (%d before "
                      "polling) and %d descriptors (%d calm); %d switch requests arrived, the "
                      "latest %.2f s after its click; ",
                      name.c_str(), to_down, wedge_bursts * burst_size, threads, threads_before,
                      stalled_descriptors, descriptors, switches, latest);
        figures += line;
    }
    if (!loop_until([&] { return test::open_descriptors() == descriptors; }, 5s)) {
        fail("descriptors: " + std::to_string(descriptors) + " before, " +
             std::to_string(test::open_descriptors()) + " after");
    }
    const double slowest_ms = std::chrono::duration<double, std::milli>(slowest_tick).count();
    if (slowest_ms > 250) fail("a tick took " + std::to_string(slowest_ms) + " ms");
    std::fprintf(stderr, "stall soak ok: %sslowest tick %.2f ms\n", figures.c_str(), slowest_ms);
    std::_Exit(0);
}

// Runs a soak for TONVIRA_SOAK_SECONDS (or `seconds`) in a child process, or
// in this one with TONVIRA_SOAK_IN_PROCESS set, to see its figures on
// standard error.
void run_soak(void (*soak_for)(int), int seconds, const char* ok) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* configured = std::getenv("TONVIRA_SOAK_SECONDS"))
        seconds = std::atoi(configured);
    if (std::getenv("TONVIRA_SOAK_IN_PROCESS")) soak_for(seconds);
    EXPECT_EXIT(soak_for(seconds), testing::ExitedWithCode(0), ok);
}

TEST(Soak, AHostileServiceAndAStreamOfClicks) {
    run_soak(soak, 5, "soak ok");
}

TEST(Soak, StallsWhileClicksGoOn) {
    run_soak(stalls, 6, "stall soak ok");
}

}  // namespace
}  // namespace tonvira
