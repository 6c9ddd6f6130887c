// The front end against the Linux layer, with a desktop session injected.
#include "front/appkit.hpp"
#include "front/gui_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "core/icon.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "support/fake_service.hpp"
#include "support/words.hpp"

namespace tonvira::appkit {
namespace {

using model::Command;
using model::Reach;
using model::Snapshot;
using model::SwitchState;
using objc::cls;
using objc::Owned;
using objc::sel;
using objc::send;
using test::FakeService;
using test::Reply;
using namespace std::chrono_literals;

constexpr Snapshot on{Reach::Up, SwitchState::On, false, true};

// Waits up to five seconds for a condition that another thread makes true.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class FrontEnd : public testing::Test {
  protected:
    void SetUp() override {
        platform::set_desktop_session(true);
        baseline_ = platform::live_objects();
    }
    void TearDown() override {
        target_.reset();
        platform::set_desktop_session(false);
        EXPECT_EQ(platform::live_objects(), baseline_) << "objects left alive";
    }

    id make_target(const Snapshot& snapshot = model::not_answering) {
        shared_ = std::make_shared<shared::Shared>();
        shared_->set(snapshot);
        target_ = Target::make(shared_);
        return target_.get();
    }
    const Ui& ui() {
        const Target::Reading reading{Target::of(target_.get())};
        EXPECT_TRUE(reading);
        return *reading.operator->();
    }
    id status_item() { return ui().status_item.get(); }
    id menu() { return send(status_item(), sel("menu")); }
    id button() { return send(status_item(), sel("button")); }

