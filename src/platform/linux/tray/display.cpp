// The XSETTINGS reader on libxcb, and what bounds it: the local socket and
// the cookie found here, and a watchdog thread that ends the connection when
// an exchange outlives its deadline.
#include "platform/linux/tray/display.hpp"

#include <X11/Xauth.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace tonvira::platform::tray {
namespace {

using Clock = std::chrono::steady_clock;

// The most of a property asked for, in 4-byte units: a manager's settings
// take a few kilobytes.
constexpr std::uint32_t property_longs = 16384;

struct Free {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

// The root window of `screen`. libxcb takes the set-up's lengths on trust,
// so each screen and depth passed over is checked to lie within it.
std::optional<std::uint32_t> root_of(const xcb_setup_t* setup, int screen) {
    if (!setup || screen >= setup->roots_len) return std::nullopt;
    const auto* start = reinterpret_cast<const std::uint8_t*>(setup);
    const std::size_t size = 8 + 4 * std::size_t{setup->length};
    std::size_t at = static_cast<std::size_t>(
        reinterpret_cast<const std::uint8_t*>(xcb_setup_roots_iterator(setup).data) - start);
    for (int each = 0;; ++each) {
        xcb_screen_t found;
        if (at > size || size - at < sizeof found) return std::nullopt;
        std::memcpy(&found, start + at, sizeof found);
        if (each == screen) return found.root;
        at += sizeof found;
        for (int depth = 0; depth < found.allowed_depths_len; ++depth) {
            xcb_depth_t visuals;
            if (at > size || size - at < sizeof visuals) return std::nullopt;
            std::memcpy(&visuals, start + at, sizeof visuals);
            at += sizeof visuals + std::size_t{visuals.visuals_len} * sizeof(xcb_visualtype_t);
        }
    }
}

Fd connect_local(int number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    // The abstract name first, as libxcb's own connect does, then the path.
    for (const bool abstract : {true, false}) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fd.get() < 0) return {};
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        if (path.size() + offset >= sizeof address.sun_path) return {};
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                   path.size() + (abstract ? 0 : 1));
        // Non-blocking, so that a server whose backlog is full is no display
        // rather than a wait.
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0)
            return fd;
    }
    return {};
}

