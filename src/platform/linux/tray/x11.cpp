/*
 * Speaks just enough of the X11 protocol over a local socket to read the settings that a display's
 * XSETTINGS manager publishes and to notice when they change. Opening turns DISPLAY into a
 * connection, looks for a cookie and makes the handshake, which also looks up the atoms and starts
 * listening on the root window. From then on settings() asks who owns the selection and fetches
 * its property, while changed() drains what has arrived. Both pass events to note_event, which
 * leaves a flag for changed() to hand out. Whatever is read goes through one buffer, and a failure
 * of the socket marks the connection broken.
 */
#include "platform/linux/tray/x11.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tonvira::platform::tray::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The protocol's numbers that this client uses.
constexpr std::uint8_t intern_atom = 16;
constexpr std::uint8_t get_selection_owner = 23;
constexpr std::uint8_t get_property = 20;
constexpr std::uint8_t change_window_attributes = 2;
constexpr std::uint32_t event_mask_value = 0x800;  // CWEventMask
constexpr std::uint32_t structure_notify = 0x20000;
constexpr std::uint32_t property_change = 0x400000;
// Event codes are compared with the top bit of a message's first byte masked off, since that bit
// only tells that another client sent the event.
constexpr std::uint8_t destroy_notify = 17;
constexpr std::uint8_t property_notify = 28;
constexpr std::uint8_t client_message = 33;
constexpr std::uint8_t generic_event = 35;

// The most of a property asked for, in 4-byte units: a manager's settings
// take a few kilobytes.
constexpr std::uint32_t property_longs = 16384;
// No message this client asks for comes near this; a longer one is a server
// gone wrong, and nothing that long is buffered.
constexpr std::size_t longest_message = 32 + 4 * std::size_t{property_longs} + 64;
// An authority file with more than this is not read.
constexpr std::size_t largest_authority = 1 << 20;

// Rounds up to a multiple of four, as the protocol pads its fields: 5 gives 8, while 0 and 8 stay
// as they are.
std::size_t padded(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

// Low byte first, whatever the machine's own order. The caller must have checked that the bytes
// are there.
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a high byte moved up by 24 would
    // reach the sign bit.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
void put16(Bytes& out, std::uint16_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}
void put32(Bytes& out, std::uint32_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                           static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
}
void put_padded(Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    // The padding is zeros: an 18-byte name gets two and takes 20 bytes.
    out.resize(out.size() + padded(bytes.size()) - bytes.size(), 0);
}

// A request: its opcode, one byte of data, its length in 4-byte units, the body.
Bytes request(std::uint8_t opcode, std::uint8_t data, const Bytes& body) {
    Bytes out;
    out.reserve(4 + body.size());
    out.push_back(opcode);
    out.push_back(data);
    // The length counts the 4-byte header too, so a body of 8 bytes gives 3. The body must already
    // be a multiple of four, or the division drops the rest and the server loses its place in the
    // stream.
    put16(out, static_cast<std::uint16_t>(1 + body.size() / 4));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Reads a counted field of an authority file: a big-endian length, then the bytes.
std::optional<std::span<const std::uint8_t>> counted(std::span<const std::uint8_t> file,
                                                     std::size_t& at) {
    // The subtraction cannot wrap, because the position moves only over bytes already known to be
    // there and so never passes the end.
    if (file.size() - at < 2) return std::nullopt;
    const std::size_t length = std::size_t{file[at]} << 8 | file[at + 1];
    at += 2;
    if (file.size() - at < length) return std::nullopt;
    // A view into the file's bytes, not a copy: it lasts only as long as they do.
    const auto field = file.subspan(at, length);
    at += length;
    return field;
}

bool equals(std::span<const std::uint8_t> bytes, std::string_view text) {
    return bytes.size() == text.size() && std::equal(bytes.begin(), bytes.end(), text.begin());
}

Bytes read_small_file(const std::string& path) {
    // Nonblocking, so that a FIFO at this path cannot hang the open; the check for a regular file
    // then turns it away.
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat facts {};
    if (file.get() < 0 || ::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode) ||
        facts.st_size < 0 || static_cast<std::size_t>(facts.st_size) > largest_authority)
        return {};
    Bytes bytes(static_cast<std::size_t>(facts.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // A file that shrank since its size was taken ends early, and the buffer is cut to what
        // was read.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

Fd connect_local(int number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    // The path first, then the same name in the abstract namespace, where
    // servers that also listen there can be reached from a sandbox.
    for (const bool abstract : {false, true}) {
        // A fresh socket for each attempt; the one that failed closes itself at the end of its
        // round.
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fd.get() < 0) return {};
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        // The room must hold the path and one byte more: the closing NUL of a path, or the leading
        // NUL of an abstract name. The zeroed address supplies either.
        if (path.size() + offset >= sizeof address.sun_path) return {};
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        // An abstract name is exactly as long as the length says, so a closing NUL must not be
        // counted there or it would name another socket. For display 0 the path has 17 bytes, and
        // both forms come to 18 after the offset.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                   path.size() + (abstract ? 0 : 1));
        // A nonblocking connect to a local socket succeeds or fails at once, so there is nothing
        // to wait for here.
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0)
            return fd;
    }
    return {};
}

}  // namespace

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this check, assigning a descriptor to itself would close it.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // The source is left with -1, so its destructor closes nothing and the descriptor keeps
        // one owner.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Takes only displays on this machine: ":1.0" gives number 1 and screen 0, "unix:0" is local as
// well, and any other host is refused. Without a screen part, the address keeps its default
// screen.
std::optional<Address> parse_display(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view host = name.substr(0, colon);
    if (!host.empty() && host != "unix") return std::nullopt;
    std::string_view rest = name.substr(colon + 1);
    Address address;
    const auto number_end = rest.find('.');
    const std::string_view number = rest.substr(0, number_end);
    const auto parse = [](std::string_view digits, int& into) {
        // Six digits fit an int with room to spare, and the digit test refuses a sign, which
        // from_chars would take as a minus. An empty part is refused too, so ":0." is no display.
        if (digits.empty() || digits.size() > 6 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), into);
        return error == std::errc() && end == digits.data() + digits.size();
    };
    if (!parse(number, address.number)) return std::nullopt;
    if (number_end != std::string_view::npos && !parse(rest.substr(number_end + 1), address.screen))
        return std::nullopt;
    return address;
}