    std::shared_ptr<shared::Shared> shared_;
    Owned target_;
    std::size_t baseline_ = 0;
};

struct ItemView {
    std::string title;
    bool separator;
    bool enabled;
    bool has_target;
    bool has_action;
    long tag;
};

ItemView view(id item, id target) {
    SEL action = send<SEL>(item, sel("action"));
    return ItemView{objc::text(send(item, sel("title"))),
                    send<BOOL>(item, sel("isSeparatorItem")) != NO,
                    send<BOOL>(item, sel("isEnabled")) != NO,
                    send(item, sel("target")) == target,
                    action != nullptr && sel_isEqual(action, sel("clicked:")),
                    send<long>(item, sel("tag"))};
}

TEST_F(FrontEnd, RedrawShowsTheMenuOfASwitchedOnService) {
    id target = make_target(on);
    redraw(target);
    EXPECT_EQ(ui().commands, (std::vector<Command>{Command::Pause, Command::TurnOff,
                                                   Command::OpenPanel, Command::Quit}));
    EXPECT_EQ(ui().drawn_generation, shared_->generation());

    const std::string quit = "Quit the menu icon (the connection stays as it is)";
    struct Want {
        std::string title;
        bool separator, enabled, has_target, has_action;
        long tag;
    };
    const std::vector<Want> want = {
        {"tonvira: On", false, false, false, false, 0},
        {"", true, false, false, false, 0},
        {"Pause", false, true, true, true, 0},
        {"Turn off", false, true, true, true, 1},
        {"", true, false, false, false, 0},
        {"Open tonvira panel", false, true, true, true, 2},
        {quit, false, true, true, true, 3},
    };
    ASSERT_EQ(send<long>(menu(), sel("numberOfItems")), 7);
    EXPECT_EQ(send<BOOL>(menu(), sel("autoenablesItems")), NO);
    for (std::size_t i = 0; i < want.size(); ++i) {
        id item = send<id, long>(menu(), sel("itemAtIndex:"), static_cast<long>(i));
        const ItemView seen = view(item, target);
        if (!want[i].separator) {
            EXPECT_EQ(seen.title, want[i].title) << i;
        }
        EXPECT_EQ(seen.separator, want[i].separator) << i;
        EXPECT_EQ(seen.enabled, want[i].enabled) << i;
        EXPECT_EQ(seen.has_target, want[i].has_target) << i;
        EXPECT_EQ(seen.has_action, want[i].has_action) << i;
        if (want[i].has_action) {
            EXPECT_EQ(seen.tag, want[i].tag) << i;
        } else {
            EXPECT_EQ(send<SEL>(item, sel("action")), nullptr) << i;
        }
        if (!want[i].has_target) {
            EXPECT_EQ(send(item, sel("target")), nullptr) << i;
        }
        EXPECT_EQ(objc::text(send(item, sel("keyEquivalent"))), "") << i;
    }

    EXPECT_EQ(objc::text(send(button(), sel("toolTip"))), "tonvira: On");
    id image = send(button(), sel("image"));
    ASSERT_NE(image, nullptr);
    EXPECT_NE(send<BOOL>(image, sel("isTemplate")), NO);
    const auto size = send<objc::Size>(image, sel("size"));
    EXPECT_EQ(size.width, 18);
    EXPECT_EQ(size.height, 18);
    EXPECT_EQ(platform::pixels(image).rgba, icon::draw(model::IconKind::On));
}

TEST_F(FrontEnd, InitialMenuAndARedrawThatReusesTheStatusItem) {
    id target = make_target();
    redraw(target);
    EXPECT_EQ(ui().commands, std::vector<Command>{Command::Quit});
    ASSERT_EQ(send<long>(menu(), sel("numberOfItems")), 3);
    const ItemView title = view(send<id, long>(menu(), sel("itemAtIndex:"), 0), target);
    EXPECT_EQ(title.title, "tonvira is not running");
    EXPECT_FALSE(title.enabled);
    const ItemView quit = view(send<id, long>(menu(), sel("itemAtIndex:"), 2), target);
    EXPECT_TRUE(quit.has_action && quit.has_target);
    EXPECT_EQ(quit.tag, 0);
    EXPECT_EQ(objc::text(send(button(), sel("toolTip"))), "tonvira is not running");
    EXPECT_EQ(platform::pixels(send(button(), sel("image"))).rgba,
              icon::draw(model::IconKind::Down));

    id first_item = status_item();
    id first_menu = menu();
    shared_->set(on);
    shared_->set(model::not_answering);
    redraw(target);
    EXPECT_EQ(status_item(), first_item);
    EXPECT_NE(menu(), first_menu);
    EXPECT_EQ(send<long>(menu(), sel("numberOfItems")), 3);
    EXPECT_EQ(ui().drawn_generation, 2u);
    EXPECT_EQ(platform::status_items(), std::vector<id>{first_item});
}

// VoiceOver reads the button's accessibility label: the state in the menu's
// first-row words, the same at every redraw as the menu that goes with it.
TEST_F(FrontEnd, TheButtonsAccessibilityLabelSaysTheStateAtEveryRedraw) {
    id target = make_target();
    const std::vector<std::pair<Snapshot, std::string>> states = {
        {on, "tonvira: On"},
        {{Reach::Up, SwitchState::On, true, true}, "Someone is viewing this screen"},
        {{Reach::Up, SwitchState::Paused, false, true}, "tonvira: Paused"},
        {{Reach::Up, SwitchState::Off, false, true}, "tonvira: Off"},
        {model::not_answering, "tonvira is not running"},
    };
    for (const auto& [snapshot, words] : states) {
        SCOPED_TRACE(words);
        shared_->set(snapshot);
        redraw(target);
        id first_row = send<id, long>(menu(), sel("itemAtIndex:"), 0);
        EXPECT_EQ(objc::text(send(first_row, sel("title"))), words);
        EXPECT_EQ(objc::text(send(button(), sel("accessibilityLabel"))), words);
    }
}

TEST_F(FrontEnd, TickRedrawsOnlyAfterAChange) {
    id target = make_target();
    tick(target);  // no ui yet
    ASSERT_EQ(platform::status_items().size(), 1u);
    id drawn = menu();
    tick(target);
    EXPECT_EQ(menu(), drawn);

    shared_->set(on);
    shared_->set({Reach::Up, SwitchState::Off, false, true});
    tick(target);
    EXPECT_NE(menu(), drawn);
    EXPECT_EQ(ui().drawn_generation, 2u);
    EXPECT_EQ(objc::text(send(button(), sel("toolTip"))), "tonvira: Off");
    drawn = menu();
    tick(target);
    EXPECT_EQ(menu(), drawn);
}

TEST_F(FrontEnd, ManyRedrawsLeaveNoObjectBehind) {
    id target = make_target();
    redraw(target);
    const std::size_t drawn = platform::live_objects();
    const Snapshot states[] = {
        on, {Reach::Up, SwitchState::Paused, true, true}, model::not_answering};
    for (int i = 0; i < 10000; ++i) {
        shared_->set(states[i % 3]);
        redraw(target);
    }
    shared_->set(model::not_answering);
    redraw(target);
    EXPECT_EQ(platform::live_objects(), drawn);
}

TEST_F(FrontEnd, GuiCheckFindsEveryProblemInOrder) {
    using Problems = std::vector<std::string>;
    const model::Menu expected = model::build(model::not_answering);
    const std::string want = R"(, want "tonvira is not running")";

    // A status item made by hand has neither button nor menu.
    const Owned bare = Owned::adopt(send(send(cls("NSStatusItem"), sel("alloc")), sel("init")));
    EXPECT_EQ(problems_of(bare.get(), expected),
              (Problems{"the status item has no button", "the status item has no menu"}));

    id target = make_target();
    redraw(target);
    EXPECT_EQ(problems_of(status_item(), expected), Problems{});

    // The same item, spoiled: no picture, another tool tip, a short menu.
    send<void, id>(button(), sel("setImage:"), nullptr);
    const Owned tip = objc::string("tab\there \"x\"");
    send<void, id>(button(), sel("setToolTip:"), tip.get());
    const Owned short_menu = Owned::adopt(send(cls("NSMenu"), sel("new")));
    const Owned row = new_item("tonvira: On\xE2\x80\xAE", nullptr);
    send<void, id>(short_menu.get(), sel("addItem:"), row.get());
    send<void, id>(status_item(), sel("setMenu:"), short_menu.get());
    EXPECT_EQ(
        problems_of(status_item(), expected),
        (Problems{"the status item has no picture", R"(tooltip "tab\there \"x\"")" + want,
                  "the menu has 1 rows, want 3", R"(first row "tonvira: On\u{202e}")" + want}));

