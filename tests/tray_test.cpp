// The status item in a tray over a private session bus: a dbus-daemon of the
// test's own, a stand-in for the tray's watcher and for the settings portal
// on a second connection, all served by the layer's main loop on this thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "menu/appkit.hpp"
#include "menu/icon.hpp"
#include "menu/objc.hpp"
#include "platform/linux/layer.hpp"
#include "platform/linux/sd.hpp"
#include "support/fake_service.hpp"
#include "support/process.hpp"

// Drives a status item from the far side of the bus. A test typically makes the item through
// Objective-C messages or appkit::redraw, takes the name it registered from FakeWatcher, and then
// queries it, clicks it or listens to it through Peer. The item and the fake services share one
// thread, so a wait has to turn the main loop, which eventually and Peer::await do. The Tray
// fixture builds bus, connection, watcher and pool in that order, because the later ones need the
// earlier. Clicks on probe items end up in the global vector chosen, which SetUp empties.
extern char** environ;

namespace tonvira::platform {
namespace {

using namespace std::chrono_literals;
using objc::cls;
using objc::Owned;
using objc::sel;
using objc::send;
using Bytes = std::vector<std::uint8_t>;

// Serves twice: as the bus name the fake watcher takes and as the interface it exports.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";

// Runs the main loop until the condition holds, for five seconds at most.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The condition is tested before the clock, so one that already holds returns without a turn
    // of the loop, and one that comes true in the last turn still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        run_for(5ms);
    }
    return true;
}

// Sets an environment variable, or unsets it for nullopt, until it goes.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before the variable changes, because setenv and unsetenv may
        // invalidate the pointer that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    // A copy would put the old value back a second time, perhaps over a newer one.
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
    // A bare pointer, so the name must outlive the guard; the callers here pass string literals.
    const char* name_;
    // Nullopt records that the variable was not set at all. The destructor then unsets it again,
    // which differs from leaving it as an empty string.
    std::optional<std::string> old_;
};

