// What the bus tests share: a private session bus, and connections of the
// test's own served by an sd-event loop (a tray host, the tray's watcher, the
// settings portal). Nothing here knows the AppKit-shaped layer.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/tray/item.hpp"
#include "platform/linux/tray/notices.hpp"
#include "platform/linux/tray/report.hpp"
#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/session.hpp"
#include "support/notify_call.hpp"

namespace tonvira::platform::bus_test {

using namespace std::chrono_literals;

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";

// Runs `loop` until the condition holds, for five seconds at most, or `within`.
bool eventually(sd_event* loop, const std::function<bool()>& condition,
                std::chrono::milliseconds within = std::chrono::seconds(5));

// Runs `loop` for the given time.
void pump(sd_event* loop, std::chrono::milliseconds duration);

// Sets an environment variable, or unsets it for nullopt, until it goes.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

// A session bus of the test's own, with no services to start, that the
// layer finds through DBUS_SESSION_BUS_ADDRESS while it lives.
class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    // The daemon's process, for a test that holds it up.
    pid_t pid() const { return pid_; }
    // Ends the daemon at once, as a crash would, and waits for it.
    void stop();

  private:
    std::string directory_;
    std::string config_;
    std::string address_;
    pid_t pid_ = -1;
    std::optional<ScopedEnv> env_;
};

// The next complete value of a message in a readable form: strings quoted,
// structures in (), arrays in [], dictionaries in {}, byte arrays by their
// size, variants as what they hold.
std::string show(sd_bus_message* message);

// All the values left in a message, comma-separated.
std::string show_all(sd_bus_message* message);

// The bus name in a watcher's name for an item: the part before its path.
inline std::string bus_of(const std::string& listed) {
    return listed.substr(0, listed.find('/'));
}

// A connection of the test's own, served by `loop`: what a tray host and the
// desktop's services do, seen from the bus.
class Peer {
  public:
    explicit Peer(sd_event* loop) : loop_(loop) {
        if (sd_bus_open_user(bus_.out()) >= 0)
            sd_bus_attach_event(bus_.get(), loop, SD_EVENT_PRIORITY_NORMAL);
    }
    sd_bus* get() const { return bus_.get(); }
    explicit operator bool() const { return bool(bus_); }

    // The daemon answers this itself, so waiting here blocks nobody.
    bool own(const char* name) { return sd_bus_request_name(bus_.get(), name, 0) >= 0; }
    void release(const char* name) { sd_bus_release_name(bus_.get(), name); }

    sd::Message method(const char* destination, const char* path, const char* interface,
                       const char* member) {
        sd::Message call;
        sd_bus_message_new_method_call(bus_.get(), call.out(), destination, path, interface,
                                       member);
        return call;
    }

    // Sends the call and runs the main loop until its answer, which may be an error.
    sd::Message await(const sd::Message& call) {
        sd::Message reply;
        auto on_reply = [](sd_bus_message* answer, void* into, sd_bus_error*) -> int {
            *static_cast<sd::Message*>(into) = sd::Message(sd_bus_message_ref(answer));
            return 1;
        };
        sd::Slot slot;
        if (sd_bus_call_async(bus_.get(), slot.out(), call.get(), on_reply, &reply, 5'000'000) < 0)
            return {};
        eventually(loop_, [&] { return bool(reply); });
        return reply;
    }

    template <class... A>
    sd::Message call(const char* destination, const char* path, const char* interface,
                     const char* member, const char* types, A... arguments) {
        sd::Message made = method(destination, path, interface, member);
        if (types) sd_bus_message_append(made.get(), types, arguments...);
        return await(made);
    }

    // Everything the reply of a call holds, or the error's name.
    template <class... A>
    std::string answer(const char* destination, const char* path, const char* interface,
                       const char* member, const char* types, A... arguments) {
        const sd::Message reply = call(destination, path, interface, member, types, arguments...);
        if (!reply) return "no answer";
        if (const sd_bus_error* error = sd_bus_message_get_error(reply.get())) return error->name;
        return show_all(reply.get());
    }

