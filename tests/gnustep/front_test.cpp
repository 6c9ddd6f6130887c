// The front end, unchanged, on GNUstep's AppKit: every state drawn and read
// back through GNUstep's own menus, images and buttons, every menu item chosen
// through GNUstep's menu, the viewing notice and its "Turn off", and many
// redraws; GNUstep raises nothing and its object counts hold steady.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/client.hpp"
#include "core/model.hpp"
#include "front/appkit.hpp"
#include "front/gui_check.hpp"
#include "gnustep/allocations.hpp"
#include "gnustep/missing_calls.hpp"
#include "gnustep/notifications.hpp"
#include "gnustep/raises.hpp"
#include "gnustep/status_bar.hpp"
#include "support/fake_service.hpp"

namespace tonvira::appkit {
namespace {

using model::Command;
using model::Reach;
using model::Snapshot;
using model::SwitchState;
using objc::Owned;
using objc::sel;
using objc::send;
using test::FakeService;
using test::Reply;
using namespace std::chrono_literals;

constexpr Snapshot on{Reach::Up, SwitchState::On, false, true};
constexpr Snapshot paused{Reach::Up, SwitchState::Paused, false, true};
constexpr Snapshot off{Reach::Up, SwitchState::Off, false, true};
constexpr Snapshot viewing{Reach::Up, SwitchState::On, true, true};

struct State {
    const char* name;
    Snapshot snapshot;
};

const State states[] = {
    {"On", on},
    {"Paused", paused},
    {"Off", off},
    {"not running", model::not_answering},
    {"someone viewing", viewing},
};

const std::vector<std::string> viewers{"Ann Example"};

// Waits up to five seconds for a condition that another thread makes true.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string lines(const std::vector<std::string>& all) {
    std::string out;
    for (const std::string& line : all) out.append(line).append("\n");
    return out;
}

// Points the program at a service for the rest of the test.
class ScopedSocket {
  public:
    explicit ScopedSocket(const std::string& path) {
        ::setenv("TONVIRA_MENU_SOCKET", path.c_str(), 1);
    }
    ~ScopedSocket() { ::unsetenv("TONVIRA_MENU_SOCKET"); }
};

std::string request(std::string_view line) {
    return std::string(line) + "\n";
}

std::string_view request_of(Command command) {
    switch (command) {
        case Command::Pause:
            return client::pause_request;
        case Command::TurnOff:
            return client::off_request;
        default:
            return client::on_request;
    }
}

class OnGnustep : public testing::Test {
  protected:
    // What the test itself autoreleases goes with its pool, as in AppKit,
    // where everything runs inside the loop's.
    void SetUp() override {
        raised_before_ = gnustep::raised().size();
        pool_.emplace();
    }
    void TearDown() override {
        target_.reset();
        pool_.reset();
        // The centre does not hold its delegate, which is gone now.
        send<void, id>(
            send(objc::cls("NSUserNotificationCenter"), sel("defaultUserNotificationCenter")),
            sel("setDelegate:"), nil);
        send<void>(
            send(objc::cls("NSUserNotificationCenter"), sel("defaultUserNotificationCenter")),
            sel("removeAllDeliveredNotifications"));
        const std::vector<std::string> all = gnustep::raised();
        const std::vector<std::string> now(all.begin() + static_cast<long>(raised_before_),
                                           all.end());
        EXPECT_TRUE(now.empty()) << "GNUstep raised:\n" << lines(now);
        EXPECT_TRUE(gnustep::status_items().empty()) << "a status item outlived its target";
    }

    id make_target(const Snapshot& snapshot = model::not_answering) {
        shared_ = std::make_shared<shared::Shared>();
        shared_->set_viewers(viewers);
        shared_->set(snapshot);
        target_ = Target::make(shared_);
        return target_.get();
    }
    void show(const Snapshot& snapshot) {
        shared_->set(snapshot);
        redraw(target_.get());
    }
    id status_item() {
        const Target::Reading ui{Target::of(target_.get())};
        return ui ? ui->status_item.get() : nil;
    }
    id menu() { return send(status_item(), sel("menu")); }
    id button() { return send(status_item(), sel("button")); }
    // Chooses the row at `index` through GNUstep's own menu, which sends the
    // item's action to its target through the application.
    void choose(long index) {
        const objc::AutoreleasePool pool;
        send<void, long>(menu(), sel("performActionForItemAtIndex:"), index);
    }