// A session bus of the test's own, with no services to start, that the
// layer finds through DBUS_SESSION_BUS_ADDRESS while it lives.
class PrivateBus {
  public:
    // A failure on the way leaves address_ empty, which SetUp asserts on. directory_ and pid_ tell
    // the destructor how far the setup came and so what there is to clean up.
    PrivateBus() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char directory[] = "/tmp/tonvira-bus-XXXXXX";
        if (!::mkdtemp(directory)) return;
        directory_ = directory;
        config_ = directory_ + "/bus.conf";
        // The temporary stream dies at the end of the statement, which flushes and closes the file
        // before the daemon is started to read it. The policy lets a connection own any name,
        // which the fake watcher and portal rely on.
        std::ofstream(config_) << "<busconfig><type>session</type>"
                               << "<listen>unix:path=" << directory_ << "/bus</listen>"
                               << "<auth>EXTERNAL</auth><policy context=\"default\">"
                               << "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               << "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                               << "</policy></busconfig>\n";
        int out[2];
        // Both ends close on exec. The duplicate made as descriptor 1 does not carry that flag, so
        // the daemon keeps its standard output but not the pipe's original descriptors.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Needs a name of its own: argv points into this string until the spawn has returned.
        const std::string config_argument = "--config-file=" + config_;
        char* argv[] = {
            const_cast<char*>("dbus-daemon"),           const_cast<char*>("--nofork"),
            const_cast<char*>("--nopidfile"),           const_cast<char*>("--print-address"),
            const_cast<char*>(config_argument.c_str()), nullptr};
        // The pid is unspecified after a failed spawn, so it goes back to -1, the value that the
        // read loop and the destructor take to mean no daemon.
        if (::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The address is printed once the bus listens.
        std::string line;
        pollfd ready{out[0], POLLIN, 0};
        char c = 0;
        // Reads byte by byte up to the newline and waits at most five seconds for each byte. As
        // the write end is closed in this process, a daemon that exits early makes poll report a
        // hang-up and read return 0, which ends the loop.
        while (pid_ > 0 && ::poll(&ready, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        address_ = line;
        // Set just when there is an address, so a failed start does not hide the address that was
        // in the environment before.
        if (!address_.empty()) env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
    }
    ~PrivateBus() {
        // The old address comes back first, so that nothing opened from here on looks for the bus
        // that is about to end.
        env_.reset();
        // The check matters beyond skipping work: kill with -1 would signal all processes this
        // user may signal. waitpid then makes sure that the daemon has ended before its files are
        // removed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        // rmdir takes an empty directory only, so the socket and the configuration go first.
        // Removing a socket that the daemon has already deleted just fails quietly.
        if (!directory_.empty()) {
            std::remove((directory_ + "/bus").c_str());
            std::remove(config_.c_str());
            ::rmdir(directory_.c_str());
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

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
std::string show(sd_bus_message* message) {
    char type = 0;
    const char* contents = nullptr;
    // Zero means that the current container has no more values, a negative number an error.
    if (sd_bus_message_peek_type(message, &type, &contents) <= 0) return "?";
    std::string out;
    // The contents are looked at only for an array, since they are null for basic types. Byte
    // arrays are taken out here, ahead of the general case, so that pictures do not print
    // thousands of numbers.
    if (type == 'a' && std::string_view(contents) == "y") {
        const void* bytes = nullptr;
        std::size_t size = 0;
        sd_bus_message_read_array(message, 'y', &bytes, &size);
        return "<" + std::to_string(size) + " bytes>";
    }
    // Containers are read by recursion. A dictionary with one entry, for example, is entered as an
    // array whose contents start with '{'; its entry yields the parts "Version" and 3, which join
    // to "Version": 3, and the array puts {} around that.
    if (type == 'a' || type == 'r' || type == 'v' || type == 'e') {
        const bool dictionary = type == 'a' && contents[0] == '{';
        sd_bus_message_enter_container(message, type, contents);
        std::vector<std::string> parts;
        while (sd_bus_message_at_end(message, 0) == 0) parts.push_back(show(message));
        sd_bus_message_exit_container(message);
        // The type inside a variant is dropped, so the text does not tell a signed 3 from an
        // unsigned one.
        if (type == 'v') return parts.empty() ? "?" : parts[0];
        if (type == 'e') return parts.size() == 2 ? parts[0] + ": " + parts[1] : "?";
        out = type == 'r' ? "(" : dictionary ? "{" : "[";
        for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
        return out + (type == 'r' ? ")" : dictionary ? "}" : "]");
    }
    switch (type) {
        case 's':
        case 'o':
        case 'g': {
            // read_basic gives a pointer into the message, so the text is copied before the
            // message can go away.
            const char* text = nullptr;
            sd_bus_message_read_basic(message, type, &text);
            return "\"" + std::string(text) + "\"";
        }
        case 'b': {
            // sd-bus writes a D-Bus boolean as an int; a C++ bool here would be too small for it.
            int value = 0;
            sd_bus_message_read_basic(message, type, &value);
            return value ? "true" : "false";
        }
        case 'i': {
            std::int32_t value = 0;
            sd_bus_message_read_basic(message, type, &value);
            return std::to_string(value);
        }
        case 'u': {
            std::uint32_t value = 0;
            sd_bus_message_read_basic(message, type, &value);
            return std::to_string(value);
        }
        default:
            return "?";
    }
}

// All the values left in a message, comma-separated.
std::string show_all(sd_bus_message* message) {
    // A reply of a number and a structure reads "2, (0, {}, [])". A reply without values gives the
    // empty string, which tests compare against for methods that return nothing.
    std::string out;
    while (sd_bus_message_at_end(message, 0) == 0) out += (out.empty() ? "" : ", ") + show(message);
    return out;
}

// A connection of the test's own, served by the layer's main loop: what a
// tray host and the desktop's services do, seen from the bus.
class Peer {
  public:
    Peer() {
        // sd_bus_open_user reads DBUS_SESSION_BUS_ADDRESS, so a Peer has to be made while the
        // private bus has it set. If opening fails, bus_ stays empty and the bool conversion says
        // so.
        if (sd_bus_open_user(bus_.out()) >= 0)
            sd_bus_attach_event(bus_.get(), main_event(), SD_EVENT_PRIORITY_NORMAL);
    }
    sd_bus* get() const { return bus_.get(); }
    explicit operator bool() const { return bool(bus_); }

    // The daemon answers this itself, so waiting here blocks nobody.
    bool own(const char* name) { return sd_bus_request_name(bus_.get(), name, 0) >= 0; }

    // Returns the call unsent, so that a caller can append arrays or structures whose length is
    // known only at run time and then pass it to await.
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
        // The answer is lent for the length of the callback, so a reference of its own is taken
        // for the message that await returns.
        auto on_reply = [](sd_bus_message* answer, void* into, sd_bus_error*) -> int {
            *static_cast<sd::Message*>(into) = sd::Message(sd_bus_message_ref(answer));
            return 1;
        };
        // Declared after reply and so destroyed before it: the callback writes through a pointer
        // to reply, which must stay valid for as long as the call is pending.
        sd::Slot slot;
        // The timeout is in microseconds: five seconds, as long as eventually waits below. A call
        // that cannot be sent gives an empty message.
        if (sd_bus_call_async(bus_.get(), slot.out(), call.get(), on_reply, &reply, 5'000'000) < 0)
            return {};
        // The item is served by this same thread, so a blocking sd_bus_call would wait for an
        // answer that nobody is free to send.
        eventually([&] { return bool(reply); });
        return reply;
    }

    // The arguments pass through C varargs, so nothing checks them against the type string. A "u"
    // needs an unsigned value such as 0u, and an array needs its length first: "as" with one name
    // is 1, "label". A null type string means a call without arguments.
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
        // Comes up when the call could not be sent or the wait ran out. It is kept apart from the
        // empty string, which is a proper reply without values.
        if (!reply) return "no answer";
        // The error belongs to the reply, but the name is copied into the returned string before
        // the reply is released.
        if (const sd_bus_error* error = sd_bus_message_get_error(reply.get())) return error->name;
        return show_all(reply.get());
    }

    // The comparison is with the printed boolean, so an error or a missing answer also counts as
    // no owner.
    bool has_owner(const std::string& name) {
        return answer("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner", "s", name.c_str()) == "true";
    }

    // Records the signals on one object and interface as "Member(arguments)".
    void listen(const char* path, const char* interface) {
        auto on_signal = [](sd_bus_message* signal, void* into, sd_bus_error*) -> int {
            static_cast<Peer*>(into)->signals.push_back(
                std::string(sd_bus_message_get_member(signal)) + "(" + show_all(signal) + ")");
            // Zero leaves the signal to other handlers as well.
            return 0;
        };
        matches_.emplace_back();
        // The null sender and null member match any, so one match also covers an item that appears
        // later under another name. The handler gets this as a bare pointer, so the Peer must not
        // move while it listens.
        sd_bus_match_signal(bus_.get(), matches_.back().out(), nullptr, path, interface, nullptr,
                            on_signal, this);
    }

    std::vector<std::string> signals;

  private:
    sd::Bus bus_;
    // Declared after bus_, so the matches are dropped while the connection still exists.
    std::vector<sd::Slot> matches_;
};

// The tray's watcher: it only notes who registers what.
class FakeWatcher {
  public:
    // The object is exported before the name is taken: an item that reacts to the new owner must
    // find the method already there. The name is never released here; it goes when the Peer's
    // connection closes.
    explicit FakeWatcher(Peer& peer) {
        sd_bus_add_object_vtable(peer.get(), object_.out(), "/StatusNotifierWatcher", watcher_name,
                                 vtable, this);
        peer.own(watcher_name);
    }

    // Grows together with senders: the same index in both belongs to one registration.
    std::vector<std::string> items;
    std::vector<std::string> senders;

  private:
    static int on_register(sd_bus_message* call, void* data, sd_bus_error*) {
        auto& watcher = *static_cast<FakeWatcher*>(data);
        const char* service = nullptr;
        if (sd_bus_message_read(call, "s", &service) < 0) return -EINVAL;
        watcher.items.emplace_back(service);
        watcher.senders.emplace_back(sd_bus_message_get_sender(call));
        return sd_bus_reply_method_return(call, "");
    }
    // sd-bus keeps a pointer to the table and does not copy it, hence the static storage.
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", on_register, 0),
        SD_BUS_VTABLE_END,
    };
    sd::Slot object_;
};

// The settings portal, with its colour scheme; an older one has Read alone.
class FakePortal {
  public:
    // The flag picks the table and with it whether ReadOne exists at all, so a client that calls
    // it on the older portal gets an unknown-method error. As with the watcher, the object is
    // there before the name.
    FakePortal(Peer& peer, bool read_one, std::uint32_t scheme) : peer_(peer), scheme_(scheme) {
        sd_bus_add_object_vtable(peer.get(), object_.out(), path, interface,
                                 read_one ? current : older, this);
        peer.own("org.freedesktop.portal.Desktop");
    }

    // The signal goes out for any key, but only color-scheme changes what later reads return.
    // After a change of accent-color to 0, a portal at scheme 1 still answers 1.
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
        // Read answers with a variant inside a variant, ReadOne with a single one; a client has to
        // unwrap the two differently.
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

    // A reference, so the Peer must outlive the portal. Tests declare the Peer first.
    Peer& peer_;
    std::uint32_t scheme_;
    sd::Slot object_;
};

// A layer test target that notes the items it was sent from.
std::vector<id> chosen;

void probe_choose(id, SEL, id sender) {
    // Noted without a retain; the tests compare these pointers while they still hold the items.
    chosen.push_back(sender);
}

// The static makes the class once for the whole process. A second allocation under the same name
// would fail, and more than one test asks for the probe.
Class probe_class() {
    static const Class probe = [] {
        Class made = objc_allocateClassPair(objc_getClass("NSObject"), "TrayTestProbe", 0);
        // The encoding has to agree with probe_choose: void result, then self, the selector and
        // one object argument.
        class_addMethod(made, sel("choose:"), objc::imp(&probe_choose), "v@:@");
        objc_registerClassPair(made);
        return made;
    }();
    return probe;
}

Owned new_status_item() {
    // The pool ends with this function, so the result must hold a reference of its own before
    // then, which is why it is wrapped as an Owned here and not by the caller.
    const objc::AutoreleasePool pool;
    return Owned::from_autoreleased(send<id, double>(
        send(cls("NSStatusBar"), sel("systemStatusBar")), sel("statusItemWithLength:"), -1.0));
}

// A menu item for the probe; no action when `action` is null.
Owned probe_item(id target, const char* title, const char* action, bool enabled) {
    Owned item = appkit::new_item(title, action ? sel(action) : nullptr);
    send<void, id>(item.get(), sel("setTarget:"), target);
    send<void, BOOL>(item.get(), sel("setEnabled:"), enabled ? YES : NO);
    return item;
}

// Automatic enabling is off by default, so that the enabled flag given to probe_item is the one a
// host sees. With it on, that flag no longer decides.
Owned menu_of(const std::vector<id>& items, bool autoenables = false) {
    Owned menu = Owned::adopt(send(cls("NSMenu"), sel("new")));
    send<void, BOOL>(menu.get(), sel("setAutoenablesItems:"), autoenables ? YES : NO);
    for (id item : items) send<void, id>(menu.get(), sel("addItem:"), item);
    return menu;
}

// Every test has its own bus with a watcher on it and an open pool, and
// leaves no object behind once the pool is gone.
class Tray : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        host_.emplace();
        ASSERT_TRUE(*host_);
        watcher_.emplace(*host_);
        // Counted before the pool opens and compared after it is drained, so objects that a test
        // autoreleases are gone by then and do not show up as leaks.
        baseline_ = live_objects();
        chosen.clear();
        pool_.emplace();
    }
    void TearDown() override {
        run_for(20ms);  // clicks still on their way
        // Has to come before the count below, as objects waiting in the pool are still alive.
        pool_.reset();
        EXPECT_EQ(live_objects(), baseline_) << "objects left alive";
        EXPECT_TRUE(status_items().empty());
        // A test that stops at a failed assertion may leave the session forced, and that must not
        // reach the next test.
        set_desktop_session(std::nullopt);
    }

