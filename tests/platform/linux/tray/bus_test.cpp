// The status item against a hostile bus: calls a host would never make,
// signals from peers that own nothing, a name someone else holds, a watcher
// that refuses, and a bus that goes away under a running icon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "front/objc.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "platform/linux/tray/sd.hpp"
#include "support/tray_bus.hpp"

extern char** environ;

namespace tonvira::platform {
namespace {

using namespace bus_test;
using objc::cls;
using objc::Owned;
using objc::sel;
using objc::send;

constexpr const char* bad_arguments = "org.freedesktop.DBus.Error.InvalidArgs";

// Notes the bus failures the layer reports instead of ending the process.
class HostileBus : public Tray {
  protected:
    void SetUp() override {
        Tray::SetUp();
        set_bus_failure_handler([this](const std::string& why) { failures_.push_back(why); });
    }
    void TearDown() override {
        Tray::TearDown();
        set_bus_failure_handler(nullptr);
    }

    // The first id of the menu the host sees now.
    int first_id(const std::string& name) {
        const std::string got = layout(name);
        const auto at = got.find("[(");
        return at == std::string::npos ? -1 : std::stoi(got.substr(at + 2));
    }

    std::vector<std::string> failures_;
};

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
    const Owned target = Owned::adopt(send(reinterpret_cast<id>(probe_class()), sel("new")));
    const Owned text = probe_item(target.get(), "Just text", nullptr, false);
    const Owned go = probe_item(target.get(), "Go", "choose:", true);
    const Owned menu = menu_of({text.get(), go.get()});
    Owned item = new_status_item();
    send<void, id>(item.get(), sel("setMenu:"), menu.get());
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