    std::shared_ptr<shared::Shared> shared_;
    Owned target_;
    std::size_t raised_before_ = 0;
    std::optional<objc::AutoreleasePool> pool_;
};

// Each state's menu, picture and tool tip, as GNUstep holds them.
TEST_F(OnGnustep, EveryStateIsDrawnAndReadBack) {
    id target = make_target();
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        show(state.snapshot);
        const model::Menu want = model::build(state.snapshot);
        EXPECT_EQ(problems_of(status_item(), want), std::vector<std::string>{});
        EXPECT_EQ(objc::text(send(send(status_item(), sel("button")), sel("accessibilityLabel"))),
                  model::title_of(want));
        ASSERT_EQ(send<long>(menu(), sel("numberOfItems")), static_cast<long>(want.rows.size()));
        EXPECT_EQ(send<BOOL>(menu(), sel("autoenablesItems")), NO);
        long tag = 0;
        for (std::size_t row = 0; row < want.rows.size(); ++row) {
            SCOPED_TRACE(row);
            id item = send<id, long>(menu(), sel("itemAtIndex:"), static_cast<long>(row));
            const bool separator = send<BOOL>(item, sel("isSeparatorItem")) != NO;
            EXPECT_EQ(separator, std::holds_alternative<model::Separator>(want.rows[row]));
            if (const auto* text = std::get_if<model::Text>(&want.rows[row])) {
                EXPECT_EQ(objc::text(send(item, sel("title"))), text->text);
                EXPECT_EQ(send<BOOL>(item, sel("isEnabled")), NO);
            } else if (const auto* choice = std::get_if<model::Item>(&want.rows[row])) {
                EXPECT_EQ(objc::text(send(item, sel("title"))), choice->title);
                EXPECT_EQ(send<BOOL>(item, sel("isEnabled")) != NO, choice->enabled);
                EXPECT_EQ(send(item, sel("target")), target);
                EXPECT_TRUE(sel_isEqual(send<SEL>(item, sel("action")), sel("clicked:")));
                EXPECT_EQ(send<long>(item, sel("tag")), tag++);
                EXPECT_EQ(objc::text(send(item, sel("keyEquivalent"))), "");
            }
        }
        id image = send(button(), sel("image"));
        ASSERT_NE(image, nil);
        EXPECT_NE(send<BOOL>(image, sel("isTemplate")), NO);
        const auto size = send<objc::Size>(image, sel("size"));
        EXPECT_EQ(size.width, 18);
        EXPECT_EQ(size.height, 18);
        // GNUstep decoded the picture: one bitmap of 36 x 36 pixels.
        id representations = send(image, sel("representations"));
        ASSERT_EQ(send<unsigned long>(representations, sel("count")), 1u);
        id bitmap = send<id, unsigned long>(representations, sel("objectAtIndex:"), 0);
        EXPECT_EQ(send<long>(bitmap, sel("pixelsWide")), 36);
        EXPECT_EQ(send<long>(bitmap, sel("pixelsHigh")), 36);
    }
    EXPECT_EQ(gnustep::status_items(), std::vector<id>{status_item()});
    EXPECT_EQ(gnustep::activation_policy(), -1) << "only the application sets it";
}

// Every item of every menu chosen through GNUstep's menu: each switch goes
// to the service, the panel's opener starts, and Quit ends the process.
TEST_F(OnGnustep, EveryMenuItemDoesItsCommand) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each switch answered with the state it asks for.
    FakeService service([](const std::string& line) {
        const std::string state = line.find("pause") != std::string::npos ? "paused"
                                  : line.find("off") != std::string::npos ? "off"
                                                                          : "on";
        return Reply::line(R"({"t":"state","linked":true,"state":")" + state + "\"}");
    });
    const ScopedSocket socket(service.path());
    // The panel's opener: a stand-in on PATH that notes its arguments.
    char folder[] = "/tmp/tonvira-gnustep-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string opened = std::string(folder) + "/opened";
    const std::string opener = std::string(folder) + "/xdg-open";
    std::ofstream(opener) << "#!/bin/sh\necho \"$@\" >>" << opened << "\n";
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (std::string(folder) + ":" + path).c_str(), 1);

    make_target();
    std::vector<std::string> sent;
    bool panel_opened = false;
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        show(state.snapshot);
        const model::Menu want = model::build(state.snapshot);
        for (std::size_t row = 0; row < want.rows.size(); ++row) {
            const auto* choice = std::get_if<model::Item>(&want.rows[row]);
            if (!choice || !choice->enabled) continue;
            SCOPED_TRACE(choice->title);
            switch (choice->command) {
                case Command::Pause:
                case Command::TurnOff:
                case Command::TurnOn: {
                    const SwitchState after =
                        choice->command == Command::Pause     ? SwitchState::Paused
                        : choice->command == Command::TurnOff ? SwitchState::Off
                                                              : SwitchState::On;
                    choose(static_cast<long>(row));
                    sent.push_back(request(request_of(choice->command)));
                    // The answer is stored before the state is shown again.
                    EXPECT_TRUE(eventually([&] {
                        return service.requests() == sent && shared_->snapshot().state == after;
                    })) << lines(service.requests());
                    show(state.snapshot);
                    break;
                }
                case Command::OpenPanel:
                    // A second click within a second is a repeat: one is enough.
                    if (panel_opened) break;
                    choose(static_cast<long>(row));
                    panel_opened = true;
                    EXPECT_TRUE(eventually([&] {
                        std::ifstream in(opened);
                        std::string line;
                        return std::getline(in, line) && line == TONVIRA_PANEL_ADDRESS;
                    }));
                    break;
                case Command::Quit:
                    EXPECT_EXIT(
                        {
                            choose(static_cast<long>(row));
                            std::_Exit(3);  // not reached when quitting works
                        },
                        testing::ExitedWithCode(0), "");
                    break;
            }
        }
    }
    EXPECT_TRUE(panel_opened);
    EXPECT_EQ(sent.size(), 7u) << "Pause and Turn off, Turn on and Turn off, Turn on, and "
                                  "Pause and Turn off while viewing";
    ::setenv("PATH", path.c_str(), 1);
    std::remove(opened.c_str());
    std::remove(opener.c_str());
    ::rmdir(folder);
}