    // The name of the last item that registered, once one has.
    std::string registered() {
        // Does not fail by itself; after five seconds without a registration the name is empty. A
        // test that makes several items in turn has to clear the watcher's list in between, or it
        // gets the old name back at once.
        eventually([&] { return !watcher_->items.empty(); });
        return watcher_->items.empty() ? std::string() : watcher_->items.back();
    }

    // Get answers with a variant, which show unwraps, so the result is the bare value in text
    // form.
    std::string item_property(const std::string& name, const char* property) {
        return host_->answer(name.c_str(), item_path, properties_interface, "Get", "ss",
                             item_interface, property);
    }

    // Parent 0 is the root and depth -1 sets no limit. The last 0 in the call is the length of an
    // empty list of property names, which asks for all of them.
    std::string layout(const std::string& name, std::int32_t parent = 0, std::int32_t depth = -1) {
        return host_->answer(name.c_str(), menu_path, menu_interface, "GetLayout", "iias", parent,
                             depth, 0);
    }

    // For a variant the varargs take the signature of its contents and then the value, here "s"
    // and an empty string; the unsigned 0 after them is the timestamp.
    std::string event(const std::string& name, std::int32_t item, const char* kind = "clicked") {
        return host_->answer(name.c_str(), menu_path, menu_interface, "Event", "isvu", item, kind,
                             "s", "", 0u);
    }