// Walks the entries in file order and returns a copy of the first cookie that fits, or nothing
// when none does or an entry is cut short.
std::vector<std::uint8_t> find_cookie(std::span<const std::uint8_t> file, std::string_view host,
                                      int number) {
    constexpr unsigned family_local = 256;
    constexpr unsigned family_wild = 65535;
    const std::string wanted_number = std::to_string(number);
    std::size_t at = 0;
    while (file.size() - at >= 2) {
        const unsigned family = unsigned{file[at]} << 8 | file[at + 1];
        at += 2;
        const auto address = counted(file, at);
        // The fields lie one after another and share one position, so each is read only if the one
        // before it was whole; the last one being there proves them all.
        const auto display = address ? counted(file, at) : std::nullopt;
        const auto name = display ? counted(file, at) : std::nullopt;
        const auto data = name ? counted(file, at) : std::nullopt;
        if (!data) return {};
        const bool here =
            family == family_wild || (family == family_local && equals(*address, host));
        // An entry with no display number fits any display on its host.
        if (here && (display->empty() || equals(*display, wanted_number)) &&
            equals(*name, "MIT-MAGIC-COOKIE-1"))
            return {data->begin(), data->end()};
    }
    return {};
}

// Gives the text settings alone, or nothing at all if any part does not fit. A setting named
// "Net/ThemeName" with the value "Adwaita" takes 36 bytes: 4 of head, 16 for the padded name, 4 of
// serial, 4 of length and 8 for the padded value.
std::optional<Settings> parse_settings(std::span<const std::uint8_t> property) {
    if (property.size() < 12 || property[0] > 1) return std::nullopt;
    // The first byte tells the byte order the manager wrote in, which need not be that of this
    // connection.
    const bool big = property[0] == 1;
    const auto u16 = [&](std::size_t at) {
        return big ? static_cast<std::uint16_t>(property[at] << 8 | property[at + 1])
                   : le16(&property[at]);
    };
    const auto u32 = [&](std::size_t at) {
        return big ? std::uint32_t{property[at]} << 24 | std::uint32_t{property[at + 1]} << 16 |
                         std::uint32_t{property[at + 2]} << 8 | property[at + 3]
                   : le32(&property[at]);
    };
    const std::uint32_t count = u32(8);
    // Each setting takes at least 12 bytes, so a count beyond that is a lie.
    if (count > (property.size() - 12) / 12) return std::nullopt;
    Settings settings;
    std::size_t at = 12;
    // Each step forward is checked against this first, so the position stays within the property
    // and the subtraction cannot wrap.
    const auto left = [&] { return property.size() - at; };
    for (std::uint32_t i = 0; i < count; ++i) {
        if (left() < 4) return std::nullopt;
        const std::uint8_t type = property[at];
        const std::size_t name_length = u16(at + 2);
        at += 4;
        if (left() < padded(name_length)) return std::nullopt;
        std::string name(property.begin() + static_cast<std::ptrdiff_t>(at),
                         property.begin() + static_cast<std::ptrdiff_t>(at + name_length));
        at += padded(name_length);
        if (left() < 4) return std::nullopt;
        at += 4;  // the serial of the setting's last change
        // Integers and colours are not kept, but their sizes must be stepped over exactly to find
        // the next setting.
        switch (type) {
            case 0:  // an integer
                if (left() < 4) return std::nullopt;
                at += 4;
                break;
            case 1: {  // a string
                if (left() < 4) return std::nullopt;
                const std::size_t length = u32(at);
                at += 4;
                // Both tests count where size_t has 32 bits: a length of 0xFFFFFFFF would wrap to
                // 0 when padded and pass the second one alone.
                if (length > left() || left() < padded(length)) return std::nullopt;
                settings.emplace_back(
                    std::move(name),
                    std::string(property.begin() + static_cast<std::ptrdiff_t>(at),
                                property.begin() + static_cast<std::ptrdiff_t>(at + length)));
                at += padded(length);
                break;
            }
            case 2:  // a colour, four 16-bit channels
                if (left() < 8) return std::nullopt;
                at += 8;
                break;
            default:
                // The size of an unknown type is unknown as well, so nothing after it can be
                // found.
                return std::nullopt;
        }
    }
    return settings;
}