// The MIT-MAGIC-COOKIE-1 of the authority file (XAUTHORITY or
// ~/.Xauthority) for a local display of this host; empty for none.
std::vector<std::uint8_t> cookie_for(int number) {
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return {};
    const std::string display = std::to_string(number);
    char method[] = "MIT-MAGIC-COOKIE-1";
    char* methods[] = {method};
    const int lengths[] = {static_cast<int>(sizeof method - 1)};
    Xauth* auth = XauGetBestAuthByAddr(FamilyLocal, static_cast<unsigned short>(std::strlen(host)),
                                       host, static_cast<unsigned short>(display.size()),
                                       display.c_str(), 1, methods, lengths);
    if (!auth) return {};
    std::vector<std::uint8_t> cookie(auth->data, auth->data + auth->data_length);
    XauDisposeAuth(auth);
    return cookie;
}

}  // namespace

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// One thread for the Display's life that shuts the socket down for reading
// when an exchange is still going at its deadline: libxcb's own waits then
// see the end of the stream and give up, and the connection stays broken.
// Only for reading: libxcb may still write what it holds once its read has
// failed, and a socket shut for writing would raise SIGPIPE then. Deadlines
// only grow, so a thread asleep until an earlier one is not woken for a
// later one.
class Display::Watchdog {
  public:
    explicit Watchdog(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void arm(Clock::time_point deadline) {
        bool wake = false;
        {
            const std::lock_guard lock(mutex_);
            deadline_ = deadline;
            wake = !asleep_until_ || deadline < *asleep_until_;
        }
        if (wake) wake_.notify_one();
    }
    void disarm() {
        const std::lock_guard lock(mutex_);
        deadline_.reset();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (deadline_ && Clock::now() >= *deadline_) {
                // Under the lock, so that a disarmed exchange is never cut.
                ::shutdown(fd_, SHUT_RD);
                deadline_.reset();
            }
            asleep_until_ = deadline_;
            if (deadline_) {
                wake_.wait_until(lock, *deadline_);
            } else {
                wake_.wait(lock);
            }
        }
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Clock::time_point> deadline_;
    std::optional<Clock::time_point> asleep_until_;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once the rest is there
};

// One exchange with the server, from the first request to the last reply:
// one deadline for all of it, whatever the server sends meanwhile.
class Display::Exchange {
  public:
    explicit Exchange(Display& display)
        : display_(display), deadline_(Clock::now() + display.patience_) {
        display.watchdog_->arm(deadline_);
    }
    ~Exchange() {
        display_.watchdog_->disarm();
        if (display_.connection_ && xcb_connection_has_error(display_.connection_.get()))
            display_.broken_ = true;
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    Clock::time_point deadline() const { return deadline_; }

  private:
    Display& display_;
    Clock::time_point deadline_;
};

void Display::Disconnect::operator()(xcb_connection_t* connection) const {
    xcb_disconnect(connection);
}

Display::Display(Fd fd, int screen, std::chrono::milliseconds patience)
    : fd_(std::move(fd)),
      screen_(screen),
      patience_(patience),
      watchdog_(std::make_unique<Watchdog>(fd_.get())) {}

Display::~Display() = default;

namespace {

// The display that DISPLAY names, when the name can be read.
struct Named {
    bool remote = false;  // on another host, reached over the network
    int number = 0;
    int screen = 0;
};
std::optional<Named> named_display() {
    char* host = nullptr;
    Named named;
    if (xcb_parse_display(nullptr, &host, &named.number, &named.screen) == 0) return std::nullopt;
    const std::string host_name = host;
    std::free(host);
    named.remote = !host_name.empty() && host_name != "unix";
    return named;
}

}  // namespace

bool display_answers(std::chrono::milliseconds patience) {
    const std::optional<Named> named = named_display();
    if (!named) return false;
    return named->remote || Display::open(patience) != nullptr;
}

std::unique_ptr<Display> Display::open(std::chrono::milliseconds patience) {
    const std::optional<Named> named = named_display();
    // Another host's display is reached over the network, which is not read.
    if (!named || named->remote) return nullptr;
    Fd fd = connect_local(named->number);
    if (fd.get() < 0) return nullptr;
    return over(std::move(fd), named->screen, cookie_for(named->number), patience);
}

std::unique_ptr<Display> Display::over(Fd fd, int screen, std::vector<std::uint8_t> cookie,
                                       std::chrono::milliseconds patience) {
    if (fd.get() < 0 || screen < 0) return nullptr;
    std::unique_ptr<Display> display(new Display(std::move(fd), screen, patience));
    if (!display->setup(std::move(cookie))) return nullptr;
    return display;
}

bool Display::setup(std::vector<std::uint8_t> cookie) {
    // libxcb closes what it is given, even when it fails; the watchdog's
    // descriptor stays ours until the watchdog has gone.
    const int given = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (given < 0) return false;
    const Exchange exchange(*this);
    char method[] = "MIT-MAGIC-COOKIE-1";
    xcb_auth_info_t auth{static_cast<int>(sizeof method - 1), method,
                         static_cast<int>(cookie.size()), reinterpret_cast<char*>(cookie.data())};
    const bool with_cookie = !cookie.empty() && cookie.size() <= 0xFFFF;
    connection_.reset(xcb_connect_to_fd(given, with_cookie ? &auth : nullptr));
    xcb_connection_t* c = connection_.get();
    if (xcb_connection_has_error(c)) return false;
    const auto root = root_of(xcb_get_setup(c), screen_);
    if (!root) return false;
    root_ = *root;
    const auto intern = [c](std::string_view name) {
        return xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
    };
    const xcb_intern_atom_cookie_t asked[] = {
        intern("_XSETTINGS_S" + std::to_string(screen_)),
        intern("_XSETTINGS_SETTINGS"),
        intern("MANAGER"),
    };
    // A new manager says so to the root window's structure listeners.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &mask);
    if (!flush()) return false;
    std::uint32_t atoms[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        const Reply<xcb_intern_atom_reply_t> answer(static_cast<xcb_intern_atom_reply_t*>(
            reply(asked[i].sequence, exchange, std::nullopt)));
        if (!answer || answer->atom == XCB_ATOM_NONE) return false;
        atoms[i] = answer->atom;
    }
    selection_ = atoms[0];
    property_ = atoms[1];
    manager_atom_ = atoms[2];
    xcb_fd_ = xcb_get_file_descriptor(c);
    return !broken();
}

bool Display::flush() {
    return xcb_flush(connection_.get()) > 0;
}

void Display::give_up() {
    // As the watchdog does: a server that answers late is no use to us.
    ::shutdown(fd_.get(), SHUT_RD);
    broken_ = true;
}

void* Display::reply(unsigned request, const Exchange& exchange, std::optional<unsigned> since) {
    xcb_connection_t* c = connection_.get();
    for (;;) {
        void* answer = nullptr;
        xcb_generic_error_t* error = nullptr;
        // Reads the socket once when the reply is not there yet.
        const int got = xcb_poll_for_reply(c, request, &answer, &error);
        note_events(since);
        if (got) {
            std::free(error);
            return answer;
        }
        if (xcb_connection_has_error(c)) return nullptr;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(exchange.deadline() - Clock::now());
        if (left.count() <= 0) {
            give_up();
            return nullptr;
        }
        pollfd ready{fd_.get(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            give_up();
            return nullptr;
        }
    }
}

void Display::note_events(std::optional<unsigned> since) {
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_.get())) {
        note(event, since);
        std::free(event);
    }
}

void Display::note(const void* event, std::optional<unsigned> since) {
    xcb_generic_event_t generic;
    std::memcpy(&generic, event, sizeof generic);
    // What the server sent before it had the read's first request is in
    // what the read found.
    if (since && static_cast<std::int32_t>(generic.full_sequence - *since) < 0) return;
    switch (generic.response_type & 0x7F) {
        case XCB_PROPERTY_NOTIFY: {
            xcb_property_notify_event_t notify;
            std::memcpy(&notify, event, sizeof notify);
            if (manager_ != 0 && notify.window == manager_ && notify.atom == property_)
                changed_ = true;
            if (tray_ != 0 && notify.window == tray_ && notify.atom == tray_property_)
                changed_ = true;
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            xcb_destroy_notify_event_t notify;
            std::memcpy(&notify, event, sizeof notify);
            if (manager_ != 0 && notify.window == manager_) {
                manager_ = 0;
                changed_ = true;
            }
            if (tray_ != 0 && notify.window == tray_) {
                tray_ = 0;
                changed_ = true;
            }
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            // A manager that takes the selection: its data names the selection.
            xcb_client_message_event_t message;
            std::memcpy(&message, event, sizeof message);
            if (message.format == 32 && message.type == manager_atom_ &&
                (message.data.data32[1] == selection_ ||
                 (tray_selection_ != 0 && message.data.data32[1] == tray_selection_)))
                changed_ = true;
            break;
        }
        default:
            break;
    }
}

bool Display::changed() {
    if (!broken()) {
        const Exchange exchange(*this);
        // libxcb reads the socket only when its queue is empty: one read, and
        // what it held. A server that keeps talking is heard at the next
        // call, once the caller's loop has served the rest.
        if (xcb_generic_event_t* first = xcb_poll_for_event(connection_.get())) {
            note(first, std::nullopt);
            std::free(first);
            note_events(std::nullopt);
        }
    }
    return std::exchange(changed_, false);
}

bool Display::broken() const {
    return broken_ || !connection_ || xcb_connection_has_error(connection_.get()) != 0;
}

std::optional<std::uint32_t> Display::owner_of(std::uint32_t selection, std::uint32_t& watched,
                                               const Exchange& exchange,
                                               std::optional<unsigned>& since) {
    xcb_connection_t* c = connection_.get();
    const auto owner_asked = xcb_get_selection_owner(c, selection);
    if (!since) since = owner_asked.sequence;
    if (!flush()) return std::nullopt;
    const Reply<xcb_get_selection_owner_reply_t> owner_answer(
        static_cast<xcb_get_selection_owner_reply_t*>(
            reply(owner_asked.sequence, exchange, since)));
    if (!owner_answer) return std::nullopt;
    const std::uint32_t owner = owner_answer->owner;
    if (owner == XCB_WINDOW_NONE) {
        watched = 0;
        return std::nullopt;
    }
    if (owner != watched) {
        // Its changes to the property, and its end, from now on.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, owner, XCB_CW_EVENT_MASK, &mask);
        watched = owner;
    }
    return owner;
}

std::optional<Settings> Display::settings() {
    if (broken()) return std::nullopt;
    const Exchange exchange(*this);
    std::optional<unsigned> since;
    return settings_in(exchange, since);
}

std::optional<Display::Colour> Display::tray_foreground() {
    if (broken()) return std::nullopt;
    const Exchange exchange(*this);
    std::optional<unsigned> since;
    return tray_in(exchange, since);
}

Display::Both Display::both() {
    Both both;
    if (broken()) return both;
    // One deadline for the two, so that a read holds the caller's loop no
    // longer than any other exchange; a change heard once the first request
    // was sent is a change, whichever of the two it concerns.
    const Exchange exchange(*this);
    std::optional<unsigned> since;
    both.settings = settings_in(exchange, since);
    if (!broken()) both.tray_foreground = tray_in(exchange, since);
    return both;
}

std::optional<Settings> Display::settings_in(const Exchange& exchange,
                                             std::optional<unsigned>& since) {
    xcb_connection_t* c = connection_.get();
    const std::optional<std::uint32_t> owner = owner_of(selection_, manager_, exchange, since);
    if (!owner) return std::nullopt;
    // The property's own type, from its start, as much as a manager writes.
    const auto property_asked =
        xcb_get_property(c, 0, *owner, property_, property_, 0, property_longs);
    if (!flush()) return std::nullopt;
    const Reply<xcb_get_property_reply_t> answer(
        static_cast<xcb_get_property_reply_t*>(reply(property_asked.sequence, exchange, since)));
    if (!answer) return std::nullopt;
    // Bytes of 8 bits, of the right type, all of them, and within the reply.
    if (answer->format != 8 || answer->type != property_ || answer->bytes_after != 0 ||
        answer->value_len > 4 * std::size_t{answer->length})
        return std::nullopt;
    return parse_settings(std::span(
        static_cast<const std::uint8_t*>(xcb_get_property_value(answer.get())), answer->value_len));
}

std::optional<Display::Colour> Display::tray_in(const Exchange& exchange,
                                                std::optional<unsigned>& since) {
    xcb_connection_t* c = connection_.get();
    if (tray_selection_ == 0) {
        const auto intern = [c](std::string_view name) {
            return xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
        };
        const xcb_intern_atom_cookie_t asked[] = {
            intern("_NET_SYSTEM_TRAY_S" + std::to_string(screen_)),
            intern("_NET_SYSTEM_TRAY_COLORS"),
        };
        if (!since) since = asked[0].sequence;
        if (!flush()) return std::nullopt;
        std::uint32_t atoms[2] = {};
        for (std::size_t i = 0; i < 2; ++i) {
            const Reply<xcb_intern_atom_reply_t> answer(
                static_cast<xcb_intern_atom_reply_t*>(reply(asked[i].sequence, exchange, since)));
            if (!answer || answer->atom == XCB_ATOM_NONE) return std::nullopt;
            atoms[i] = answer->atom;
        }
        tray_selection_ = atoms[0];
        tray_property_ = atoms[1];
    }
    const std::optional<std::uint32_t> owner = owner_of(tray_selection_, tray_, exchange, since);
    if (!owner) return std::nullopt;
    // Twelve CARDINALs: the foreground, error, warning and success colours.
    const auto property_asked =
        xcb_get_property(c, 0, *owner, tray_property_, XCB_ATOM_CARDINAL, 0, 12);
    if (!flush()) return std::nullopt;
    const Reply<xcb_get_property_reply_t> answer(
        static_cast<xcb_get_property_reply_t*>(reply(property_asked.sequence, exchange, since)));
    if (!answer) return std::nullopt;
    // Words of 32 bits, of the right type, within the reply; a channel of 16.
    if (answer->format != 32 || answer->type != XCB_ATOM_CARDINAL || answer->value_len < 3 ||
        answer->value_len > std::size_t{answer->length})
        return std::nullopt;
    std::uint32_t channels[3];
    std::memcpy(channels, xcb_get_property_value(answer.get()), sizeof channels);
    for (const std::uint32_t channel : channels) {
        if (channel > 0xFFFF) return std::nullopt;
    }
    return Colour{static_cast<std::uint16_t>(channels[0]), static_cast<std::uint16_t>(channels[1]),
                  static_cast<std::uint16_t>(channels[2])};
}

}  // namespace tonvira::platform::tray