    // The members are declared in the order they depend on each other, so destruction runs from
    // the pool back to the bus and the daemon ends last.
    PrivateBus bus_;
    std::optional<Peer> host_;
    std::optional<FakeWatcher> watcher_;
    std::size_t baseline_ = 0;
    std::optional<objc::AutoreleasePool> pool_;
};

TEST_F(Tray, RegistersWithTheWatcherAndAgainWithEachNewOwnerOfItsName) {
    Owned item = new_status_item();
    const std::string name = registered();
    // The name carries this process's id and a counter that starts at 1 or later, without leading
    // zeros.
    EXPECT_TRUE(std::regex_match(name, std::regex("org\\.kde\\.StatusNotifierItem-" +
                                                  std::to_string(::getpid()) + "-[1-9][0-9]*")))
        << name;
    ASSERT_EQ(watcher_->senders.size(), 1u);
    // The owner of the registered name must be the very connection that called the watcher.
    EXPECT_EQ(host_->answer("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetNameOwner", "s", name.c_str()),
              "\"" + watcher_->senders[0] + "\"");

    // The panel goes, and with it its watcher; the next one to take the name
    // hears from the item, and so does the one after it.
    watcher_.reset();
    // Closing the old connection is what gives up the watcher's name, since resetting the watcher
    // alone drops just its object.
    host_.emplace();
    for (int restart = 0; restart < 2; ++restart) {
        // Both go at the end of a pass, watcher first, which frees the name for a new owner in the
        // next pass.
        Peer panel;
        FakeWatcher watcher(panel);
        ASSERT_TRUE(eventually([&] { return !watcher.items.empty(); })) << restart;
        EXPECT_EQ(watcher.items, std::vector<std::string>{name}) << restart;
    }
    watcher_.emplace(*host_);
}

TEST_F(Tray, ExportsWhatTheFrontEndDraws) {
    auto shared = std::make_shared<shared::Shared>();
    shared->set({model::Reach::Up, model::SwitchState::On, false, true});
    const Owned target = appkit::Target::make(shared);
    appkit::redraw(target.get());
    const std::string name = registered();
    ASSERT_FALSE(name.empty());

    // The byte counts follow from four bytes a pixel: 36 * 36 * 4 = 5184 and 18 * 18 * 4 = 1296.
    EXPECT_EQ(
        host_->answer(name.c_str(), item_path, properties_interface, "GetAll", "s", item_interface),
        "{\"Category\": \"ApplicationStatus\", \"Id\": \"tonvira\", \"Title\": \"tonvira\", "
        "\"Status\": \"Active\", \"WindowId\": 0, \"IconName\": \"\", "
        "\"IconPixmap\": [(36, 36, <5184 bytes>), (18, 18, <1296 bytes>)], "
        "\"OverlayIconName\": \"\", \"OverlayIconPixmap\": [], "
        "\"AttentionIconName\": \"\", \"AttentionIconPixmap\": [], "
        "\"AttentionMovieName\": \"\", \"ToolTip\": (\"\", [], \"tonvira: On\", \"\"), "
        "\"ItemIsMenu\": true, \"Menu\": \"/MenuBar\"}");
    EXPECT_EQ(
        host_->answer(name.c_str(), menu_path, properties_interface, "GetAll", "s", menu_interface),
        "{\"Version\": 3, \"TextDirection\": \"ltr\", \"Status\": \"normal\", "
        "\"IconThemePath\": []}");

    // The ids are those of this revision; a host reads them from the layout.
    const std::string got = layout(name);
    // Finds the first child, the number after "[(". The match keeps iterators into got, so got has
    // to stay alive and unchanged while first is in use.
    const std::smatch first = [&] {
        std::smatch match;
        std::regex_search(got, match, std::regex(R"(\[\((\d+), )"));
        return match;
    }();
    ASSERT_FALSE(first.empty()) << got;
    const int first_id = std::stoi(first[1]);
    // Ids within a menu are consecutive, so an offset from the first is enough: if the first id is
    // 1, node(2, ...) expects id 3.
    const auto node = [&](int offset, const std::string& properties) {
        return "(" + std::to_string(first_id + offset) + ", {" + properties + "}, [])";
    };
    const std::string separator = "\"type\": \"separator\", \"visible\": true";
    const auto row = [](const std::string& label, bool enabled) {
        return "\"label\": \"" + label + "\", \"enabled\": " + (enabled ? "true" : "false") +
               ", \"visible\": true";
    };
    const std::string quit = "Quit the menu icon (the connection stays as it is)";
    // The leading 2 is the layout's revision. An item without a menu reports 1, and setting its
    // first menu raises it by one.
    EXPECT_EQ(got, "2, (0, {\"children-display\": \"submenu\"}, [" +
                       node(0, row("tonvira: On", false)) + ", " + node(1, separator) + ", " +
                       node(2, row("Pause", true)) + ", " + node(3, row("Turn off", true)) + ", " +
                       node(4, separator) + ", " + node(5, row("Open tonvira panel", true)) + ", " +
                       node(6, row(quit, true)) + "])");
}

