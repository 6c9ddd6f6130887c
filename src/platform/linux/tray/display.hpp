// The display's XSETTINGS manager, read on libxcb: the owner of the selection
// _XSETTINGS_S<screen>, its _XSETTINGS_SETTINGS property, and the events that
// say it changed, went or was replaced; and in the same way the colour that
// an XEmbed tray (the owner of _NET_SYSTEM_TRAY_S<screen>) asks its icons to
// be drawn in, its _NET_SYSTEM_TRAY_COLORS. libxcb speaks the protocol; this
// module owns the socket and the deadlines, because libxcb waits without end
// for a set-up reply or a packet body that a server never finishes sending.
//
// Every exchange (the set-up with its atoms; one settings read; one drain of
// what the server sent) ends by one deadline, the patience, whatever the
// server sends meanwhile. A server that keeps talking is heard a socket's
// read at a time, by changed(), so the caller's loop serves others between.
//
// Main thread only; a Display is served by the caller's loop through its fd.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/linux/tray/xsettings.hpp"

struct xcb_connection_t;

namespace tonvira::platform::tray {

// Closes its descriptor when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// How long the main thread waits for each exchange with the display, which
// a local X server answers in microseconds.
inline constexpr std::chrono::milliseconds display_patience{250};

// Whether the X server of DISPLAY finishes the set-up (its atoms included)
// within `patience`, so that another client may open it without waiting on
// a stuck server. A display of another host is not checked, as our
// connection reads local displays alone, and counts as answering.
bool display_answers(std::chrono::milliseconds patience);

class Display {
  public:
    // Connects to DISPLAY over its local socket, with the MIT-MAGIC-COOKIE-1
    // that the authority file holds for it; null without a local display or
    // when the server refuses or does not answer within `patience`.
    static std::unique_ptr<Display> open(std::chrono::milliseconds patience);
    // Speaks to a server already connected on `fd`, sending `cookie` (none
    // when empty); tests give one end of a socket pair.
    static std::unique_ptr<Display> over(Fd fd, int screen, std::vector<std::uint8_t> cookie,
                                         std::chrono::milliseconds patience);

    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // The manager's string settings, now; nothing when the screen has no
    // manager or what it holds cannot be read. From then on the manager's
    // changes, its going and a new one's coming are heard on fd().
    std::optional<Settings> settings();

    // The foreground colour, 16 bits a channel, that the screen's XEmbed tray
    // sets in its _NET_SYSTEM_TRAY_COLORS (the first three of its twelve
    // CARDINALs: the colour of its text, as it draws a symbolic icon); nothing
    // when there is no such tray or it sets none. From then on the tray's
    // changes, its going and a new one's coming are heard on fd() too.
    struct Colour {
        std::uint16_t red = 0;
        std::uint16_t green = 0;
        std::uint16_t blue = 0;
        bool operator==(const Colour&) const = default;
    };
    std::optional<Colour> tray_foreground();
    // Both, within the one deadline of a single exchange.
    struct Both {
        std::optional<Settings> settings;
        std::optional<Colour> tray_foreground;
    };
    Both both();

    // Takes what the server sent, with one read of the socket. True when the
    // settings or the tray's colour may have changed since they were last read, and false
    // otherwise; a connection that failed or ended stays quiet for good
    // (`broken`).
    bool changed();
    bool broken() const;

    // For the caller's loop: readable when the server has sent something.
    int fd() const { return xcb_fd_; }

  private:
    class Watchdog;
    class Exchange;
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const;
    };

    Display(Fd fd, int screen, std::chrono::milliseconds patience);
    bool setup(std::vector<std::uint8_t> cookie);
    // The reply to `request`, whole, or null for an error, a connection that
    // ended or the exchange's deadline; events read on the way are noted.
    // Free it with std::free.
    void* reply(unsigned request, const Exchange& exchange, std::optional<unsigned> since);
    // Takes the events libxcb has read and not yet given; with `since`, only
    // those the server sent once it had request `since`.
    void note_events(std::optional<unsigned> since);
    void note(const void* event, std::optional<unsigned> since);
    void give_up();
    bool flush();
    // The two reads within `exchange`; `since` is the read's first request,
    // set by the first request sent.
    std::optional<Settings> settings_in(const Exchange& exchange, std::optional<unsigned>& since);
    std::optional<Colour> tray_in(const Exchange& exchange, std::optional<unsigned>& since);
    // The owner of `selection`, now, asked within `exchange`; its changes and
    // its end are heard from then on, `watched` naming the window followed.
    std::optional<std::uint32_t> owner_of(std::uint32_t selection, std::uint32_t& watched,
                                          const Exchange& exchange, std::optional<unsigned>& since);

    Fd fd_;  // ours, for the watchdog; libxcb has a duplicate of its own
    int screen_;
    std::chrono::milliseconds patience_;
    std::unique_ptr<xcb_connection_t, Disconnect> connection_;
    int xcb_fd_ = -1;
    bool broken_ = false;
    std::uint32_t root_ = 0;
    std::uint32_t selection_ = 0;  // _XSETTINGS_S<screen>
    std::uint32_t property_ = 0;   // _XSETTINGS_SETTINGS
    std::uint32_t manager_atom_ = 0;
    std::uint32_t manager_ = 0;  // the manager's window, 0 for none
    // Asked for with the tray's first read, so that a display without one
    // costs the set-up nothing.
    std::uint32_t tray_selection_ = 0;  // _NET_SYSTEM_TRAY_S<screen>
    std::uint32_t tray_property_ = 0;   // _NET_SYSTEM_TRAY_COLORS
    std::uint32_t tray_ = 0;            // the tray's window, 0 for none
    bool changed_ = false;
    // Last: it goes first, so that it never ends a connection being closed.
    std::unique_ptr<Watchdog> watchdog_;
};

}  // namespace tonvira::platform::tray
