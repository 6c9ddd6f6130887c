// The fake X server's thread: one poll over its wake pipe and its client (or
// its listening socket), requests split by their own lengths, answers and
// chatter queued in one stream so that no packet is cut by another.
#include "support/x_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace tonvira::platform::x_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::size_t padded(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

// Flood chatter is queued up to this much ahead of the socket.
constexpr std::size_t flood_queue = 1 << 16;

// A send buffer of megabytes, as much as the system allows: the writer is
// woken once a quarter of it is left, so a reader never finds a flood's
// socket empty.
void roomy(int fd) {
    const int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

}  // namespace

void put16(Bytes& out, std::uint16_t v, bool big) {
    for (int k = 0; k < 2; ++k)
        out.push_back(static_cast<std::uint8_t>(v >> (big ? 8 - 8 * k : 8 * k)));
}

void put32(Bytes& out, std::uint32_t v, bool big) {
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<std::uint8_t>(v >> (big ? 24 - 8 * k : 8 * k)));
}

void put_text(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.resize(out.size() + (4 - text.size() % 4) % 4, 0);
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes prefix(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes settings_blob(const std::vector<Setting>& settings, bool big) {
    Bytes out{static_cast<std::uint8_t>(big ? 1 : 0), 0, 0, 0};
    put32(out, 7, big);  // serial
    put32(out, static_cast<std::uint32_t>(settings.size()), big);
    for (const Setting& s : settings) {
        out.insert(out.end(), {s.type, 0});
        put16(out, static_cast<std::uint16_t>(s.name.size()), big);
        put_text(out, s.name);
        put32(out, 3, big);  // last change
        if (s.type == 0) put32(out, 42, big);
        if (s.type == 1) {
            put32(out, static_cast<std::uint32_t>(s.text.size()), big);
            put_text(out, s.text);
        }
        if (s.type == 2) out.insert(out.end(), 8, 0xAB);
    }
    return out;
}

Bytes setup_reply(std::uint8_t screens) {
    Bytes body;
    put32(body, 0);         // release
    put32(body, 0x200000);  // resource ids: base and mask
    put32(body, 0x1FFFFF);
    put32(body, 0);  // motion buffer
    put16(body, 4);  // vendor's name
    put16(body, 0xFFFF);
    body.insert(body.end(), {screens, 1, 0, 0, 32, 32, 8, 255, 0, 0, 0, 0});
    put_text(body, "fake");
    body.insert(body.end(), {24, 32, 32, 0, 0, 0, 0, 0});  // depth 24 in 32 bits
    for (std::uint8_t screen = 0; screen < screens; ++screen) {
        put32(body, root + screen);
        for (const std::uint32_t word : {0x20u, 0xFFFFFFu, 0u, 0u}) put32(body, word);
        for (const std::uint16_t half : {1024, 768, 300, 200, 1, 1}) put16(body, half);
        put32(body, 0x21);  // root visual
        body.insert(body.end(), {0, 0, 24, 1});
        body.insert(body.end(), {24, 0, 1, 0, 0, 0, 0, 0});  // one depth of one visual
        put32(body, 0x21);
        body.insert(body.end(), {4, 8});  // true colour, 8 bits a channel
        put16(body, 256);
        for (const std::uint32_t word : {0xFF0000u, 0xFF00u, 0xFFu, 0u}) put32(body, word);
    }
    Bytes out;
    out.push_back(1);
    out.push_back(0);
    put16(out, 11);
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(body.size() / 4));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes reply(std::uint16_t sequence, std::array<std::uint32_t, 6> words, const Bytes& extra,
            std::uint8_t data, std::optional<std::uint32_t> extra_length) {
    Bytes out;
    out.push_back(1);
    out.push_back(data);
    put16(out, sequence);
    put32(out, extra_length.value_or(static_cast<std::uint32_t>((extra.size() + 3) / 4)));
    for (const std::uint32_t word : words) put32(out, word);
    out.insert(out.end(), extra.begin(), extra.end());
    out.resize(32 + (out.size() - 32 + 3) / 4 * 4, 0);
    return out;
}

Bytes error(std::uint16_t sequence, std::uint8_t code) {
    Bytes out(32, 0);
    out[1] = code;
    out[2] = static_cast<std::uint8_t>(sequence);
    out[3] = static_cast<std::uint8_t>(sequence >> 8);
    return out;
}

Bytes event(std::uint8_t code, std::uint8_t detail, std::uint16_t sequence,
            std::array<std::uint32_t, 4> words) {
    Bytes out;
    out.push_back(code);
    out.push_back(detail);
    put16(out, sequence);
    for (const std::uint32_t word : words) put32(out, word);
    out.resize(32, 0);
    return out;
}

Bytes property_reply(std::uint16_t sequence, const Bytes& value) {
    return reply(sequence, {property_atom, 0, static_cast<std::uint32_t>(value.size()), 0, 0, 0},
                 value, 8);
}

Bytes property_changed(std::uint16_t sequence) {
    return event(28, 0, sequence, {manager_window, property_atom, 0, 0});
}

Answers script(std::map<std::uint16_t, Bytes> table) {
    return [table = std::move(table)](const Request& request) {
        const auto found = table.find(request.sequence);
        return found == table.end() ? Bytes() : found->second;
    };
}

Answers manager(Bytes value) {
    return [value = std::move(value)](const Request& request) -> Bytes {
        const Bytes& bytes = request.bytes;
        switch (request.opcode) {
            case 0:
                return setup_reply();
            case 2:  // ChangeWindowAttributes
                return {};
            case 16: {  // InternAtom
                if (bytes.size() < 8) return error(request.sequence, 16);
                const std::size_t length = std::min<std::size_t>(le16(&bytes[4]), bytes.size() - 8);
                const std::string name(bytes.begin() + 8,
                                       bytes.begin() + 8 + static_cast<std::ptrdiff_t>(length));
                const std::uint32_t atom = name == "_XSETTINGS_S0"         ? selection_atom
                                           : name == "_XSETTINGS_SETTINGS" ? property_atom
                                           : name == "MANAGER"             ? manager_atom
                                                                           : 200;
                return reply(request.sequence, {atom});
            }
            case 20:  // GetProperty
                return property_reply(request.sequence, value);
            case 23:  // GetSelectionOwner
                return reply(request.sequence, {manager_window});
            default:
                return error(request.sequence, 1);
        }
    };
}

FakeXServer::FakeXServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    int ends[2];
    int wake[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0 ||
        ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    client_ = Fd(ends[0]);
    peer_ = Fd(ends[1]);
    ::fcntl(peer_.get(), F_SETFL, O_NONBLOCK);
    roomy(peer_.get());
    wake_read_ = Fd(wake[0]);
    wake_write_ = Fd(wake[1]);
    thread_ = std::thread([this] { run(); });
}

FakeXServer::FakeXServer(Behaviour behaviour, Listening) : behaviour_(std::move(behaviour)) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wake_read_ = Fd(wake[0]);
    wake_write_ = Fd(wake[1]);
    for (int number = 300; number < 1000 && listener_.get() < 0; ++number) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
            ::listen(fd.get(), 4) == 0) {
            listener_ = std::move(fd);
            number_ = number;
        }
    }
    thread_ = std::thread([this] { run(); });
}