    bool has_owner(const std::string& name) {
        return answer("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner", "s", name.c_str()) == "true";
    }
    // The unique name of the connection that has `name`, quoted as shown.
    std::string owner(const std::string& name) {
        return answer("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetNameOwner", "s", name.c_str());
    }

    // Records the signals on one object and interface as "Member(arguments)".
    void listen(const char* path, const char* interface) {
        auto on_signal = [](sd_bus_message* signal, void* into, sd_bus_error*) -> int {
            static_cast<Peer*>(into)->signals.push_back(
                std::string(sd_bus_message_get_member(signal)) + "(" + show_all(signal) + ")");
            return 0;
        };
        matches_.emplace_back();
        sd_bus_match_signal(bus_.get(), matches_.back().out(), nullptr, path, interface, nullptr,
                            on_signal, this);
    }

    std::vector<std::string> signals;

  private:
    sd_event* loop_;
    sd::Bus bus_;
    std::vector<sd::Slot> matches_;
};

// The tray's watcher: it notes who registers what, and answers each with
// the error `refusal` when one is given. It has a host unless told otherwise.
class FakeWatcher {
  public:
    explicit FakeWatcher(Peer& peer, const char* refusal = nullptr)
        : peer_(peer), refusal_(refusal) {
        sd_bus_add_object_vtable(peer.get(), object_.out(), "/StatusNotifierWatcher", watcher_name,
                                 vtable, this);
        peer.own(watcher_name);
    }

    // The watcher drops an item it had taken, and says so.
    void drop(const std::string& service) {
        sd_bus_emit_signal(peer_.get(), "/StatusNotifierWatcher", watcher_name,
                           "StatusNotifierItemUnregistered", "s", service.c_str());
        sd_bus_flush(peer_.get());
    }

    // A host registers or goes, and the watcher says so.
    void set_host(bool host) {
        host_ = host;
        sd_bus_emit_signal(peer_.get(), "/StatusNotifierWatcher", watcher_name,
                           host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                           "");
        sd_bus_flush(peer_.get());
    }

    // What it was told, each as it lists it, by whom and that one's process.
    std::vector<std::string> items;
    std::vector<std::string> senders;
    std::vector<pid_t> pids;
    void forget() {
        items.clear();
        senders.clear();
        pids.clear();
    }

  private:
    static int get_host(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* data, sd_bus_error*) {
        const int host = static_cast<FakeWatcher*>(data)->host_ ? 1 : 0;
        return sd_bus_message_append_basic(reply, 'b', &host);
    }
    static int on_register(sd_bus_message* call, void* data, sd_bus_error* error) {
        auto& watcher = *static_cast<FakeWatcher*>(data);
        const char* service = nullptr;
        if (sd_bus_message_read(call, "s", &service) < 0) return -EINVAL;
        const std::string sender = sd_bus_message_get_sender(call);
        // An item that registers by its object's path is listed, as real
        // watchers list it, by its connection's unique name and the path.
        watcher.items.push_back(service[0] == '/' ? sender + service : service);
        watcher.senders.push_back(sender);
        sd_bus_creds* creds = nullptr;
        pid_t pid = 0;
        if (sd_bus_query_sender_creds(call, SD_BUS_CREDS_PID, &creds) >= 0) {
            sd_bus_creds_get_pid(creds, &pid);
            sd_bus_creds_unref(creds);
        }
        watcher.pids.push_back(pid);
        if (watcher.refusal_) return sd_bus_error_set(error, watcher.refusal_, "not now");
        return sd_bus_reply_method_return(call, "");
    }
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", on_register, 0),
        SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", get_host, 0, 0),
        SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
        SD_BUS_SIGNAL("StatusNotifierHostUnregistered", "", 0),
        SD_BUS_VTABLE_END,
    };
    Peer& peer_;
    const char* refusal_;
    bool host_ = true;
    sd::Slot object_;
};