    // A click counts once per group, and only on a row with an action; a
    // group of nothing but unknown ids is an error, as it always was.
    EXPECT_EQ(event_group(*host_, name, repeated({first + 1, first, first + 1}, 20'000)), "[]");
    EXPECT_EQ(event_group(*host_, name, repeated({first, first + 7, INT32_MIN}, 20'000)),
              listed({first + 7, INT32_MIN}));
    EXPECT_EQ(event_group(*host_, name, repeated({INT32_MAX, -5}, 20'000)), bad_arguments);
    ASSERT_TRUE(eventually([] { return !chosen.empty(); }));
    run_for(50ms);
    EXPECT_EQ(chosen, std::vector<::id>{go.get()});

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
        EXPECT_EQ(host_->answer(name.c_str(), item_path, item_interface, method, "ii", INT32_MIN,
                                INT32_MAX),
                  "")
            << method;
    }
    EXPECT_EQ(host_->answer(name.c_str(), item_path, item_interface, "Scroll", "is", INT32_MIN, ""),
              "");
    run_for(50ms);
    EXPECT_EQ(chosen, std::vector<::id>{go.get()});

    // The item is still there, registered once and answering.
    EXPECT_TRUE(host_->has_owner(name));
    EXPECT_EQ(watcher_->items, std::vector<std::string>{name});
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
    Peer desktop;
    FakePortal portal(desktop, true, 1);
    Owned item = new_status_item();
    const std::string name = registered();
    const std::string unique =
        host_->answer("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetNameOwner", "s", name.c_str());
    const std::string connection = unique.substr(1, unique.size() - 2);
    host_->listen(item_path, item_interface);

    // A peer that owns nothing, to all and to the item alone, and then with
    // a forged word from the bus that it owns the portal's name.
    Peer stranger;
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
    run_for(50ms);
    EXPECT_TRUE(host_->signals.empty());

    // The portal itself is heard, and so is the next owner of its name.
    portal.change("org.freedesktop.appearance", "color-scheme", 0);
    ASSERT_TRUE(eventually([&] { return host_->signals.size() == 1; }));
    sd_bus_release_name(desktop.get(), "org.freedesktop.portal.Desktop");
    Peer next;
    ASSERT_TRUE(next.own("org.freedesktop.portal.Desktop"));
    emit_setting(desktop, nullptr, 1);
    EXPECT_EQ(item_property(name, "Status"), "\"Active\"");
    run_for(50ms);
    EXPECT_EQ(host_->signals.size(), 1u) << "the old owner still counted";
    emit_setting(next, nullptr, 1);
    ASSERT_TRUE(eventually([&] { return host_->signals.size() == 2; }));
    EXPECT_TRUE(failures_.empty());
}

TEST_F(HostileBus, ATakenNameOrARefusedRegistrationIsABusFailure) {
    std::string taken;
    {
        Owned item = new_status_item();
        const std::string name = registered();
        const auto dash = name.rfind('-');
        taken = name.substr(0, dash + 1) + std::to_string(std::stoi(name.substr(dash + 1)) + 1);
    }
    watcher_->items.clear();
    Peer squatter;
    ASSERT_TRUE(squatter.own(taken.c_str()));
    {
        Owned item = new_status_item();
        ASSERT_EQ(failures_.size(), 1u);
        EXPECT_NE(failures_[0].find(taken), std::string::npos) << failures_[0];
        // The item lives on in memory, and nothing registers.
        EXPECT_EQ(status_items(), std::vector<id>{item.get()});
        run_for(50ms);
        EXPECT_TRUE(watcher_->items.empty());
    }

    // A watcher that refuses the item is a failure; one that is not there
    // is no failure, the item waits for it.
    failures_.clear();
    watcher_.reset();
    host_.emplace();
    {
        Owned item = new_status_item();
        run_for(100ms);
        EXPECT_TRUE(failures_.empty());
        Peer panel;
        FakeWatcher refusing(panel, "org.freedesktop.DBus.Error.AccessDenied");
        ASSERT_TRUE(eventually([&] { return !failures_.empty(); }));
        EXPECT_EQ(refusing.items.size(), 1u);
        EXPECT_NE(failures_[0].find("AccessDenied"), std::string::npos) << failures_[0];
    }
    watcher_.emplace(*host_);
}

// The icon itself, started on the private bus, with standard error kept.
class Icon {
  public:
    Icon() {
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> env;
        for (char** each = environ; *each; ++each) env.emplace_back(*each);
        env.emplace_back("TONVIRA_MENU_SOCKET=/nonexistent/tonvira.sock");
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            env.emplace_back("DISPLAY=:0");
        std::vector<char*> pointers;
        for (std::string& each : env) pointers.push_back(each.data());
        pointers.push_back(nullptr);
        char* argv[] = {const_cast<char*>(TONVIRA_MENU_BINARY), nullptr};
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, pointers.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(err[1]);
        err_ = err[0];
        ::fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    ~Icon() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (err_ >= 0) ::close(err_);
    }
    Icon(const Icon&) = delete;
    Icon& operator=(const Icon&) = delete;

    // The exit status once the icon has ended, or -1; -2 when a signal ended it.
    int status() {
        int raw = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &raw, WNOHANG) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -2;
    }

    std::string err() {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(err_, buffer, sizeof buffer)) > 0) err_text_.append(buffer, got);
        return err_text_;
    }

  private:
    pid_t pid_ = -1;
    int err_ = -1;
    std::string err_text_;
};

TEST_F(HostileBus, TheIconEndsWithStatusOneWhenItsBusGoes) {
    Icon icon;
    ASSERT_TRUE(eventually([&] { return !watcher_->items.empty(); })) << icon.err();
    EXPECT_EQ(icon.status(), -1) << icon.err();

    const auto stopped = std::chrono::steady_clock::now();
    bus_.stop();
    int status = -1;
    while ((status = icon.status()) == -1 &&
           std::chrono::steady_clock::now() - stopped < std::chrono::seconds(10))
        std::this_thread::sleep_for(5ms);
    const auto took = std::chrono::steady_clock::now() - stopped;
    const std::string err = icon.err();
    EXPECT_EQ(status, 1) << err;
    EXPECT_LT(took, std::chrono::seconds(2)) << err;
    EXPECT_EQ(err.rfind("tonvira-menu: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    watcher_.reset();
    host_.reset();
}

}  // namespace
}  // namespace tonvira::platform