TEST_F(Tray, AnswersQueriesOnSingleItemsOfTheMenu) {
    const Owned target = Owned::adopt(send(reinterpret_cast<id>(probe_class()), sel("new")));
    // In menu labels on the bus a single underscore marks an access key, so the item has to double
    // it; the test expects "snake__case__".
    const Owned titled = probe_item(target.get(), "snake_case_", "choose:", true);
    id separator = send(cls("NSMenuItem"), sel("separatorItem"));
    // In a menu that enables its items itself, only an item whose target
    // answers its action is enabled.
    const Owned dead = probe_item(target.get(), "Dead", "missing:", true);
    // The flags of these two are the reverse of the expected result: Dead asks to be enabled and
    // Live to be disabled. The test would fail if the automatic menu simply passed them on.
    const Owned live = probe_item(target.get(), "Live", "choose:", false);
    const Owned manual = menu_of({titled.get(), separator});
    const Owned automatic = menu_of({dead.get(), live.get()}, true);
    Owned item = new_status_item();
    const std::string name = registered();

    // No menu yet: the root alone.
    EXPECT_EQ(layout(name), "1, (0, {\"children-display\": \"submenu\"}, [])");
    send<void, id>(item.get(), sel("setMenu:"), manual.get());
    const std::string shown = layout(name);
    // Skips "[(" and lets stoi stop at the comma after the id.
    const int first = std::stoi(shown.substr(shown.find("[(") + 2));

    const auto prop = [&](std::int32_t node, const char* property) {
        return host_->answer(name.c_str(), menu_path, menu_interface, "GetProperty", "is", node,
                             property);
    };
    const auto group = [&](std::vector<std::int32_t> ids, const char* only) {
        sd::Message call =
            host_->method(name.c_str(), menu_path, menu_interface, "GetGroupProperties");
        // The size is in bytes, four for each 32-bit id.
        sd_bus_message_append_array(call.get(), 'i', ids.data(), ids.size() * 4);
        if (only) {
            sd_bus_message_append(call.get(), "as", 1, only);
        } else {
            // An empty list of names asks for all properties.
            sd_bus_message_append(call.get(), "as", 0);
        }
        const sd::Message reply = host_->await(call);
        return show_all(reply.get());
    };
    const std::string bad = "org.freedesktop.DBus.Error.InvalidArgs";
    const std::string a = std::to_string(first);
    const std::string b = std::to_string(first + 1);
    const std::string labelled =
        "{\"label\": \"snake__case__\", \"enabled\": true, "
        "\"visible\": true}";

    EXPECT_EQ(prop(first, "label"), "\"snake__case__\"");
    EXPECT_EQ(prop(first + 1, "type"), "\"separator\"");
    EXPECT_EQ(prop(0, "children-display"), "\"submenu\"");
    // Asking for a property that an item lacks and asking for an item that does not exist give the
    // same error: a separator has no label, and first + 2 is past the end of this menu.
    EXPECT_EQ(prop(first + 1, "label"), bad);
    EXPECT_EQ(prop(first + 2, "label"), bad);

    // Depth 0 gives the item itself without its children; with a leaf as parent the child list is
    // empty anyway.
    EXPECT_EQ(layout(name, 0, 0), "2, (0, {\"children-display\": \"submenu\"}, [])");
    EXPECT_EQ(layout(name, first), "2, (" + a + ", " + labelled + ", [])");
    // Depth 1 and a list of one name, label. Items without that property still appear, with an
    // empty dictionary.
    EXPECT_EQ(host_->answer(name.c_str(), menu_path, menu_interface, "GetLayout", "iias", 0, 1, 1,
                            "label"),
              "2, (0, {}, [(" + a + ", {\"label\": \"snake__case__\"}, []), (" + b + ", {}, [])])");
    EXPECT_EQ(layout(name, first + 7), bad);

    // An unknown id is left out of the answer and is no error here, unlike in GetProperty and
    // GetLayout.
    EXPECT_EQ(group({first, 99}, nullptr), "[(" + a + ", " + labelled + ")]");
    // An empty list of ids stands for all items, the root included.
    EXPECT_EQ(group({}, "type"),
              "[(0, {}), (" + a + ", {}), (" + b + ", {\"type\": \"separator\"})]");

    EXPECT_EQ(host_->answer(name.c_str(), menu_path, menu_interface, "AboutToShow", "i", 0),
              "false");
    EXPECT_EQ(host_->answer(name.c_str(), menu_path, menu_interface, "AboutToShow", "i", 99), bad);
    // The 3 is the length of the id array. The reply lists the items that need an update, none
    // here, and then the ids it does not know.
    EXPECT_EQ(host_->answer(name.c_str(), menu_path, menu_interface, "AboutToShowGroup", "ai", 3, 0,
                            first, 99),
              "[], [99]");

    send<void, id>(item.get(), sel("setMenu:"), automatic.get());
    // Ids are not used again: the old menu had two items, first and first + 1, so the new one
    // starts at first + 2.
    const int next = first + 2;
    EXPECT_EQ(group({next, next + 1}, "enabled"),
              "[(" + std::to_string(next) + ", {\"enabled\": false}), (" +
                  std::to_string(next + 1) + ", {\"enabled\": true})]");

    // The item's own methods are accepted and do nothing.
    for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu"}) {
        // The empty string is a proper empty reply; an error would show up here as its name.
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
    // The order fixes the ids used below: first_id is First, + 1 the disabled item, + 2 the
    // separator and + 3 Last.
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
        // The one click that should count is sent last, so the others have been answered before
        // chosen can fill.
        EXPECT_EQ(event(name, node, kind), "") << node << kind;
    }
    ASSERT_TRUE(eventually([] { return !chosen.empty(); }));
    // Gives a click that was wrongly accepted the time to arrive before the exact comparison.
    run_for(20ms);
    EXPECT_EQ(chosen, std::vector<::id>{first.get()});

    // A group answers the ids it does not know, and fails when it knows none.
    const auto group = [&](std::vector<int> nodes) {
        sd::Message call = host_->method(name.c_str(), menu_path, menu_interface, "EventGroup");
        // Built by hand, because the number of structures is known only at run time.
        sd_bus_message_open_container(call.get(), 'a', "(isvu)");
        for (int node : nodes)
            sd_bus_message_append(call.get(), "(isvu)", node, "clicked", "s", "", 0u);
        sd_bus_message_close_container(call.get());
        const sd::Message reply = host_->await(call);
        const sd_bus_error* error = sd_bus_message_get_error(reply.get());
        return error ? std::string(error->name) : show_all(reply.get());
    };
    chosen.clear();
    // The unknown id comes back in the reply while the known one in the same call is still
    // clicked, as the check of chosen below confirms.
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
    // Nothing signals that a click was dropped, so the loop runs for a while before chosen is
    // found empty.
    run_for(50ms);
    EXPECT_TRUE(chosen.empty());
    const std::string fresh = layout(name);
    // The new menu's id has to be read from a fresh layout, as the ids do not start over. This
    // click shows that the item still works after the replacement.
    EXPECT_EQ(event(name, std::stoi(fresh.substr(fresh.find("[(") + 2))), "");
    ASSERT_TRUE(eventually([] { return !chosen.empty(); }));
    EXPECT_EQ(chosen, std::vector<::id>{other.get()});
}