std::unique_ptr<FakeXServer> FakeXServer::listening(Behaviour behaviour) {
    return std::unique_ptr<FakeXServer>(new FakeXServer(std::move(behaviour), Listening{}));
}

FakeXServer::~FakeXServer() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    if (wake_write_.get() >= 0) [[maybe_unused]]
        auto n = ::write(wake_write_.get(), "x", 1);
    if (thread_.joinable()) thread_.join();
}

void FakeXServer::command(const std::function<void()>& change) {
    std::unique_lock lock(mutex_);
    change();
    const std::uint64_t mine = ++commands_;
    [[maybe_unused]] auto n = ::write(wake_write_.get(), "x", 1);
    done_.wait_for(lock, 5s, [&] { return commands_done_ >= mine; });
}

void FakeXServer::say(const Bytes& bytes) {
    command([&] { said_.insert(said_.end(), bytes.begin(), bytes.end()); });
}

void FakeXServer::hang_up() {
    command([&] { hang_up_ = true; });
}

Bytes FakeXServer::heard() {
    const std::lock_guard lock(mutex_);
    return heard_;
}

int FakeXServer::asked(std::uint8_t opcode) {
    const std::lock_guard lock(mutex_);
    const auto found = asked_.find(opcode);
    return found == asked_.end() ? 0 : found->second;
}