// The settings portal, with its colour scheme; an older one has Read alone.
class FakePortal {
  public:
    FakePortal(Peer& peer, bool read_one, std::uint32_t scheme) : peer_(peer), scheme_(scheme) {
        sd_bus_add_object_vtable(peer.get(), object_.out(), path, interface,
                                 read_one ? current : older, this);
        peer.own("org.freedesktop.portal.Desktop");
    }

    void change(const char* group, const char* key, std::uint32_t scheme) {
        if (std::string_view(key) == "color-scheme") scheme_ = scheme;
        sd_bus_emit_signal(peer_.get(), path, interface, "SettingChanged", "ssv", group, key, "u",
                           scheme);
    }

  private:
    static constexpr const char* path = "/org/freedesktop/portal/desktop";
    static constexpr const char* interface = "org.freedesktop.portal.Settings";

    static int answer(sd_bus_message* call, void* data, sd_bus_error* error, bool nested) {
        const auto& portal = *static_cast<FakePortal*>(data);
        const char* group = nullptr;
        const char* key = nullptr;
        if (sd_bus_message_read(call, "ss", &group, &key) < 0) return -EINVAL;
        if (std::string_view(group) != "org.freedesktop.appearance" ||
            std::string_view(key) != "color-scheme")
            return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound", "no such key");
        if (nested) return sd_bus_reply_method_return(call, "v", "v", "u", portal.scheme_);
        return sd_bus_reply_method_return(call, "v", "u", portal.scheme_);
    }
    static int read_one(sd_bus_message* call, void* data, sd_bus_error* error) {
        return answer(call, data, error, false);
    }
    static int read(sd_bus_message* call, void* data, sd_bus_error* error) {
        return answer(call, data, error, true);
    }
    static constexpr sd_bus_vtable current[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ReadOne", "ss", "v", read_one, 0),
        SD_BUS_METHOD("Read", "ss", "v", read, 0),
        SD_BUS_SIGNAL("SettingChanged", "ssv", 0),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable older[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Read", "ss", "v", read, 0),
        SD_BUS_SIGNAL("SettingChanged", "ssv", 0),
        SD_BUS_VTABLE_END,
    };

    Peer& peer_;
    std::uint32_t scheme_;
    sd::Slot object_;
};

// A notification service that notes what it is asked and what it shows,
// answers as it is told, as late as it is told, and sends its signals from
// its own connection.
class FakeNotifications {
  public:
    enum class Answers { Ids, Errors, ZeroIds, Nothing };
    // How long after each call the service answers it: one that is being
    // started on demand, or is busy, answers late.
    struct Lateness {
        std::chrono::milliseconds notify{0};
        std::chrono::milliseconds capabilities{0};
    };

    FakeNotifications(Peer& peer, std::vector<std::string> capabilities, Answers answers,
                      Lateness late)
        : peer_(peer), capabilities_(std::move(capabilities)), answers_(answers), late_(late) {
        sd_bus_add_object_vtable(peer.get(), object_.out(), path, interface, vtable, this);
        peer.own(interface);
    }
    FakeNotifications(Peer& peer, std::vector<std::string> capabilities,
                      Answers answers = Answers::Ids)
        : FakeNotifications(peer, std::move(capabilities), answers, Lateness{}) {}
    void emit(const char* member, std::uint32_t id, const char* key_or_null = nullptr,
              std::uint32_t reason = 2) {
        if (!key_or_null && std::string_view(member) == "NotificationClosed") on_screen.erase(id);
        emit_from(peer_, member, id, key_or_null, reason);
    }
    static void emit_from(Peer& peer, const char* member, std::uint32_t id, const char* key,
                          std::uint32_t reason = 2) {
        if (key) {
            sd_bus_emit_signal(peer.get(), path, interface, member, "us", id, key);
        } else {
            sd_bus_emit_signal(peer.get(), path, interface, member, "uu", id, reason);
        }
        sd_bus_flush(peer.get());
    }