TEST_F(Tray, AClickInTheTraySwitchesTheService) {
    test::FakeService service(test::Reply::line(R"({"t":"state","state":"off","linked":true})"));
    // Declared after the service and so restored before it goes; the variable never names a socket
    // whose service has ended.
    const ScopedEnv socket("TONVIRA_MENU_SOCKET", service.path());
    auto shared = std::make_shared<shared::Shared>();
    shared->set({model::Reach::Up, model::SwitchState::On, false, true});
    const Owned target = appkit::Target::make(shared);
    appkit::redraw(target.get());
    const std::string name = registered();
    const std::string got = layout(name);
    const auto at = got.find("\"Turn off\"");
    ASSERT_NE(at, std::string::npos) << got;
    // Goes back from the label to the nearest opening parenthesis, which starts the node. In (4,
    // {"label": "Turn off" the id is therefore 4.
    const int turn_off = std::stoi(got.substr(got.rfind('(', at) + 1));

    EXPECT_EQ(event(name, turn_off), "");
    // The empty reply to the event says nothing about the switch, so the test waits for the shared
    // state to move on before it looks at what the service was sent.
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
    // Listening starts after the first redraw and the first layout, so the signals of the setup
    // are not recorded.
    host_->listen(item_path, item_interface);
    host_->listen(menu_path, menu_interface);

    shared->set({model::Reach::Up, model::SwitchState::Paused, false, true});
    appkit::redraw(target.get());
    ASSERT_TRUE(eventually([&] { return host_->signals.size() >= 3; }));
    // The wait above ends at three signals; this turn of the loop brings in a fourth, if there is
    // one, so that the comparison below would catch it.
    run_for(20ms);
    // The exact order is part of the check. LayoutUpdated carries the new revision 3 and the
    // parent 0, that is, the whole menu changed.
    EXPECT_EQ(host_->signals,
              (std::vector<std::string>{"NewIcon()", "NewToolTip()", "LayoutUpdated(3, 0)"}));
    EXPECT_EQ(item_property(name, "ToolTip"), "(\"\", [], \"tonvira: Paused\", \"\")");
    const std::string after = layout(name);
    // The first three characters are the revision and its comma.
    EXPECT_EQ(before.substr(0, 3), "2, ");
    EXPECT_EQ(after.substr(0, 3), "3, ");
    EXPECT_NE(after.find("\"label\": \"tonvira: Paused\""), std::string::npos) << after;
}