std::unique_ptr<Display> Display::open(std::chrono::milliseconds patience) {
    const char* name = std::getenv("DISPLAY");
    const auto address = name ? parse_display(name) : std::nullopt;
    if (!address) return nullptr;
    Fd fd = connect_local(address->number);
    if (fd.get() < 0) return nullptr;
    std::string authority;
    // An empty XAUTHORITY counts as unset and falls back to the home directory.
    if (const char* path = std::getenv("XAUTHORITY"); path && *path) {
        authority = path;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        authority = std::string(home) + "/.Xauthority";
    }
    char host[256] = {};
    // The last byte is held back from the call and stays zero, so even a name cut short is
    // terminated.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    // Having no cookie is not a failure here: the handshake goes out without one and the server
    // decides.
    Bytes cookie = authority.empty()
                       ? Bytes()
                       : find_cookie(read_small_file(authority), host, address->number);
    return over(std::move(fd), address->screen, std::move(cookie), patience);
}

std::unique_ptr<Display> Display::over(Fd fd, int screen, std::vector<std::uint8_t> cookie,
                                       std::chrono::milliseconds patience) {
    if (fd.get() < 0 || screen < 0) return nullptr;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) return nullptr;
    // The display owns the socket from here, so a set-up that fails closes it with the object.
    std::unique_ptr<Display> display(new Display(std::move(fd), screen, patience));
    if (!display->setup(cookie)) return nullptr;
    return display;
}

// Returns false so that callers can fail and return in one step. What was buffered goes too, since
// the rest of it will never come.
bool Display::fail() {
    broken_ = true;
    in_.clear();
    return false;
}

// Makes sure the buffer holds at least the wanted bytes; it may end up with more, which stay for
// later messages. Without waiting, false can just mean that nothing more is there yet: the
// connection stays good and the bytes so far are kept.
bool Display::fill(std::size_t wanted, bool wait) {
    // One deadline for the whole call, so a reply that comes in pieces does not earn new time with
    // each.
    const auto deadline = Clock::now() + patience_;
    while (in_.size() < wanted) {
        if (broken_) return false;
        std::uint8_t chunk[4096];
        const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            in_.insert(in_.end(), chunk, chunk + n);
            continue;
        }
        if (n == 0) return fail();  // the server closed the connection
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail();
        if (!wait) return false;
        // Rounded up, so that a remainder of 0.4 ms polls for 1 ms instead of counting as run out.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return fail();  // a server that stalls is no use to us
        pollfd ready{fd_.get(), POLLIN, 0};
        // A poll that times out is not told apart here: the loop tries once more, and then the
        // deadline decides.
        if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return fail();
    }
    return true;
}

bool Display::send_request(std::vector<std::uint8_t> bytes) {
    if (broken_) return false;
    const auto deadline = Clock::now() + patience_;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A server that has gone gives an error here instead of a SIGPIPE, which would end the
        // process by default.
        const ssize_t n = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return fail();
        pollfd ready{fd_.get(), POLLOUT, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return fail();
    }
    // The server numbers requests by counting them, so this must go up once for each whole
    // request; reply() finds its answer by that number.
    ++sequence_;
    return true;
}