    std::vector<std::string> calls;
    // Every Notify whole, in the order they came.
    std::vector<test::NotifyCall> notified;
    // The notices up, by id, each with the Notify that showed it last: a
    // service shows a notice when it is asked, however late it answers.
    std::map<std::uint32_t, std::string> on_screen;

  private:
    static constexpr const char* path = "/org/freedesktop/Notifications";
    static constexpr const char* interface = "org.freedesktop.Notifications";

    // An answer held back until its time.
    struct Held {
        sd::Message reply;
        sd::Source timer;
    };

    // Sends `reply` now, or `after` from now; what a method handler returns.
    int answer(sd::Message reply, std::chrono::milliseconds after) {
        if (!reply) return -ENOMEM;
        if (after.count() == 0) return sd_bus_send(nullptr, reply.get(), nullptr);
        auto& held = held_.emplace_back(std::make_unique<Held>());
        held->reply = std::move(reply);
        sd_event* loop = sd_bus_get_event(peer_.get());
        std::uint64_t now = 0;
        sd_event_now(loop, CLOCK_MONOTONIC, &now);
        const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(after).count();
        auto send = [](sd_event_source*, std::uint64_t, void* data) -> int {
            auto& due = *static_cast<Held*>(data);
            sd_bus_send(nullptr, due.reply.get(), nullptr);
            due.reply.reset();
            return 0;
        };
        const int added =
            sd_event_add_time(loop, held->timer.out(), CLOCK_MONOTONIC,
                              now + static_cast<std::uint64_t>(usec), 0, send, held.get());
        // Handled, to be answered later.
        return added < 0 ? added : 1;
    }

    // "Notify REPLACES SUMMARY / BODY [ACTIONS] urgency=U expiry=E"
    static int on_notify(sd_bus_message* call, void* data, sd_bus_error* error) {
        auto& service = *static_cast<FakeNotifications*>(data);
        test::NotifyCall asked;
        if (!test::read_notify(call, asked)) return -EINVAL;
        std::string actions;
        for (const std::string& each : asked.actions)
            actions += (actions.empty() ? "\"" : ", \"") + each + "\"";
        const std::string line = "Notify " + std::to_string(asked.replaces) + " " + asked.summary +
                                 " / " + asked.body + " [" + actions +
                                 "] urgency=" + std::to_string(asked.urgency) +
                                 " expiry=" + std::to_string(asked.expiry);
        service.calls.push_back(line);
        service.notified.push_back(asked);
        const std::uint32_t replaces = asked.replaces;
        sd::Message reply;
        switch (service.answers_) {
            case Answers::Ids:
            case Answers::Nothing: {
                const std::uint32_t id = replaces != 0 ? replaces : ++service.last_;
                service.on_screen[id] = line;
                if (service.answers_ == Answers::Nothing) return 1;
                sd_bus_message_new_method_return(call, reply.out());
                sd_bus_message_append(reply.get(), "u", id);
                break;
            }
            case Answers::ZeroIds:
                sd_bus_message_new_method_return(call, reply.out());
                sd_bus_message_append(reply.get(), "u", 0u);
                break;
            case Answers::Errors:
                if (service.late_.notify.count() == 0)
                    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", "no");
                sd_bus_message_new_method_errorf(call, reply.out(),
                                                 "org.freedesktop.DBus.Error.Failed", "no");
                break;
        }
        return service.answer(std::move(reply), service.late_.notify);
    }
    static int on_close(sd_bus_message* call, void* data, sd_bus_error*) {
        auto& service = *static_cast<FakeNotifications*>(data);
        std::uint32_t id = 0;
        if (sd_bus_message_read(call, "u", &id) < 0) return -EINVAL;
        service.calls.push_back("Close " + std::to_string(id));
        service.on_screen.erase(id);
        return sd_bus_reply_method_return(call, "");
    }
    static int on_capabilities(sd_bus_message* call, void* data, sd_bus_error*) {
        auto& service = *static_cast<FakeNotifications*>(data);
        sd::Message reply;
        sd_bus_message_new_method_return(call, reply.out());
        sd_bus_message_open_container(reply.get(), 'a', "s");
        for (const std::string& each : service.capabilities_)
            sd_bus_message_append_basic(reply.get(), 's', each.c_str());
        sd_bus_message_close_container(reply.get());
        return service.answer(std::move(reply), service.late_.capabilities);
    }
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", on_notify, 0),
        SD_BUS_METHOD("CloseNotification", "u", "", on_close, 0),
        SD_BUS_METHOD("GetCapabilities", "", "as", on_capabilities, 0),
        SD_BUS_SIGNAL("ActionInvoked", "us", 0),
        SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
        SD_BUS_VTABLE_END,
    };
    Peer& peer_;
    std::vector<std::string> capabilities_;
    Answers answers_;
    Lateness late_;
    std::uint32_t last_ = 0;
    std::vector<std::unique_ptr<Held>> held_;
    sd::Slot object_;
};