// A 36 x 36 picture of 2 x 2 boxes: in each box the alphas 0, 100, 200 and
// 255 (left to right, top to bottom) around one colour, (10 bx, 10 by, 77);
// the top left box is clear.
Bytes known_rgba() {
    Bytes rgba(36 * 36 * 4);
    constexpr std::uint8_t alphas[] = {0, 100, 200, 255};
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 36; ++x) {
            std::uint8_t* pixel = &rgba[(y * 36 + x) * 4];
            const bool clear = x < 2 && y < 2;
            // Whole-number division gives the two columns of a box the same value: x = 2 and x = 3
            // both give 10. The largest, 10 * 17 = 170, still fits a byte.
            pixel[0] = static_cast<std::uint8_t>(10 * (x / 2));
            pixel[1] = static_cast<std::uint8_t>(10 * (y / 2));
            pixel[2] = 77;
            // The pixel at x = 3, y = 2 is the top right one of box (1, 1): index 0 * 2 + 1 = 1,
            // so alpha 100 with the colour (10, 10, 77).
            pixel[3] = clear ? 0 : alphas[(y % 2) * 2 + x % 2];
        }
    }
    return rgba;
}

Bytes png_of(const Bytes& rgba) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    icon::chunk(out, "IHDR", Bytes{0, 0, 0, 36, 0, 0, 0, 36, 8, 6, 0, 0, 0});
    Bytes rows;
    for (int y = 0; y < 36; ++y) {
        // A PNG row starts with its filter type, and 0 leaves the bytes as they are. The pixels
        // follow, 36 * 4 = 144 bytes a row.
        rows.push_back(0);
        rows.insert(rows.end(), rgba.begin() + y * 144, rgba.begin() + (y + 1) * 144);
    }
    icon::chunk(out, "IDAT", icon::zlib_stream(rows));
    icon::chunk(out, "IEND", {});
    return out;
}

struct Pixmap {
    int width = 0;
    int height = 0;
    Bytes argb;
};

// Reads the property in its binary form, because show prints just the size of a byte array. A
// failed read gives an empty list, which expect_pixmaps then reports as a wrong count.
std::vector<Pixmap> icon_pixmap(Peer& host, const std::string& name) {
    const sd::Message reply = host.call(name.c_str(), item_path, properties_interface, "Get", "ss",
                                        item_interface, "IconPixmap");
    std::vector<Pixmap> out;
    if (!reply || sd_bus_message_enter_container(reply.get(), 'v', "a(iiay)") < 0 ||
        sd_bus_message_enter_container(reply.get(), 'a', "(iiay)") < 0)
        return out;
    // Entering returns 0 at the end of the array and a negative number on an error; both end the
    // loop.
    while (sd_bus_message_enter_container(reply.get(), 'r', "iiay") > 0) {
        Pixmap pixmap;
        const void* bytes = nullptr;
        std::size_t size = 0;
        sd_bus_message_read(reply.get(), "ii", &pixmap.width, &pixmap.height);
        sd_bus_message_read_array(reply.get(), 'y', &bytes, &size);
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        // The bytes belong to the reply, so they are copied before it is released.
        pixmap.argb.assign(first, first + size);
        sd_bus_message_exit_container(reply.get());
        out.push_back(std::move(pixmap));
    }
    return out;
}

// What the pixmaps of the known picture must be, with the template glyph in
// `glyph` or the picture's own colours.
std::vector<Pixmap> known_pixmaps(std::optional<std::uint8_t> glyph) {
    const Bytes rgba = known_rgba();
    Pixmap full{36, 36, {}};
    for (std::size_t at = 0; at < rgba.size(); at += 4) {
        // The alpha moves from the last place to the first: (10, 10, 77, 100) becomes (100, 10,
        // 10, 77), or (100, 255, 255, 255) with a glyph of 0xFF. Clear pixels keep their colour at
        // this size.
        full.argb.push_back(rgba[at + 3]);
        for (int c = 0; c < 3; ++c) full.argb.push_back(glyph ? *glyph : rgba[at + c]);
    }
    Pixmap half{18, 18, {}};
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 18; ++x) {
            // (0 + 100 + 200 + 255) / 4, rounded; the box's one colour.
            if (x == 0 && y == 0) {
                // Without any alpha there is no colour to average, so the clear box is all zeros
                // here, even with a glyph colour.
                half.argb.insert(half.argb.end(), {0, 0, 0, 0});
            } else if (glyph) {
                // 555 / 4 = 138.75, which rounds to 139; cutting it off would give 138.
                half.argb.insert(half.argb.end(), {139, *glyph, *glyph, *glyph});
            } else {
                // Pixel x at half size covers columns 2x and 2x + 1, which share the colour 10 *
                // x, so averaging has to leave it unchanged.
                half.argb.insert(half.argb.end(), {139, static_cast<std::uint8_t>(10 * x),
                                                   static_cast<std::uint8_t>(10 * y), 77});
            }
        }
    }
    return {full, half};
}

void expect_pixmaps(const std::vector<Pixmap>& got, const std::vector<Pixmap>& want,
                    const std::string& what) {
    // Ends this function on a different count, so the loop does not index past the shorter list.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].width, want[i].width) << what << i;
        EXPECT_EQ(got[i].height, want[i].height) << what << i;
        EXPECT_EQ(got[i].argb, want[i].argb) << what << i;
    }
}

Owned known_image(bool is_template) {
    const Owned data = objc::data(png_of(known_rgba()));
    // alloc and init hand over a reference that the caller owns, so it is adopted without another
    // retain.
    Owned image = Owned::adopt(
        send<id, id>(send(cls("NSImage"), sel("alloc")), sel("initWithData:"), data.get()));
    send<void, BOOL>(image.get(), sel("setTemplate:"), is_template ? YES : NO);
    return image;
}