    // A picture that is no template, no tool tip at all, an empty menu.
    redraw(target);
    send<void, BOOL>(send(button(), sel("image")), sel("setTemplate:"), NO);
    send<void, id>(button(), sel("setToolTip:"), nullptr);
    const Owned empty_menu = Owned::adopt(send(cls("NSMenu"), sel("new")));
    send<void, id>(status_item(), sel("setMenu:"), empty_menu.get());
    EXPECT_EQ(problems_of(status_item(), expected),
              (Problems{"the picture is not a template image", R"(tooltip "")" + want,
                        "the menu has 0 rows, want 3", R"(first row "")" + want}));
}

objc::Integer one_row(id, SEL) {
    return 1;
}

// A nil where the check needs an object ends the program, as everywhere else
// in the front end, rather than reading as an empty title.
TEST_F(FrontEnd, GuiCheckStopsAtANilRow) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const model::Menu expected = model::build(model::not_answering);
    id target = make_target();
    redraw(target);
    const auto check_with = [&](id menu) {
        send<void, id>(status_item(), sel("setMenu:"), menu);
        problems_of(status_item(), expected);
    };
    // An item made without a title has none.
    const Owned untitled = Owned::adopt(send(send(cls("NSMenuItem"), sel("alloc")), sel("init")));
    const Owned untitled_menu = Owned::adopt(send(cls("NSMenu"), sel("new")));
    send<void, id>(untitled_menu.get(), sel("addItem:"), untitled.get());
    EXPECT_DEATH(check_with(untitled_menu.get()), "tonvira-menu: title gave nil");

    // A menu that counts a row it cannot give.
    Class counting = objc_lookUpClass("TonviraCountingMenu");
    if (!counting) {
        counting = objc_allocateClassPair(reinterpret_cast<Class>(cls("NSMenu")),
                                          "TonviraCountingMenu", 0);
        class_addMethod(counting, sel("numberOfItems"), objc::imp(one_row), "q@:");
        objc_registerClassPair(counting);
    }
    const Owned counting_menu = Owned::adopt(send(reinterpret_cast<id>(counting), sel("new")));
    EXPECT_DEATH(check_with(counting_menu.get()), "tonvira-menu: itemAtIndex: gave nil");
}

// Points the program at a service for the rest of the test.
class ScopedSocket {
  public:
    explicit ScopedSocket(const std::string& path) {
        ::setenv("TONVIRA_MENU_SOCKET", path.c_str(), 1);
    }
    ~ScopedSocket() { ::unsetenv("TONVIRA_MENU_SOCKET"); }
};