// Every bus test has its own bus with a tray host and its watcher on it, a
// display name, and a loop that serves them: its own, or one it is given.
class BusFixture : public testing::Test {
  protected:
    explicit BusFixture(sd_event* shared_loop = nullptr) : loop_(shared_loop) {
        if (!loop_) {
            sd_event_new(own_loop_.out());
            loop_ = own_loop_.get();
        }
    }
    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        host_.emplace(loop_);
        ASSERT_TRUE(*host_);
        watcher_.emplace(*host_);
    }

    sd_event* loop() const { return loop_; }
    bool eventually(const std::function<bool()>& condition,
                    std::chrono::milliseconds within = std::chrono::seconds(5)) {
        return bus_test::eventually(loop_, condition, within);
    }
    void pump(std::chrono::milliseconds duration) { bus_test::pump(loop_, duration); }

    // The bus name of the last item that registered, once one has: the
    // unique name of its connection, as it registers by path.
    std::string registered() {
        eventually([&] { return !watcher_->items.empty(); });
        return watcher_->items.empty() ? std::string() : bus_of(watcher_->items.back());
    }

    std::string item_property(const std::string& name, const char* property) {
        return host_->answer(name.c_str(), item_path, properties_interface, "Get", "ss",
                             item_interface, property);
    }

    std::string layout(const std::string& name, std::int32_t parent = 0, std::int32_t depth = -1) {
        return host_->answer(name.c_str(), menu_path, menu_interface, "GetLayout", "iias", parent,
                             depth, 0);
    }

    std::string event(const std::string& name, std::int32_t item, const char* kind = "clicked") {
        return host_->answer(name.c_str(), menu_path, menu_interface, "Event", "isvu", item, kind,
                             "s", "", 0u);
    }

    // The first id of the menu the host sees now.
    int first_id(const std::string& name) {
        const std::string got = layout(name);
        const auto at = got.find("[(");
        return at == std::string::npos ? -1 : std::stoi(got.substr(at + 2));
    }

    // The loop goes last, after every connection it serves.
    sd::Event own_loop_;
    sd_event* loop_;
    PrivateBus bus_;
    // With the bus, a display makes a desktop session; none is ever opened.
    ScopedEnv display_{"DISPLAY", ":tonvira-test"};
    ScopedEnv wayland_display_{"WAYLAND_DISPLAY", std::nullopt};
    std::optional<Peer> host_;
    std::optional<FakeWatcher> watcher_;
};

// A tray test: items of the tray alone, the rows chosen in them, and the bus
// failures they report instead of ending the process.
class TrayFixture : public BusFixture {
  protected:
    void SetUp() override {
        BusFixture::SetUp();
        tray::set_failure_handler([this](const std::string& why) { failures_.push_back(why); });
    }
    void TearDown() override { tray::set_failure_handler(nullptr); }

    std::unique_ptr<tray::Item> open() {
        return tray::Item::open(loop_, "tonvira",
                                [this](std::uint64_t id) { chosen_.push_back(id); });
    }

    std::vector<std::uint64_t> chosen_;
    std::vector<std::string> failures_;
};

}  // namespace tonvira::platform::bus_test