TEST_F(Tray, IconPixmapIsArgbAtFullAndHalfSize) {
    Owned item = new_status_item();
    const std::string name = registered();
    // Borrowed from the item, so it is used only while the item lives.
    id button = send(item.get(), sel("button"));
    EXPECT_EQ(item_property(name, "IconPixmap"), "[]");

    const Owned coloured = known_image(false);
    send<void, id>(button, sel("setImage:"), coloured.get());
    expect_pixmaps(icon_pixmap(*host_, name), known_pixmaps(std::nullopt), "coloured ");
    // With no portal on the bus, a template picture is a dark glyph.
    const Owned shape = known_image(true);
    send<void, id>(button, sel("setImage:"), shape.get());
    expect_pixmaps(icon_pixmap(*host_, name), known_pixmaps(0x00), "template ");
}

TEST_F(Tray, TemplateGlyphFollowsTheColourScheme) {
    // One match for both passes is enough, as it names no sender and so hears the second item too.
    host_->listen(item_path, item_interface);
    for (const bool read_one : {true, false}) {
        SCOPED_TRACE(read_one ? "ReadOne" : "Read alone");
        Peer desktop;
        // Starts in the dark scheme, 1, for which the glyph has to be white, 0xFF.
        FakePortal portal(desktop, read_one, 1);
        Owned item = new_status_item();
        const Owned shape = known_image(true);
        send<void, id>(send(item.get(), sel("button")), sel("setImage:"), shape.get());
        const std::string name = registered();
        // The watcher hears of the item only once the scheme is known.
        expect_pixmaps(icon_pixmap(*host_, name), known_pixmaps(0xFF), "dark scheme ");

        host_->signals.clear();
        // An unrelated key goes first. If the item reacted to it, there would be two signals where
        // the test expects exactly one.
        portal.change("org.freedesktop.appearance", "accent-color", 0);
        portal.change("org.freedesktop.appearance", "color-scheme", 2);
        ASSERT_TRUE(eventually([&] { return !host_->signals.empty(); }));
        run_for(20ms);
        EXPECT_EQ(host_->signals, std::vector<std::string>{"NewIcon()"});
        expect_pixmaps(icon_pixmap(*host_, name), known_pixmaps(0x00), "light scheme ");
        // Otherwise registered would return the name of this pass's item in the next one, without
        // waiting.
        watcher_->items.clear();
    }
}

TEST_F(Tray, RemovalTakesTheItemOffTheBus) {
    // The two ways off the bus: removal through the status bar while the test still holds the
    // item, and dropping the last reference.
    for (const bool removed : {true, false}) {
        Owned item = new_status_item();
        const std::string name = registered();
        ASSERT_TRUE(host_->has_owner(name));
        if (removed) {
            send<void, id>(send(cls("NSStatusBar"), sel("systemStatusBar")),
                           sel("removeStatusItem:"), item.get());
            EXPECT_TRUE(status_items().empty());
        } else {
            item.reset();
        }
        // The daemon learns of the release over the connection, so the name may stay for a few
        // turns of the loop.
        EXPECT_TRUE(eventually([&] { return !host_->has_owner(name); })) << removed;
        // A removed item still answers in memory, and changes reach no bus.
        if (item) send<void, id>(item.get(), sel("setMenu:"), menu_of({}).get());
        watcher_->items.clear();
    }
}

TEST_F(Tray, ADesktopSessionIsABusWithAWatcher) {
    const auto session = [] {
        const void* found = CGSessionCopyCurrentDictionary();
        // A function with Copy in its name hands over a reference that the caller must release,
        // and CFRelease does not accept null. After that the pointer is only compared, never
        // followed.
        if (found) CFRelease(found);
        return found != nullptr;
    };
    EXPECT_TRUE(session());
    // A forced answer wins over what the bus says; nullopt brings the detection back.
    set_desktop_session(false);
    EXPECT_FALSE(session());
    set_desktop_session(std::nullopt);

    watcher_.reset();
    // The old connection has to close for the watcher's name to become free.
    host_.emplace();
    EXPECT_FALSE(session()) << "no watcher";
    set_desktop_session(true);
    EXPECT_TRUE(session());
    set_desktop_session(std::nullopt);
    {
        // Covers the private bus's address for this block; the guard puts it back at the end.
        const ScopedEnv nowhere("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        EXPECT_FALSE(session()) << "no bus at the address";
    }
    {
        const ScopedEnv no_address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        // Without an address sd-bus falls back to a socket under XDG_RUNTIME_DIR, so both
        // variables have to be absent for there to be no bus at all.
        const ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_FALSE(session()) << "no address at all";
        // Forced, the layer works in memory without a bus.
        set_desktop_session(true);
        EXPECT_TRUE(session());
        Owned item = new_status_item();
        ASSERT_TRUE(item);
        EXPECT_EQ(status_items(), std::vector<id>{item.get()});
    }
    watcher_.emplace(*host_);
}

TEST_F(Tray, GuiCheckMakesTheItemOnTheBusAndTakesItOff) {
    // Runs the built program as a process of its own, so its item has its own connection, which
    // closes when the program exits.
    const test::Run check = test::run({TONVIRA_MENU_BINARY, "--gui-check"});
    EXPECT_EQ(
        check.out,
        "gui-check ok: status item with a template picture and a menu of 3 rows, read back\n");
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.status, 0);
    // The daemon may see the program's connection go a moment after it exits.
    EXPECT_TRUE(eventually([&] {
        // The search is for a part of a name in the printed list. The watcher's own name, which
        // stays on the bus, does not contain it.
        return host_
                   ->answer("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "ListNames", nullptr)
                   .find("StatusNotifierItem") == std::string::npos;
    }));
}

}  // namespace
}  // namespace tonvira::platform