TEST_F(FrontEnd, ClicksWithoutACommandDoNothing) {
    FakeService service(Reply::line(R"({"t":"state","state":"off","linked":true})"));
    const ScopedSocket socket(service.path());
    id target = make_target(on);
    for (long tag : {-1L, 4L, 100L}) {
        const Owned item = new_item("x", sel("clicked:"));
        send<void, long>(item.get(), sel("setTag:"), tag);
        clicked(target, item.get());
    }
    redraw(target);
    // Tags that are commands of the menu on screen, but from items that are
    // not in it: one never shown, and one of a menu that was replaced.
    for (long tag : {-1L, 0L, 1L, 4L}) {
        const Owned item = new_item("x", sel("clicked:"));
        send<void, long>(item.get(), sel("setTag:"), tag);
        clicked(target, item.get());
    }
    const Owned replaced = Owned::retain(send<id, long>(menu(), sel("itemAtIndex:"), 3));
    redraw(target);
    clicked(target, replaced.get());
    clicked(target, nullptr);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(service.connections(), 0u);
    EXPECT_EQ(shared_->generation(), 1u);
}

TEST_F(FrontEnd, ASwitchAnsweredWithAStateTakesOneRequest) {
    FakeService service(Reply::line(R"({"t":"state","state":"off","linked":true})"));
    const ScopedSocket socket(service.path());
    id target = make_target(on);
    redraw(target);
    // "Turn off" is the item with tag 1.
    platform::click(send<id, long>(menu(), sel("itemAtIndex:"), 3));
    ASSERT_TRUE(eventually([&] { return shared_->generation() == 2; }));
    EXPECT_EQ(service.requests(), std::vector<std::string>{R"({"t":"switch","action":"off"})"
                                                           "\n"});
    tick(target);
    EXPECT_EQ(objc::text(send(button(), sel("toolTip"))), "tonvira: Off");
}

TEST_F(FrontEnd, AFailedSwitchAsksForTheStateAgain) {
    FakeService service(Reply::line(R"({"t":"refused","reason":"busy"})"));
    const ScopedSocket socket(service.path());
    id target = make_target(on);
    redraw(target);
    platform::click(send<id, long>(menu(), sel("itemAtIndex:"), 2));  // Pause
    ASSERT_TRUE(eventually([&] { return shared_->generation() == 2; }));
    EXPECT_EQ(service.requests(), (std::vector<std::string>{R"({"t":"switch","action":"pause"})"
                                                            "\n",
                                                            R"({"t":"state"})"
                                                            "\n"}));
    tick(target);
    EXPECT_EQ(objc::text(send(button(), sel("toolTip"))), "tonvira is not running");
}

