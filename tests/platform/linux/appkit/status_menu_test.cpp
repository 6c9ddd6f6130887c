// The status item's menu in a tray over a private session bus: queries on
// its items, clicks, a menu that holds still while a host has it open, and the
// attention and the desktop notification that its title brings when someone
// views the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "front/appkit.hpp"
#include "front/notice.hpp"
#include "front/objc.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "platform/linux/tray/item.hpp"
#include "platform/linux/tray/sd.hpp"
#include "support/fake_service.hpp"
#include "support/tray_bus.hpp"

namespace tonvira::platform {
namespace {

using namespace bus_test;
using objc::cls;
using objc::Owned;
using objc::sel;
using objc::send;

TEST_F(Tray, AnswersQueriesOnSingleItemsOfTheMenu) {
    const Owned target = Owned::adopt(send(reinterpret_cast<id>(probe_class()), sel("new")));
    const Owned titled = probe_item(target.get(), "snake_case_", "choose:", true);
    id separator = send(cls("NSMenuItem"), sel("separatorItem"));
    // In a menu that enables its items itself, only an item whose target
    // answers its action is enabled.
    const Owned dead = probe_item(target.get(), "Dead", "missing:", true);
    const Owned live = probe_item(target.get(), "Live", "choose:", false);
    const Owned manual = menu_of({titled.get(), separator});
    const Owned automatic = menu_of({dead.get(), live.get()}, true);
    Owned item = new_status_item();
    const std::string name = registered();

    // No menu yet: the root alone.
    EXPECT_EQ(layout(name), "1, (0, {\"children-display\": \"submenu\"}, [])");
    send<void, id>(item.get(), sel("setMenu:"), manual.get());
    const std::string shown = layout(name);
    const int first = std::stoi(shown.substr(shown.find("[(") + 2));

    const auto prop = [&](std::int32_t node, const char* property) {
        return host_->answer(name.c_str(), menu_path, menu_interface, "GetProperty", "is", node,
                             property);
    };
    const auto group = [&](std::vector<std::int32_t> ids, const char* only) {
        sd::Message call =
            host_->method(name.c_str(), menu_path, menu_interface, "GetGroupProperties");
        sd_bus_message_append_array(call.get(), 'i', ids.data(), ids.size() * 4);
        if (only) {
            sd_bus_message_append(call.get(), "as", 1, only);
        } else {
            sd_bus_message_append(call.get(), "as", 0);
        }
        const sd::Message reply = host_->await(call);
        return show_all(reply.get());
    };
    const std::string bad = "org.freedesktop.DBus.Error.InvalidArgs";
    const std::string a = std::to_string(first);
    const std::string b = std::to_string(first + 1);
    // Lists leave out what has the protocol's default value; a property
    // asked for by name is given whatever its value.
    const std::string labelled = "{\"label\": \"snake__case__\"}";

    EXPECT_EQ(prop(first, "label"), "\"snake__case__\"");
    EXPECT_EQ(prop(first + 1, "type"), "\"separator\"");
    EXPECT_EQ(prop(first, "enabled"), "true");
    EXPECT_EQ(prop(first + 1, "visible"), "true");
    EXPECT_EQ(prop(0, "children-display"), "\"submenu\"");
    EXPECT_EQ(prop(first + 1, "label"), bad);
    EXPECT_EQ(prop(first + 2, "label"), bad);

    EXPECT_EQ(layout(name, 0, 0), "2, (0, {\"children-display\": \"submenu\"}, [])");
    EXPECT_EQ(layout(name, first), "2, (" + a + ", " + labelled + ", [])");
    EXPECT_EQ(host_->answer(name.c_str(), menu_path, menu_interface, "GetLayout", "iias", 0, 1, 1,
                            "label"),
              "2, (0, {}, [(" + a + ", {\"label\": \"snake__case__\"}, []), (" + b + ", {}, [])])");
    EXPECT_EQ(layout(name, first + 7), bad);

    EXPECT_EQ(group({first, 99}, nullptr), "[(" + a + ", " + labelled + ")]");
    EXPECT_EQ(group({}, "type"),
              "[(0, {}), (" + a + ", {}), (" + b + ", {\"type\": \"separator\"})]");

    EXPECT_EQ(host_->answer(name.c_str(), menu_path, menu_interface, "AboutToShow", "i", 0),
              "false");
    EXPECT_EQ(host_->answer(name.c_str(), menu_path, menu_interface, "AboutToShow", "i", 99), bad);
    EXPECT_EQ(host_->answer(name.c_str(), menu_path, menu_interface, "AboutToShowGroup", "ai", 3, 0,
                            first, 99),
              "[], [99]");

    // AboutToShow opened the menu; once it closes, a new menu is shown.
    EXPECT_EQ(event(name, 0, "closed"), "");
    send<void, id>(item.get(), sel("setMenu:"), automatic.get());
    const int next = first + 2;
    EXPECT_EQ(group({next, next + 1}, "enabled"), "[(" + std::to_string(next) +
                                                      ", {\"enabled\": false}), (" +
                                                      std::to_string(next + 1) + ", {})]");

    // The item's own methods do nothing, but for Activate, which says that
    // the item is a menu alone: hosts that fall back to the menu then open it.
    EXPECT_EQ(host_->answer(name.c_str(), item_path, item_interface, "Activate", "ii", 10, 20),
              "org.freedesktop.DBus.Error.NotSupported");
    for (const char* method : {"SecondaryActivate", "ContextMenu"}) {
        EXPECT_EQ(host_->answer(name.c_str(), item_path, item_interface, method, "ii", 10, 20), "")
            << method;
    }
    EXPECT_EQ(host_->answer(name.c_str(), item_path, item_interface, "Scroll", "is", 1, "vertical"),
              "");
}

TEST_F(Tray, ClicksReachTheTargetOnlyForLiveItemsOfTheCurrentMenu) {
    const Owned target = Owned::adopt(send(reinterpret_cast<id>(probe_class()), sel("new")));
    const Owned first = probe_item(target.get(), "First", "choose:", true);
    const Owned disabled = probe_item(target.get(), "Disabled", "choose:", false);
    id separator = send(cls("NSMenuItem"), sel("separatorItem"));
    const Owned last = probe_item(target.get(), "Last", "choose:", true);
    const Owned menu = menu_of({first.get(), disabled.get(), separator, last.get()});
    Owned item = new_status_item();
    send<void, id>(item.get(), sel("setMenu:"), menu.get());
    const std::string name = registered();
    const std::string got = layout(name);
    const int first_id = std::stoi(got.substr(got.find("[(") + 2));

    // Only a click on an enabled item counts; unknown ids are no error.
    for (const auto& [node, kind] :
         std::vector<std::pair<int, const char*>>{{first_id, "hovered"},
                                                  {first_id + 1, "clicked"},
                                                  {first_id + 2, "clicked"},
                                                  {first_id + 50, "clicked"},
                                                  {0, "clicked"},
                                                  {first_id, "clicked"}}) {
        EXPECT_EQ(event(name, node, kind), "") << node << kind;
    }
    ASSERT_TRUE(eventually([] { return !chosen.empty(); }));
    run_for(20ms);
    EXPECT_EQ(chosen, std::vector<::id>{first.get()});

    // A group answers the ids it does not know, and fails when it knows none.
    const auto group = [&](std::vector<int> nodes) {
        sd::Message call = host_->method(name.c_str(), menu_path, menu_interface, "EventGroup");
        sd_bus_message_open_container(call.get(), 'a', "(isvu)");
        for (int node : nodes)
            sd_bus_message_append(call.get(), "(isvu)", node, "clicked", "s", "", 0u);
        sd_bus_message_close_container(call.get());
        const sd::Message reply = host_->await(call);
        const sd_bus_error* error = sd_bus_message_get_error(reply.get());
        return error ? std::string(error->name) : show_all(reply.get());
    };
    chosen.clear();
    EXPECT_EQ(group({first_id + 40, first_id + 3}), "[" + std::to_string(first_id + 40) + "]");
    EXPECT_EQ(group({first_id + 41}), "org.freedesktop.DBus.Error.InvalidArgs");
    ASSERT_TRUE(eventually([] { return !chosen.empty(); }));
    EXPECT_EQ(chosen, std::vector<::id>{last.get()});

    // After a new menu, a late click on an id of the old one lands nowhere.
    const Owned other = probe_item(target.get(), "Other", "choose:", true);
    const Owned replacement = menu_of({other.get()});
    send<void, id>(item.get(), sel("setMenu:"), replacement.get());
    chosen.clear();
    EXPECT_EQ(event(name, first_id), "");
    EXPECT_EQ(event(name, first_id + 3), "");
    run_for(50ms);
    EXPECT_TRUE(chosen.empty());
    const std::string fresh = layout(name);
    EXPECT_EQ(event(name, std::stoi(fresh.substr(fresh.find("[(") + 2))), "");
    ASSERT_TRUE(eventually([] { return !chosen.empty(); }));
    EXPECT_EQ(chosen, std::vector<::id>{other.get()});
}

TEST_F(Tray, AClickInTheTraySwitchesTheService) {
    test::FakeService service(test::Reply::line(R"({"t":"state","state":"off","linked":true})"));
    const ScopedEnv socket("TONVIRA_MENU_SOCKET", service.path());
    auto shared = std::make_shared<shared::Shared>();
    shared->set({model::Reach::Up, model::SwitchState::On, false, true});
    const Owned target = appkit::Target::make(shared);
    appkit::redraw(target.get());
    const std::string name = registered();
    const std::string got = layout(name);
    const auto at = got.find("\"Turn off\"");
    ASSERT_NE(at, std::string::npos) << got;
    const int turn_off = std::stoi(got.substr(got.rfind('(', at) + 1));

    EXPECT_EQ(event(name, turn_off), "");
    ASSERT_TRUE(eventually([&] { return shared->generation() == 2; }));
    EXPECT_EQ(service.requests(), std::vector<std::string>{R"({"t":"switch","action":"off"})"
                                                           "\n"});
}

TEST_F(Tray, ARedrawWithAnotherSnapshotTellsTheHost) {
    auto shared = std::make_shared<shared::Shared>();
    const Owned target = appkit::Target::make(shared);
    appkit::redraw(target.get());
    const std::string name = registered();
    const std::string before = layout(name);
    host_->listen(item_path, item_interface);
    host_->listen(menu_path, menu_interface);

    shared->set({model::Reach::Up, model::SwitchState::Paused, false, true});
    appkit::redraw(target.get());
    ASSERT_TRUE(eventually([&] { return host_->signals.size() >= 3; }));
    run_for(20ms);
    EXPECT_EQ(host_->signals,
              (std::vector<std::string>{"NewIcon()", "NewToolTip()", "LayoutUpdated(3, 0)"}));
    EXPECT_EQ(item_property(name, "ToolTip"), "(\"\", [], \"tonvira: Paused\", \"\")");
    const std::string after = layout(name);
    EXPECT_EQ(before.substr(0, 3), "2, ");
    EXPECT_EQ(after.substr(0, 3), "3, ");
    EXPECT_NE(after.find("\"label\": \"tonvira: Paused\""), std::string::npos) << after;

    // A picture or tool tip that stays as it was is not told of again: the
    // host would fetch the whole item for nothing.
    struct Step {
        model::Snapshot snapshot;
        std::vector<std::string> told;
    };
    const std::vector<Step> steps = {
        {{model::Reach::Down, model::SwitchState::On, false, false},
         {"NewIcon()", "NewToolTip()", "LayoutUpdated(4, 0)"}},
        {{model::Reach::TryAgain, model::SwitchState::On, false, false}, {"LayoutUpdated(5, 0)"}},
        {{model::Reach::Up, model::SwitchState::On, false, false},
         {"NewToolTip()", "LayoutUpdated(6, 0)"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(model::to_string(step.snapshot));
        host_->signals.clear();
        shared->set(step.snapshot);
        appkit::redraw(target.get());
        ASSERT_TRUE(eventually([&] { return host_->signals.size() >= step.told.size(); }));
        run_for(20ms);
        EXPECT_EQ(host_->signals, step.told);
    }
}

// The menu of a status item whose first id is read from its layout.
int first_id_in(const std::string& layout) {
    return std::stoi(layout.substr(layout.find("[(") + 2));
}

TEST_F(Tray, AnOpenMenuStaysUntilTheHostClosesIt) {
    const Owned target = Owned::adopt(send(reinterpret_cast<id>(probe_class()), sel("new")));
    const Owned pause = probe_item(target.get(), "Pause", "choose:", true);
    const Owned turn_off = probe_item(target.get(), "Turn off", "choose:", true);
    const Owned turn_on = probe_item(target.get(), "Turn on", "choose:", true);
    const Owned turn_off_again = probe_item(target.get(), "Turn off", "choose:", true);
    const Owned on = menu_of({pause.get(), turn_off.get()});
    const Owned paused = menu_of({turn_on.get(), turn_off_again.get()});
    const auto labels = [](const std::string& got) {
        std::string out;
        const std::regex label("\"label\": \"([^\"]*)\"");
        for (auto it = std::sregex_iterator(got.begin(), got.end(), label);
             it != std::sregex_iterator(); ++it) {
            if (!out.empty()) out += '|';
            out += (*it)[1].str();
        }
        return out;
    };

    // Each way a host opens the menu, and each way the menu counts as closed.
    struct Case {
        const char* opens;
        const char* closes;
    };
    for (const Case& each : {Case{"AboutToShow", "closed"}, Case{"opened", "closed"},
                             Case{"AboutToShowGroup", "clicked"}, Case{"opened", "host leaves"},
                             Case{"opened", "watcher changes"}}) {
        SCOPED_TRACE(std::string(each.opens) + " then " + each.closes);
        std::optional<Peer> host(std::in_place, loop());
        Owned item = new_status_item();
        send<void, id>(item.get(), sel("setMenu:"), on.get());
        const std::string name = registered();
        const auto host_layout = [&] {
            return host->answer(name.c_str(), menu_path, menu_interface, "GetLayout", "iias", 0, -1,
                                0);
        };
        const std::string before = host_layout();
        const int first = first_id_in(before);
        const std::string_view opens = each.opens;
        if (opens == "AboutToShow") {
            EXPECT_EQ(host->answer(name.c_str(), menu_path, menu_interface, "AboutToShow", "i", 0),
                      "false");
        } else if (opens == "AboutToShowGroup") {
            EXPECT_EQ(host->answer(name.c_str(), menu_path, menu_interface, "AboutToShowGroup",
                                   "ai", 1, 0),
                      "[], []");
        } else {
            EXPECT_EQ(host->answer(name.c_str(), menu_path, menu_interface, "Event", "isvu", 0,
                                   "opened", "s", "", 0u),
                      "");
        }
        host->listen(menu_path, menu_interface);
        host->listen(item_path, item_interface);

        // The state changes under the open menu: the picture follows, the menu does not.
        send<void, id>(item.get(), sel("setMenu:"), paused.get());
        send<void, id>(send(item.get(), sel("button")), sel("setToolTip:"),
                       objc::string("tonvira: Paused").get());
        ASSERT_TRUE(eventually([&] { return !host->signals.empty(); }));
        run_for(20ms);
        EXPECT_EQ(host->signals, std::vector<std::string>{"NewToolTip()"});
        EXPECT_EQ(host_layout(), before);
        EXPECT_EQ(labels(before), "Pause|Turn off");

        const std::string_view closes = each.closes;
        chosen.clear();
        if (closes == "closed") {
            EXPECT_EQ(host->answer(name.c_str(), menu_path, menu_interface, "Event", "isvu", 0,
                                   "closed", "s", "", 0u),
                      "");
        } else if (closes == "clicked") {
            // "Turn off" of the open menu is the new menu's "Turn off"; the
            // target knows only the new menu's items.
            EXPECT_EQ(host->answer(name.c_str(), menu_path, menu_interface, "Event", "isvu",
                                   first + 1, "clicked", "s", "", 0u),
                      "");
            ASSERT_TRUE(eventually([] { return !chosen.empty(); }));
            EXPECT_EQ(chosen, std::vector<::id>{turn_off_again.get()});
        } else if (closes == "host leaves") {
            host.reset();
            ASSERT_TRUE(eventually([&] { return labels(layout(name)) == "Turn on|Turn off"; }));
        } else {
            watcher_.reset();
            host_.emplace(loop());
            watcher_.emplace(*host_);
        }
        if (closes != "host leaves") {
            ASSERT_TRUE(eventually([&] { return host->signals.size() >= 2; }));
            EXPECT_EQ(host->signals[1],
                      "LayoutUpdated(" + std::to_string(std::stoi(before) + 1) + ", 0)");
        }
        const std::string after = layout(name);
        EXPECT_EQ(labels(after), "Turn on|Turn off");
        EXPECT_EQ(first_id_in(after), first + 2) << "ids are never given again";
        item.reset();
        watcher_->forget();
    }
}

TEST_F(Tray, AClickOnAnItemTheNewMenuLacksDoesNothing) {
    const Owned target = Owned::adopt(send(reinterpret_cast<id>(probe_class()), sel("new")));
    const Owned pause = probe_item(target.get(), "Pause", "choose:", true);
    const Owned turn_on = probe_item(target.get(), "Turn on", "choose:", true);
    const Owned on = menu_of({pause.get()});
    const Owned off = menu_of({turn_on.get()});
    Owned item = new_status_item();
    send<void, id>(item.get(), sel("setMenu:"), on.get());
    const std::string name = registered();
    const int first = first_id_in(layout(name));
    EXPECT_EQ(event(name, 0, "opened"), "");
    send<void, id>(item.get(), sel("setMenu:"), off.get());
    // A newer menu waits: asked again before showing, the host is told to fetch it.
    EXPECT_EQ(event(name, first, "clicked"), "");
    run_for(50ms);
    EXPECT_TRUE(chosen.empty());
    EXPECT_NE(layout(name).find("Turn on"), std::string::npos);

    EXPECT_EQ(event(name, 0, "opened"), "");
    send<void, id>(item.get(), sel("setMenu:"), on.get());
    EXPECT_EQ(host_->answer(name.c_str(), menu_path, menu_interface, "AboutToShow", "i", 0),
              "true");
    EXPECT_NE(layout(name).find("Pause"), std::string::npos);
    EXPECT_EQ(event(name, 0, "closed"), "");
}

// The front end's notice, through the layer's notification centre, on a
// notification service of the test's own: it names the viewers, follows a
// second one in place, stays while the viewing flickers, goes once it has
// ended, and its action turns the service off as the menu does.
TEST_F(Tray, TheViewingNoticeNamesTheViewersStaysAndTurnsTheServiceOff) {
    test::FakeService service(test::Reply::line(R"({"t":"state","state":"off"})"));
    const ScopedEnv socket("TONVIRA_MENU_SOCKET", service.path());
    const model::Snapshot on{model::Reach::Up, model::SwitchState::On, false, true};
    const model::Snapshot viewing{model::Reach::Up, model::SwitchState::On, true, true};
    const std::string ann = "Ann Example";
    const std::string bob = "Bob Builder";
    const auto notify = [](std::uint32_t replaces, const std::string& body) {
        return "Notify " + std::to_string(replaces) + " Someone is viewing this screen / " + body +
               " [\"act\", \"Turn off\"] urgency=2 expiry=0";
    };
    Peer desktop(loop());
    FakeNotifications notifications(desktop, {"actions", "body"});
    // The calls of one step: however slow the machine, the expected number of
    // them, and whatever else came within a moment of the last.
    const auto calls = [&](std::size_t expected = 0) {
        eventually([&] { return notifications.calls.size() >= expected; });
        run_for(60ms);
        return std::exchange(notifications.calls, {});
    };
    using Calls = std::vector<std::string>;

    const ScopedEnv xfce("XDG_CURRENT_DESKTOP", "XFCE");
    // The icons installed: the build tree's theme, named as a data directory.
    const ScopedEnv dirs("XDG_DATA_DIRS",
                         std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
    auto shared = std::make_shared<shared::Shared>();
    const Owned target = appkit::Target::make(shared);
    appkit::Target::of(target.get()).notice_rule = notice::Rule(300ms);
    shared->set(on);
    appkit::redraw(target.get());
    const std::string name = registered();
    EXPECT_EQ(calls(), Calls{});

    shared->set_viewers({ann});
    shared->set(viewing);
    appkit::tick(target.get());
    EXPECT_EQ(calls(1), Calls{notify(0, "Ann Example is viewing this screen")});
    EXPECT_EQ(item_property(name, "Status"), "\"NeedsAttention\"");
    // The picture that asks for attention is the viewing one, by name for
    // both.
    EXPECT_EQ(item_property(name, "IconName"), "\"tonvira-menu-viewing-symbolic\"");
    EXPECT_EQ(item_property(name, "AttentionIconName"), "\"tonvira-menu-viewing-symbolic\"");
    EXPECT_EQ(item_property(name, "AttentionIconPixmap"), "[]");
    shared->set_viewers({ann, bob});
    appkit::tick(target.get());
    EXPECT_EQ(calls(1), Calls{notify(1, "Ann Example and Bob Builder are viewing this screen")});

    // Viewing that stops and comes back within the linger keeps the notice.
    shared->set(on);
    appkit::tick(target.get());
    shared->set(viewing);
    appkit::tick(target.get());
    EXPECT_EQ(calls(), Calls{});
    EXPECT_EQ(item_property(name, "Status"), "\"NeedsAttention\"");

    // The person chooses the notice's action.
    notifications.emit("ActionInvoked", 1, tray::Notices::action_key);
    // A connection is counted when it comes, its request once it is read.
    ASSERT_TRUE(eventually([&] {
        const Calls requests = service.requests();
        return !requests.empty() && !requests.front().empty();
    }));
    EXPECT_EQ(service.requests(), Calls{R"({"t":"switch","action":"off"})"
                                        "\n"});
    // A service that says so again and again gets no second switch from the
    // same notice.
    for (int flood = 0; flood < 500; ++flood)
        notifications.emit("ActionInvoked", 1, tray::Notices::action_key);
    run_for(300ms);
    EXPECT_EQ(service.requests().size(), 1u);

    // Ended for longer than the linger: the notice goes.
    shared->set(on);
    appkit::tick(target.get());
    EXPECT_EQ(calls(), Calls{});
    std::this_thread::sleep_for(350ms);
    appkit::tick(target.get());
    EXPECT_EQ(calls(1), Calls{"Close 1"});
    EXPECT_EQ(item_property(name, "Status"), "\"Active\"");

    const objc::AutoreleasePool pool;
    send<void, id>(send(cls("NSStatusBar"), sel("systemStatusBar")), sel("removeStatusItem:"),
                   status_items().front());
}

// A click on "Open tonvira panel" whose opener fails is answered by a
// passing notice of its own, beside the viewing notice, which stays as it
// is; each failing click shows it afresh.
TEST_F(Tray, AFailedOpeningOfThePanelIsANoticeBesideTheViewingOne) {
    char directory[] = "/tmp/tonvira-xdg-open-XXXXXX";
    ASSERT_TRUE(::mkdtemp(directory));
    const std::string opener = std::string(directory) + "/xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nexit 3\n";
    ::chmod(opener.c_str(), 0755);
    const ScopedEnv path("PATH", std::string(directory) + ":" + std::getenv("PATH"));
    Peer desktop(loop());
    FakeNotifications notifications(desktop, {"actions", "body"});
    using Calls = std::vector<std::string>;
    const std::string failed =
        "Notify 0 The web panel could not be opened / xdg-open ended with status 3 [] urgency=1 "
        "expiry=-1";

    auto shared = std::make_shared<shared::Shared>();
    const Owned target = appkit::Target::make(shared);
    shared->set_viewers({"Ann Example"});
    shared->set(model::Snapshot{model::Reach::Up, model::SwitchState::On, true, true});
    appkit::redraw(target.get());
    const std::string name = registered();
    ASSERT_TRUE(eventually([&] { return notifications.calls.size() == 1; }));
    // The failure reaches the screen at a tick, as every other thread's word does.
    const auto clicked = [&](std::size_t calls) {
        appkit::run(target.get(), model::Command::OpenPanel);
        return eventually([&] {
            appkit::tick(target.get());
            return notifications.calls.size() >= calls;
        });
    };
    ASSERT_TRUE(clicked(2));
    run_for(300ms);
    EXPECT_EQ(notifications.calls,
              (Calls{"Notify 0 Someone is viewing this screen / Ann Example is viewing this "
                     "screen [\"act\", \"Turn off\"] urgency=2 expiry=0",
                     failed}));
    EXPECT_EQ(notifications.on_screen.size(), 2u);
    EXPECT_EQ(item_property(name, "Status"), "\"NeedsAttention\"");
    for (const test::NotifyCall& asked : notifications.notified) {
        EXPECT_EQ(asked.icon, "tonvira-menu");
        EXPECT_EQ(asked.desktop_entry, "tonvira-menu");
    }

    // A second failing click, past the repeat's gap: the notice anew, in
    // place of the first, and the viewing notice untouched.
    std::this_thread::sleep_for(1100ms);
    notifications.calls.clear();
    ASSERT_TRUE(clicked(2));
    run_for(300ms);
    EXPECT_EQ(notifications.calls, (Calls{"Close 2", failed}));
    EXPECT_EQ(notifications.on_screen.size(), 2u);
    EXPECT_EQ(notifications.on_screen.count(1), 1u);

    // The passing notice stays among those delivered until it is taken back.
    send<void>(send(cls("NSUserNotificationCenter"), sel("defaultUserNotificationCenter")),
               sel("removeAllDeliveredNotifications"));
    EXPECT_TRUE(eventually([&] { return notifications.on_screen.empty(); }));
    const objc::AutoreleasePool pool;
    send<void, id>(send(cls("NSStatusBar"), sel("systemStatusBar")), sel("removeStatusItem:"),
                   status_items().front());
    std::remove(opener.c_str());
    ::rmdir(directory);
}

}  // namespace
}  // namespace tonvira::platform