// The viewing notice names the viewer and offers "Turn off"; that button,
// and only that, turns the service off, once per notice; the notice goes
// a while after the viewing ends.
TEST_F(OnGnustep, TheNoticesTurnOffTurnsTheServiceOffOnce) {
    FakeService service(Reply::line(R"({"t":"state","state":"off","linked":true})"));
    const ScopedSocket socket(service.path());
    id target = make_target();
    show(on);
    EXPECT_TRUE(gnustep::delivered().empty());
    show(viewing);
    ASSERT_EQ(gnustep::delivered().size(), 1u);
    id notice = gnustep::delivered()[0];
    EXPECT_EQ(objc::text(send(notice, sel("identifier"))), "viewing");
    EXPECT_EQ(objc::text(send(notice, sel("title"))), model::viewing_title);
    EXPECT_EQ(objc::text(send(notice, sel("informativeText"))),
              "Ann Example is viewing this screen");
    EXPECT_NE(send<BOOL>(notice, sel("hasActionButton")), NO);
    EXPECT_EQ(objc::text(send(notice, sel("actionButtonTitle"))), "Turn off");
    // The notice is shown even while the application is the one in front.
    EXPECT_NE((send<BOOL, id, id>(target, sel("userNotificationCenter:shouldPresentNotification:"),
                                  nil, notice)),
              NO);

    // A click on the notice itself, 1, is no "Turn off".
    gnustep::activate(notice, 1);
    gnustep::activate(notice, 2);
    const std::vector<std::string> turned_off{request(client::off_request)};
    ASSERT_TRUE(eventually([&] { return shared_->snapshot() == off; }));
    EXPECT_EQ(service.requests(), turned_off);
    // Chosen again, it sends nothing; the next request is the menu's.
    gnustep::activate(notice, 2);
    tick(target);
    ASSERT_EQ(objc::text(send(send<id, long>(menu(), sel("itemAtIndex:"), 2), sel("title"))),
              "Turn on");
    choose(2);
    // A request counts once its line is read, not when its connection is taken.
    EXPECT_TRUE(eventually([&] {
        const std::vector<std::string> requests = service.requests();
        return requests.size() >= 2 && !requests[1].empty();
    }));
    EXPECT_EQ(service.requests(), (std::vector<std::string>{request(client::off_request),
                                                            request(client::on_request)}));

    // The viewing is over: the notice goes after its short linger here.
    EXPECT_TRUE(eventually([&] {
        tick(target);
        return gnustep::delivered().empty();
    }));
}

// Many redraws through every state, the notice coming and going with them:
// GNUstep's count of live objects, class by class, ends where it began.
TEST_F(OnGnustep, FiveHundredRedrawsLeaveTheObjectCountsSteady) {
    make_target();
    // Once through every state first: what GNUstep makes once and keeps
    // (caches, the tool tips' window) is made then.
    for (int round = 0; round < 2; ++round) {
        for (const State& state : states) show(state.snapshot);
    }
    const auto before = gnustep::live_objects();
    for (int i = 0; i < 500; ++i) show(states[i % 5].snapshot);
    show(viewing);
    const auto after = gnustep::live_objects();
    EXPECT_EQ(gnustep::difference(before, after), "");
    EXPECT_EQ(gnustep::delivered().size(), 1u);
}

// The GUI self-check on GNUstep: the item made, read back and removed.
TEST_F(OnGnustep, GuiCheckPasses) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = gui_check();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(
        out, "gui-check ok: status item with a template picture and a menu of 3 rows, read back\n");
    EXPECT_EQ(gnustep::activation_policy(), 1);
}

}  // namespace
}  // namespace tonvira::appkit