// While one switch is under way, later clicks wait as one pending switch,
// the newest replacing the others, and go out when the first is done.
TEST_F(FrontEnd, ClicksDuringASwitchWaitAsOnePendingSwitch) {
    std::atomic<int> answered{0};
    FakeService service([&](const std::string& request) {
        const bool off = request.find("\"off\"") != std::string::npos;
        Reply reply = Reply::line(std::string(R"({"t":"state","linked":true,"state":")") +
                                  (off ? "off" : "paused") + "\"}");
        if (answered++ == 0) reply.delay = 600ms;
        return reply;
    });
    const ScopedSocket socket(service.path());
    id target = make_target(on);
    redraw(target);
    run(target, Command::Pause);
    ASSERT_TRUE(eventually([&] { return service.connections() == 1; }));
    for (Command command : {Command::TurnOn, Command::Pause, Command::TurnOn, Command::TurnOff}) {
        run(target, command);
    }
    ASSERT_TRUE(eventually([&] { return answered == 2 && shared_->generation() == 3; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(service.requests(), (std::vector<std::string>{R"({"t":"switch","action":"pause"})"
                                                            "\n",
                                                            R"({"t":"switch","action":"off"})"
                                                            "\n"}));
    EXPECT_EQ(shared_->snapshot(), (Snapshot{Reach::Up, SwitchState::Off, false, true}));
}

TEST_F(FrontEnd, ASwitchWithoutAServiceShowsItNotRunning) {
    const ScopedSocket socket("/nonexistent/screen.sock");
    id target = make_target({Reach::Up, SwitchState::Paused, false, true});
    redraw(target);
    run(target, Command::TurnOn);
    ASSERT_TRUE(eventually([&] { return shared_->generation() == 2; }));
    EXPECT_EQ(shared_->snapshot(), model::not_answering);
}

// A service that takes its time over the state, answering with the state it
// was in when it read the request, but switches at once; the menu shows On,
// and Pause is clicked just after a poll was read. Its answer, On, comes
// after the switch's and must not bring the old state back.
[[noreturn]] void click_after_a_poll(std::chrono::milliseconds delay) {
    const auto fail = [](const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::_Exit(1);
    };
    std::mutex lock;
    std::string state = "on";
    std::atomic<int> polls{0};
    FakeService service([&](const std::string& request) {
        const std::lock_guard guard(lock);
        const bool poll = request.find("switch") == std::string::npos;
        if (!poll) state = "paused";
        Reply reply = Reply::line(R"({"t":"state","linked":true,"state":")" + state + "\"}");
        if (poll) {
            reply.delay = delay;
            ++polls;
        }
        return reply;
    });
    ::setenv("TONVIRA_MENU_SOCKET", service.path().c_str(), 1);
    platform::set_desktop_session(true);
    auto shared = std::make_shared<shared::Shared>();
    shared->set(on);
    const Owned target = Target::make(shared);
    redraw(target.get());
    const auto shown = [&] {
        tick(target.get());
        const Target::Reading ui{Target::of(target.get())};
        return objc::text(send(send(ui->status_item.get(), sel("button")), sel("toolTip")));
    };
    start_polling(shared);
    if (!eventually([&] { return polls == 1; })) fail("no poll");
    run(target.get(), Command::Pause);
    bool paused = false;
    for (const auto end = std::chrono::steady_clock::now() + delay + 1s;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms)) {
        const std::string tip = shown();
        if (tip == "tonvira: Paused") {
            paused = true;
        } else if (paused) {
            fail("after \"tonvira: Paused\" the menu showed \"" + tip + "\"");
        }
    }
    std::_Exit(paused ? 0 : 1);
}

TEST(Polling, AnOlderAnswerNeverUndoesAClick) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto delay : {0ms, 300ms, 1400ms}) {
        EXPECT_EXIT(click_after_a_poll(delay), testing::ExitedWithCode(0), "") << delay.count();
    }
}

// While someone views the screen, and only then, each pass also asks who:
// the names reach the cell with the state that shows them, and a failed info
// request keeps the names known.
TEST(Polling, AsksWhoIsViewingOnlyWhileViewingAndKeepsTheNamesOnAFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<int> infos{0};
            std::atomic<bool> viewing{false};
            FakeService service([&](const std::string& request) {
                if (request.find("info") != std::string::npos) {
                    if (++infos > 1) return Reply::close();
                    return Reply::line(
                        R"({"t":"info","state":"on","linked":true,"link":"connected",)"
                        R"("sessions":[{"id":"a","viewer":"Ann"}]})");
                }
                return Reply::line(
                    viewing ? R"({"t":"state","state":"on","viewing":true,"linked":true})"
                            : R"({"t":"state","state":"on","linked":true})");
            });
            ::setenv("TONVIRA_MENU_SOCKET", service.path().c_str(), 1);
            auto cell = std::make_shared<shared::Shared>();
            start_polling(cell);
            const std::vector<std::string> ann{"Ann"};
            bool ok = eventually([&] { return service.connections() >= 1; });
            std::this_thread::sleep_for(100ms);
            ok = ok && infos == 0 && cell->viewers().empty();
            viewing = true;
            ok = ok && eventually([&] { return cell->snapshot().viewing; }) &&
                 cell->viewers() == ann;
            ok = ok && eventually([&] { return infos >= 2; });
            std::this_thread::sleep_for(100ms);
            std::_Exit(ok && cell->viewers() == ann ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(FrontEnd, QuitEndsTheProcessAtOnceEvenMidRequest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakeService service(Reply::silence());
            ::setenv("TONVIRA_MENU_SOCKET", service.path().c_str(), 1);
            id target = make_target(on);
            redraw(target);
            run(target, Command::Pause);
            eventually([&] { return service.connections() == 1; });
            platform::click(send<id, long>(menu(), sel("itemAtIndex:"), 6));
            std::_Exit(3);  // not reached when quitting works
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tonvira::appkit