bool Display::setup(const std::vector<std::uint8_t>& cookie) {
    static constexpr std::string_view method = "MIT-MAGIC-COOKIE-1";
    // The cookie's length travels in 16 bits; a longer one is left out rather than cut.
    const bool with_cookie = !cookie.empty() && cookie.size() <= 0xFFFF;
    Bytes hello;
    hello.reserve(64);
    hello.push_back('l');  // little-endian, as every number that comes back
    hello.push_back(0);
    // The protocol's version, 11.0.
    put16(hello, 11);
    put16(hello, 0);
    put16(hello, with_cookie ? static_cast<std::uint16_t>(method.size()) : 0);
    put16(hello, with_cookie ? static_cast<std::uint16_t>(cookie.size()) : 0);
    put16(hello, 0);
    if (with_cookie) {
        put_padded(hello,
                   std::span(reinterpret_cast<const std::uint8_t*>(method.data()), method.size()));
        put_padded(hello, cookie);
    }
    if (!send_request(std::move(hello))) return false;
    sequence_ = 0;  // the set-up is not numbered; the first request is 1
    // 1 is success; 0 (failed) and 2 (more authentication) end it here.
    if (!fill(8, true) || in_[0] != 1) return fail();
    // The answer's length beyond its first 8 bytes, in 4-byte units.
    const std::size_t length = 8 + 4 * std::size_t{le16(&in_[6])};
    if (!fill(length, true)) return false;
    const Bytes answer(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(length));
    // Taken out of the buffer, so that the next message starts at its front.
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(length));
    // The fixed part, the vendor's name and the pixmap formats, then the screens.
    if (answer.size() < 40) return fail();
    // Where the first screen begins: a vendor name of 20 bytes and 7 formats of 8 bytes each put
    // it at 40 + 20 + 56 = 116.
    std::size_t at = 40 + padded(le16(&answer[24])) + 8 * std::size_t{answer[29]};
    const int screens = answer[28];
    if (screen_ >= screens) return fail();
    for (int screen = 0; screen < screens; ++screen) {
        if (answer.size() < at + 40) return fail();
        if (screen == screen_) {
            root_ = le32(&answer[at]);
            break;
        }
        // Screens vary in size, so those before the wanted one must be walked: 40 bytes, then for
        // each depth 8 bytes and 24 for each of its visuals.
        const int depths = answer[at + 39];
        at += 40;
        for (int depth = 0; depth < depths; ++depth) {
            if (answer.size() < at + 8) return fail();
            at += 8 + 24 * std::size_t{le16(&answer[at + 2])};
        }
    }
    // The selection is named after the screen, "_XSETTINGS_S0" for the first. Each lookup is a
    // round trip, made only if the one before it succeeded.
    const auto selection = atom("_XSETTINGS_S" + std::to_string(screen_));
    const auto property = selection ? atom("_XSETTINGS_SETTINGS") : std::nullopt;
    const auto manager = property ? atom("MANAGER") : std::nullopt;
    if (!manager) return fail();
    selection_ = *selection;
    property_ = *property;
    manager_atom_ = *manager;
    // A new manager says so to the root window's structure listeners.
    Bytes body;
    put32(body, root_);
    put32(body, event_mask_value);
    put32(body, structure_notify);
    // This request has no reply, so true means only that it was sent; an error to it would come
    // later and be passed over.
    return send_request(request(change_window_attributes, 0, body));
}

std::optional<std::uint32_t> Display::atom(std::string_view name) {
    Bytes body;
    put16(body, static_cast<std::uint16_t>(name.size()));
    put16(body, 0);
    put_padded(body, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    // The zero data byte asks the server to create a missing atom, so the names can be watched for
    // before any manager has used them.
    if (!send_request(request(intern_atom, 0, body))) return std::nullopt;
    const auto answer = reply(sequence_);
    if (!answer) return std::nullopt;
    // A message is at least 32 bytes long, so the fixed fields of a reply can be read without a
    // check of their own.
    const std::uint32_t atom = le32(&(*answer)[8]);
    if (atom == 0) return std::nullopt;
    return atom;
}

// Takes exactly one whole message off the front of the buffer, or leaves what is there for the
// next call.
std::optional<std::vector<std::uint8_t>> Display::next_message(bool wait) {
    if (!fill(32, wait)) return std::nullopt;
    std::size_t length = 32;
    // Replies and generic events carry more beyond their first 32 bytes.
    if (in_[0] == 1 || (in_[0] & 0x7F) == generic_event) {
        const std::uint32_t more = le32(&in_[4]);
        // Checked before anything is sized by it: the limit comes to 16400 units, a full
        // property's 16384 and 16 to spare.
        if (more > (longest_message - 32) / 4) {
            fail();
            return std::nullopt;
        }
        length += 4 * std::size_t{more};
        // Waits even for a caller that would not: once the head of a message is in, its rest is on
        // the way, and a server that stalls halfway breaks the connection.
        if (!fill(length, true)) return std::nullopt;
    }
    Bytes message(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(length));
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(length));
    return message;
}

