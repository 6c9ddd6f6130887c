// The tray's item against a hostile bus: calls a host would never make,
// signals from peers that own nothing, a name someone else holds, and a
// watcher that refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/tray/item.hpp"
#include "platform/linux/tray/sd.hpp"
#include "support/bus.hpp"

namespace tonvira::platform {
namespace {

using namespace bus_test;
using namespace std::chrono_literals;
using HostileBus = TrayFixture;

constexpr const char* bad_arguments = "org.freedesktop.DBus.Error.InvalidArgs";

// A call whose one argument is an array of ids built by `fill`, then `rest`.
template <class... A>
std::string with_ids(Peer& host, const std::string& name, const char* member,
                     const std::vector<std::int32_t>& ids, const char* rest, A... arguments) {
    sd::Message call = host.method(name.c_str(), menu_path, menu_interface, member);
    sd_bus_message_append_array(call.get(), 'i', ids.data(), ids.size() * sizeof(std::int32_t));
    if (rest) sd_bus_message_append(call.get(), rest, arguments...);
    const sd::Message reply = host.await(call);
    if (!reply) return "no answer";
    if (const sd_bus_error* error = sd_bus_message_get_error(reply.get())) return error->name;
    return show_all(reply.get());
}

std::string event_group(Peer& host, const std::string& name,
                        const std::vector<std::int32_t>& nodes) {
    sd::Message call = host.method(name.c_str(), menu_path, menu_interface, "EventGroup");
    sd_bus_message_open_container(call.get(), 'a', "(isvu)");
    for (const std::int32_t node : nodes)
        sd_bus_message_append(call.get(), "(isvu)", node, "clicked", "s", "", 0u);
    sd_bus_message_close_container(call.get());
    const sd::Message reply = host.await(call);
    if (!reply) return "no answer";
    if (const sd_bus_error* error = sd_bus_message_get_error(reply.get())) return error->name;
    return show_all(reply.get());
}

// Ids as an answer shows them: "[1, 2]".
std::string listed(const std::vector<std::int32_t>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i)
        out.append(i ? ", " : "").append(std::to_string(ids[i]));
    out.append("]");
    return out;
}

// `count` copies of `pattern`, one after another.
std::vector<std::int32_t> repeated(const std::vector<std::int32_t>& pattern, std::size_t count) {
    std::vector<std::int32_t> out;
    out.reserve(pattern.size() * count);
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

TEST_F(HostileBus, AnswersAreBoundedByTheMenuAndEveryInputIsAccepted) {
    const auto item = open();
    ASSERT_TRUE(item);
    item->set_menu({{"Just text", false, false, 7}, {"Go", true, false, 8}});
    const std::string name = registered();
    const int first = first_id(name);
    ASSERT_GT(first, 0);
    const std::string a = std::to_string(first);
    const std::string b = std::to_string(first + 1);
    const std::string text_row = "(" + a + ", {\"label\": \"Just text\", \"enabled\": false}, [])";
    const std::string go_row = "(" + b + ", {\"label\": \"Go\"}, [])";
    const std::string whole =
        "2, (0, {\"children-display\": \"submenu\"}, [" + text_row + ", " + go_row + "])";
    const std::string root_alone = "2, (0, {\"children-display\": \"submenu\"}, [])";

    // Any negative depth is every level; the menu has one below the root.
    struct Layout {
        std::int32_t parent;
        std::int32_t depth;
        std::string answer;
    };
    for (const Layout& each : std::vector<Layout>{
             {0, INT32_MIN, whole},
             {0, -2, whole},
             {0, -1, whole},
             {0, 0, root_alone},
             {0, 1, whole},
             {0, INT32_MAX, whole},
             {first, INT32_MIN, "2, " + text_row},
             {first + 1, INT32_MAX, "2, " + go_row},
             {INT32_MIN, -1, bad_arguments},
             {-1, INT32_MIN, bad_arguments},
             {INT32_MAX, INT32_MAX, bad_arguments},
             {first + 2, 0, bad_arguments},
         }) {
        EXPECT_EQ(layout(name, each.parent, each.depth), each.answer)
            << each.parent << " " << each.depth;
    }

    // Each known id is answered once, in the order first asked; the rest,
    // however many, are left out.
    const std::string text_props = "(" + a + ", {\"label\": \"Just text\", \"enabled\": false})";
    const std::string go_label = "(" + b + ", {\"label\": \"Go\"})";
    EXPECT_EQ(with_ids(*host_, name, "GetGroupProperties", repeated({first}, 800'000), "as", 0),
              "[" + text_props + "]");
    EXPECT_EQ(
        with_ids(*host_, name, "GetGroupProperties",
                 repeated({INT32_MIN, first + 1, -1, 0, first + 2, INT32_MAX, first + 1}, 100'000),
                 "as", 2, "label", "label"),
        "[" + go_label + ", (0, {})]");
    EXPECT_EQ(with_ids(*host_, name, "GetGroupProperties", repeated({first + 9}, 100'000), "as", 0),
              "[]");
    EXPECT_EQ(with_ids(*host_, name, "AboutToShowGroup",
                       repeated({first, INT32_MIN, 0, first + 9, INT32_MIN}, 100'000), nullptr),
              "[], " + listed({INT32_MIN, first + 9}));

    // A click counts once per group, and only on an enabled row; a
    // group of nothing but unknown ids is an error, as it always was.
    EXPECT_EQ(event_group(*host_, name, repeated({first + 1, first, first + 1}, 20'000)), "[]");
    EXPECT_EQ(event_group(*host_, name, repeated({first, first + 7, INT32_MIN}, 20'000)),
              listed({first + 7, INT32_MIN}));
    EXPECT_EQ(event_group(*host_, name, repeated({INT32_MAX, -5}, 20'000)), bad_arguments);
    EXPECT_EQ(chosen_, std::vector<std::uint64_t>{8});

    for (const std::int32_t node : {INT32_MIN, -1, INT32_MAX, first}) {
        EXPECT_EQ(host_->answer(name.c_str(), menu_path, menu_interface, "Event", "isvu", node,
                                "clicked", "s", "", 0u),
                  "")
            << node;
        EXPECT_EQ(host_->answer(name.c_str(), menu_path, menu_interface, "GetProperty", "is", node,
                                "no-such-property"),
                  bad_arguments)
            << node;
    }
    for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu"}) {
        EXPECT_EQ(
            host_->answer(name.c_str(), item_path, item_interface, method, "ii", INT32_MIN,
                          INT32_MAX),
            std::string_view(method) == "Activate" ? "org.freedesktop.DBus.Error.NotSupported" : "")
            << method;
    }
    EXPECT_EQ(host_->answer(name.c_str(), item_path, item_interface, "Scroll", "is", INT32_MIN, ""),
              "");
    pump(50ms);
    EXPECT_EQ(chosen_, std::vector<std::uint64_t>{8});

    // The item is still there, registered once and answering.
    EXPECT_TRUE(host_->has_owner(name));
    EXPECT_EQ(watcher_->items, std::vector<std::string>{name + "/StatusNotifierItem"});
    EXPECT_EQ(layout(name), whole);
    EXPECT_TRUE(failures_.empty());
}

// A signal as a peer sends it: to everyone, or to one connection.
void emit_setting(Peer& peer, const char* destination, std::uint32_t scheme) {
    sd::Message signal;
    sd_bus_message_new_signal(peer.get(), signal.out(), "/org/freedesktop/portal/desktop",
                              "org.freedesktop.portal.Settings", "SettingChanged");
    sd_bus_message_append(signal.get(), "ssv", "org.freedesktop.appearance", "color-scheme", "u",
                          scheme);
    if (destination) sd_bus_message_set_destination(signal.get(), destination);
    sd_bus_send(peer.get(), signal.get(), nullptr);
    sd_bus_flush(peer.get());
}

TEST_F(HostileBus, OnlyTheOwnerOfThePortalsNameChangesTheGlyph) {
    Peer desktop(loop());
    FakePortal portal(desktop, true, 1);
    const auto item = open();
    const std::string name = registered();
    const std::string unique =
        host_->answer("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetNameOwner", "s", name.c_str());
    const std::string connection = unique.substr(1, unique.size() - 2);
    host_->listen(item_path, item_interface);

    // A peer that owns nothing, to all and to the item alone, and then with
    // a forged word from the bus that it owns the portal's name.
    Peer stranger(loop());
    emit_setting(stranger, nullptr, 0);
    emit_setting(stranger, connection.c_str(), 0);
    {
        sd::Message forged;
        sd_bus_message_new_signal(stranger.get(), forged.out(), "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameOwnerChanged");
        const char* self = nullptr;
        sd_bus_get_unique_name(stranger.get(), &self);
        sd_bus_message_append(forged.get(), "sss", "org.freedesktop.portal.Desktop", "", self);
        sd_bus_message_set_destination(forged.get(), connection.c_str());
        sd_bus_send(stranger.get(), forged.get(), nullptr);
        sd_bus_flush(stranger.get());
    }
    emit_setting(stranger, connection.c_str(), 0);
    // The host's call reaches the item after all of the above.
    EXPECT_EQ(item_property(name, "Status"), "\"Active\"");
    pump(50ms);
    EXPECT_TRUE(host_->signals.empty());

    // The portal itself is heard, and so is the next owner of its name.
    portal.change("org.freedesktop.appearance", "color-scheme", 0);
    ASSERT_TRUE(eventually([&] { return host_->signals.size() == 1; }));
    sd_bus_release_name(desktop.get(), "org.freedesktop.portal.Desktop");
    Peer next(loop());
    ASSERT_TRUE(next.own("org.freedesktop.portal.Desktop"));
    emit_setting(desktop, nullptr, 1);
    EXPECT_EQ(item_property(name, "Status"), "\"Active\"");
    pump(50ms);
    EXPECT_EQ(host_->signals.size(), 1u) << "the old owner still counted";
    emit_setting(next, nullptr, 1);
    ASSERT_TRUE(eventually([&] { return host_->signals.size() == 2; }));
    EXPECT_TRUE(failures_.empty());
}

TEST_F(HostileBus, ATakenNameOrARefusedRegistrationIsABusFailure) {
    std::string taken;
    {
        const auto item = open();
        registered();
        const std::string& name = item->name();
        const auto dash = name.rfind('-');
        taken = name.substr(0, dash + 1) + std::to_string(std::stoi(name.substr(dash + 1)) + 1);
    }
    watcher_->forget();
    Peer squatter(loop());
    ASSERT_TRUE(squatter.own(taken.c_str()));
    {
        const auto item = open();
        EXPECT_FALSE(item);
        ASSERT_EQ(failures_.size(), 1u);
        EXPECT_NE(failures_[0].find(taken), std::string::npos) << failures_[0];
        pump(50ms);
        EXPECT_TRUE(watcher_->items.empty());
    }

    // A watcher that refuses the item is a failure; one that is not there
    // is no failure, the item waits for it.
    failures_.clear();
    watcher_.reset();
    host_.emplace(loop());
    {
        const auto item = open();
        pump(100ms);
        EXPECT_TRUE(failures_.empty());
        Peer panel(loop());
        FakeWatcher refusing(panel, "org.freedesktop.DBus.Error.AccessDenied");
        ASSERT_TRUE(eventually([&] { return !failures_.empty(); }));
        EXPECT_EQ(refusing.items.size(), 1u);
        EXPECT_NE(failures_[0].find("AccessDenied"), std::string::npos) << failures_[0];
    }
    watcher_.emplace(*host_);
}

}  // namespace
}  // namespace tonvira::platform