void FakeXServer::take(const std::uint8_t* bytes, std::size_t size) {
    {
        const std::lock_guard lock(mutex_);
        heard_.insert(heard_.end(), bytes, bytes + size);
    }
    in_.insert(in_.end(), bytes, bytes + size);
    for (;;) {
        std::size_t length = 0;
        if (!set_up_) {
            if (in_.size() < 12) return;
            length = 12 + padded(le16(&in_[6])) + padded(le16(&in_[8]));
        } else {
            if (in_.size() < 4) return;
            length = 4 * std::size_t{le16(&in_[2])};
            // A length of 0 is a big request's: its length follows.
            if (length == 0) {
                if (in_.size() < 8) return;
                length = 4 * (std::size_t{le16(&in_[4])} | std::size_t{le16(&in_[6])} << 16);
            }
            length = std::max<std::size_t>(length, 4);
        }
        if (in_.size() < length) return;
        const Request request{
            set_up_ ? ++sequence_ : std::uint16_t{0}, set_up_ ? in_[0] : std::uint8_t{0},
            Bytes(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(length))};
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(length));
        if (!set_up_) next_chatter_ = Clock::now() + behaviour_.every;
        set_up_ = true;
        {
            const std::lock_guard lock(mutex_);
            ++asked_[request.opcode];
        }
        if (quiet_) continue;
        const Bytes answer = behaviour_.answers ? behaviour_.answers(request) : Bytes();
        out_.insert(out_.end(), answer.begin(), answer.end());
        if (behaviour_.quiet_after == request.sequence) quiet_ = true;
    }
}

// Sends what it can without waiting; false once the client is gone.
bool FakeXServer::send_out() {
    std::size_t sent = 0;
    const auto done = [&] {
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
    };
    while (sent < out_.size() && peer_.get() >= 0) {
        const ssize_t n = ::send(peer_.get(), out_.data() + sent, out_.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            done();
            return true;
        } else {
            out_.clear();
            return false;
        }
    }
    done();
    // Quiet, once all that was said before is out: it still reads.
    if (quiet_ && out_.empty() && peer_.get() >= 0) ::shutdown(peer_.get(), SHUT_WR);
    return true;
}

void FakeXServer::run() {
    for (;;) {
        std::uint64_t handling = 0;
        {
            const std::lock_guard lock(mutex_);
            if (stop_) return;
            handling = commands_;
            out_.insert(out_.end(), said_.begin(), said_.end());
            said_.clear();
            if (hang_up_) {
                peer_ = Fd();
                out_.clear();
                hang_up_ = false;
            }
        }
        const auto now = Clock::now();
        const bool talking = peer_.get() >= 0 && set_up_ && !quiet_ && behaviour_.chatter;
        if (talking && behaviour_.every.count() == 0) {
            // Many at once, built once for each sequence number, so that the
            // server outruns any reader.
            if (flood_.empty() || flood_sequence_ != sequence_) {
                const Bytes one = behaviour_.chatter(sequence_);
                flood_.clear();
                while (flood_.size() < flood_queue)
                    flood_.insert(flood_.end(), one.begin(), one.end());
                flood_sequence_ = sequence_;
            }
            if (out_.size() < flood_queue) out_.insert(out_.end(), flood_.begin(), flood_.end());
        } else if (talking && now >= next_chatter_) {
            const Bytes more = behaviour_.chatter(sequence_);
            out_.insert(out_.end(), more.begin(), more.end());
            next_chatter_ = now + behaviour_.every;
        }
        if (!send_out()) peer_ = Fd();
        {
            const std::lock_guard lock(mutex_);
            if (out_.empty() || peer_.get() < 0) {
                commands_done_ = handling;
                done_.notify_all();
            }
        }
        const int serving = peer_.get() >= 0 ? peer_.get() : listener_.get();
        // A flood waits only for room in the socket.
        const bool writing = !out_.empty() || (talking && behaviour_.every.count() == 0);
        pollfd ready[2] = {{wake_read_.get(), POLLIN, 0},
                           {serving, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0}};
        int timeout = 100;
        if (talking && behaviour_.every.count() > 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(next_chatter_ - Clock::now());
            timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 100));
        }
        if (::poll(ready, 2, timeout) < 0 && errno != EINTR) return;
        if (ready[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake_read_.get(), drain, sizeof drain) > 0) {
            }
        }
        if (peer_.get() < 0 && listener_.get() >= 0 && (ready[1].revents & POLLIN)) {
            peer_ = Fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            roomy(peer_.get());
        } else if (peer_.get() >= 0 && (ready[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            std::uint8_t chunk[4096];
            const ssize_t n = ::recv(peer_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                take(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                peer_ = Fd();  // the client went
            }
        }
    }
}

}  // namespace tonvira::platform::x_test