std::optional<std::vector<std::uint8_t>> Display::reply(std::uint16_t sequence) {
    for (;;) {
        auto message = next_message(true);
        if (!message) return std::nullopt;
        const Bytes& m = *message;
        // 0 is an error, 1 a reply and anything above an event. Events that come in before the
        // awaited reply are noted, not dropped, so changed() still tells of them.
        if (m[0] > 1) {
            note_event(m);
            continue;
        }
        // A reply or an error to an earlier request, one of ours that has
        // none (a window gone), is passed over.
        if (le16(&m[2]) != sequence) continue;
        // An error to the awaited request means no answer, but the connection goes on.
        if (m[0] == 0) return std::nullopt;
        return message;
    }
}

void Display::note_event(std::span<const std::uint8_t> event) {
    // Only leaves flags and sends nothing, as it also runs while a reply is being awaited.
    switch (event[0] & 0x7F) {
        case property_notify:
            if (manager_ != 0 && le32(&event[4]) == manager_ && le32(&event[8]) == property_)
                changed_ = true;
            break;
        case destroy_notify:
            if (manager_ != 0 && le32(&event[8]) == manager_) {
                // Forgotten, so that the next settings() listens to whichever window owns the
                // selection by then.
                manager_ = 0;
                changed_ = true;
            }
            break;
        case client_message:
            // A manager that takes the selection: its data names the selection.
            if (event[1] == 32 && le32(&event[8]) == manager_atom_ &&
                le32(&event[16]) == selection_)
                changed_ = true;
            break;
        default:
            break;
    }
}

bool Display::changed() {
    // Empties the input before answering, so several changes waiting together cost one reading. A
    // failure ends the loop too; the caller learns of it from broken().
    while (auto message = next_message(false)) {
        if ((*message)[0] > 1) note_event(*message);
    }
    // The flag is cleared as it is handed out: each change is told once.
    return std::exchange(changed_, false);
}

// Gives nothing when there is no manager, the property is unusable or the connection fails; only
// the last of these marks the display broken.
std::optional<Settings> Display::settings() {
    Bytes body;
    put32(body, selection_);
    if (!send_request(request(get_selection_owner, 0, body))) return std::nullopt;
    const auto owner_answer = reply(sequence_);
    if (!owner_answer) return std::nullopt;
    const std::uint32_t owner = le32(&(*owner_answer)[8]);
    if (owner == 0) {
        manager_ = 0;
        return std::nullopt;
    }
    // Listening starts before the property is read, so a change made in between is reported rather
    // than missed. A manager already listened to is not asked again.
    if (owner != manager_) {
        // Its changes to the property, and its end, from now on.
        body.clear();
        put32(body, owner);
        put32(body, event_mask_value);
        put32(body, property_change | structure_notify);
        if (!send_request(request(change_window_attributes, 0, body))) return std::nullopt;
        manager_ = owner;
    }
    body.clear();
    put32(body, owner);
    put32(body, property_);
    put32(body, property_);  // the property's own type
    put32(body, 0);
    put32(body, property_longs);
    // The zero data byte leaves the property in place for other clients to read.
    if (!send_request(request(get_property, 0, body))) return std::nullopt;
    const auto answer = reply(sequence_);
    if (!answer) return std::nullopt;
    const Bytes& m = *answer;
    const std::uint8_t format = m[1];
    const std::uint32_t type = le32(&m[8]);
    const std::uint32_t after = le32(&m[12]);
    // A count of items, which are bytes once the format is known to be 8; it leaves out the
    // padding at the reply's end.
    const std::uint32_t items = le32(&m[16]);
    // Bytes of 8 bits, of the right type, all of them, and within the reply.
    if (format != 8 || type != property_ || after != 0 || items > m.size() - 32)
        return std::nullopt;
    return parse_settings(std::span(m).subspan(32, items));
}

}  // namespace tonvira::platform::tray::x11
