// The least X11 client that reads the desktop's theme: it connects to the
// display's local socket (with the MIT-MAGIC-COOKIE-1 of the user's
// authority file), finds the XSETTINGS manager of its screen (the owner of
// the selection _XSETTINGS_S<screen>), reads its _XSETTINGS_SETTINGS
// property and hears when that changes. Everything it reads comes from
// another process: every length is checked before it is used, and no read
// waits beyond the patience it was opened with.
//
// Main thread only; a Display is served by the caller's loop through its fd.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tonvira::platform::tray::x11 {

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

// Where DISPLAY points: the local server's number and the screen. Nothing for
// a display on another host, which is reached over TCP, or a name that is no
// display.
struct Address {
    int number = 0;
    int screen = 0;
};
std::optional<Address> parse_display(std::string_view name);

// The cookie of an authority file (its bytes) for a display number on this
// host: an entry of family local with this host's name, or of family wild,
// for the number or any. Empty when none is there or the file is cut short.
std::vector<std::uint8_t> find_cookie(std::span<const std::uint8_t> file, std::string_view host,
                                      int number);

// The string settings of an _XSETTINGS_SETTINGS property, in their order;
// integers and colours are checked and passed over. Nothing when the bytes
// are not a whole, well-formed property.
using Settings = std::vector<std::pair<std::string, std::string>>;
std::optional<Settings> parse_settings(std::span<const std::uint8_t> property);

class Display {
  public:
    // Connects to DISPLAY over its local socket, with the cookie of
    // XAUTHORITY or ~/.Xauthority when there is one; null without a display
    // or when the server refuses or does not answer within `patience`.
    static std::unique_ptr<Display> open(std::chrono::milliseconds patience);
    // Speaks to a server already connected on `fd`, sending `cookie` (none
    // when empty); tests give one end of a socket pair.
    static std::unique_ptr<Display> over(Fd fd, int screen, std::vector<std::uint8_t> cookie,
                                         std::chrono::milliseconds patience);

    // The manager's string settings, now; nothing when the screen has no
    // manager or what it holds cannot be read. From then on the manager's
    // changes, its going and a new one's coming are heard on fd().
    std::optional<Settings> settings();

    // Reads what the server sent without waiting. True when the settings may
    // have changed since they were last read, and false otherwise; a
    // connection that failed or ended stays quiet for good (`broken`).
    bool changed();
    bool broken() const { return broken_; }

    // For the caller's loop: readable when the server has sent something.
    int fd() const { return fd_.get(); }

  private:
    Display(Fd fd, int screen, std::chrono::milliseconds patience)
        : fd_(std::move(fd)), screen_(screen), patience_(patience) {}

    bool setup(const std::vector<std::uint8_t>& cookie);
    bool send_request(std::vector<std::uint8_t> request);
    // The reply to the request of sequence number `sequence`, whole; events
    // read on the way are noted, and an error or a break gives nothing.
    std::optional<std::vector<std::uint8_t>> reply(std::uint16_t sequence);
    std::optional<std::uint32_t> atom(std::string_view name);
    // One message from the server: 32 bytes and, for a reply, what follows.
    std::optional<std::vector<std::uint8_t>> next_message(bool wait);
    bool fill(std::size_t wanted, bool wait);
    void note_event(std::span<const std::uint8_t> event);
    bool fail();

    Fd fd_;
    int screen_;
    std::chrono::milliseconds patience_;
    std::vector<std::uint8_t> in_;  // read and not yet taken
    std::uint16_t sequence_ = 0;    // of the last request sent
    std::uint32_t root_ = 0;
    std::uint32_t selection_ = 0;  // _XSETTINGS_S<screen>
    std::uint32_t property_ = 0;   // _XSETTINGS_SETTINGS
    std::uint32_t manager_atom_ = 0;
    std::uint32_t manager_ = 0;  // the manager's window, 0 for none
    bool changed_ = false;
    bool broken_ = false;
};

}  // namespace tonvira::platform::tray::x11
