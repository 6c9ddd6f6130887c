// A fake X server on a thread of its own, for the display reader's tests: it
// reads what the client sends, request by request, and answers each as the
// test says, by its sequence number; it may also talk unasked, now and then
// or without pause. It serves one end of a socket pair, or the first client
// of a display number's abstract socket. Also the bytes a server says.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/tray/display.hpp"

namespace tonvira::platform::x_test {

using Bytes = std::vector<std::uint8_t>;
using tray::Fd;

void put16(Bytes& out, std::uint16_t v, bool big = false);
void put32(Bytes& out, std::uint32_t v, bool big = false);
// Text padded to four bytes.
void put_text(Bytes& out, std::string_view text);
Bytes joined(std::initializer_list<Bytes> parts);
Bytes prefix(const Bytes& bytes, std::size_t size);

// One setting of an XSETTINGS property: type 0 integer, 1 string, 2 colour.
struct Setting {
    std::uint8_t type;
    std::string name;
    std::string text;  // a string's value
};
Bytes settings_blob(const std::vector<Setting>& settings, bool big = false);

// The numbers the fake server gives.
constexpr std::uint32_t root = 0x2A;
constexpr std::uint32_t selection_atom = 100;  // _XSETTINGS_S0
constexpr std::uint32_t property_atom = 101;   // _XSETTINGS_SETTINGS
constexpr std::uint32_t manager_atom = 102;    // MANAGER
constexpr std::uint32_t manager_window = 0x600001;

// A set-up reply of one pixmap format and `screens` screens, each with one
// depth of one visual.
Bytes setup_reply(std::uint8_t screens = 1);
// A reply: the words at offsets 8 to 28, and what follows the 32 bytes.
Bytes reply(std::uint16_t sequence, std::array<std::uint32_t, 6> words, const Bytes& extra = {},
            std::uint8_t data = 0, std::optional<std::uint32_t> extra_length = std::nullopt);
Bytes error(std::uint16_t sequence, std::uint8_t code);
// An event sent once the server had request `sequence`.
Bytes event(std::uint8_t code, std::uint8_t detail, std::uint16_t sequence,
            std::array<std::uint32_t, 4> words);
// A property of bytes of the type _XSETTINGS_SETTINGS.
Bytes property_reply(std::uint16_t sequence, const Bytes& value);
// The manager's property changed, or its window went.
Bytes property_changed(std::uint16_t sequence);

// What the client sent: the set-up request (sequence 0) or one request.
struct Request {
    std::uint16_t sequence;
    std::uint8_t opcode;  // 0 for the set-up
    Bytes bytes;
};
using Answers = std::function<Bytes(const Request&)>;

// Answers by sequence number from a table; nothing for the others.
Answers script(std::map<std::uint16_t, Bytes> table);
// A display whose XSETTINGS manager holds `value`, as a server answers:
// atoms by name, the selection's owner, the property; errors for the rest.
Answers manager(Bytes value);

struct Behaviour {
    Answers answers{};
    // Once it answered this request (0: the set-up), the server says no
    // more but still reads.
    std::optional<std::uint16_t> quiet_after{};
    // Said unasked every `every` (zero: as fast as the socket takes it),
    // given the last sequence number the server had.
    std::function<Bytes(std::uint16_t)> chatter{};
    std::chrono::milliseconds every{50};
};

class FakeXServer {
  public:
    // Serves one end of a socket pair; the client takes the other.
    explicit FakeXServer(Behaviour behaviour);
    // Serves the first client of "\0/tmp/.X11-unix/X<number()>", a number
    // no other server listens on.
    static std::unique_ptr<FakeXServer> listening(Behaviour behaviour);
    ~FakeXServer();
    FakeXServer(const FakeXServer&) = delete;
    FakeXServer& operator=(const FakeXServer&) = delete;

    Fd client() { return std::move(client_); }
    int number() const { return number_; }

    // Says the bytes, and returns once the socket has them.
    void say(const Bytes& bytes);
    // Closes the connection, and returns once it is closed.
    void hang_up();
    // Everything the client sent so far, and how often it sent a request.
    Bytes heard();
    int asked(std::uint8_t opcode);

  private:
    struct Listening {};
    FakeXServer(Behaviour behaviour, Listening);
    void run();
    void take(const std::uint8_t* bytes, std::size_t size);
    bool send_out();
    void command(const std::function<void()>& change);

    Behaviour behaviour_;
    int number_ = -1;
    Fd client_;  // the client's end of a pair, till it is taken
    Fd listener_;
    Fd wake_read_;
    Fd wake_write_;

    // The server's thread alone.
    Fd peer_;
    Bytes in_;
    Bytes out_;
    bool set_up_ = false;
    bool quiet_ = false;
    std::uint16_t sequence_ = 0;
    std::chrono::steady_clock::time_point next_chatter_;
    Bytes flood_;
    std::uint16_t flood_sequence_ = 0;

    std::mutex mutex_;
    std::condition_variable done_;
    Bytes said_;
    bool hang_up_ = false;
    bool stop_ = false;
    std::uint64_t commands_ = 0;
    std::uint64_t commands_done_ = 0;
    Bytes heard_;
    std::map<std::uint8_t, int> asked_;
    std::thread thread_;  // last: it starts once the rest is there
};

}  // namespace tonvira::platform::x_test
