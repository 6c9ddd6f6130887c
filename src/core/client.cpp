#include "core/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/window.hpp"

namespace tonvira::client {

namespace {

using model::Reach;
using model::Snapshot;
using model::SwitchState;
using nlohmann::json;

// Where the platform's service listens, set when the program is built.
constexpr std::string_view default_socket_path = TONVIRA_DEFAULT_SOCKET;

// The size of sun_path on macOS; the same limit holds on every platform so
// that a path works or fails alike everywhere.
constexpr std::size_t path_limit = 104;

#ifdef MSG_NOSIGNAL
constexpr int send_flags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
constexpr int send_flags = MSG_DONTWAIT;  // SO_NOSIGPIPE is set on the socket instead
#endif

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the next operation may wait: the per-operation limit, cut short by
// the deadline; zero once the deadline has passed.
milliseconds wait_limit(Deadline deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    return std::clamp(left, milliseconds(0), operation_limit);
}

// Owns one file descriptor.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

// A stream socket that child processes do not inherit and whose writes to a
// closed peer fail instead of raising SIGPIPE.
Socket open_socket() {
#ifdef SOCK_CLOEXEC
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else
    Socket socket(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (socket && ::fcntl(socket.fd(), F_SETFD, FD_CLOEXEC) != 0) return Socket(-1);
#endif
#ifdef SO_NOSIGPIPE
    const int on = 1;
    if (socket && ::setsockopt(socket.fd(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
        return Socket(-1);
    }
#endif
    return socket;
}

bool usable_path(std::string_view path) {
    // An empty path would name Linux's abstract namespace rather than no file.
    return !path.empty() && path.size() < path_limit && path.find('\0') == std::string_view::npos;
}

// Blocking, but bounded by the send time-out: a Linux listener whose backlog
// is full makes connect wait for room that long at most, and elsewhere such a
// connect is refused at once.
bool connect_to(const Socket& socket, std::string_view path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

bool set_timeouts(const Socket& socket, milliseconds limit) {
    if (limit.count() <= 0) return false;  // a zero time-out would mean none at all
    const timeval timeout{static_cast<time_t>(limit.count() / 1000),
                          static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    return ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0 &&
           ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0;
}

// Waits until the socket is ready for `events` (or has an error to report),
// for at most the operation's limit; false on a time-out.
bool wait_ready(int fd, short events, Deadline deadline) {
    while (true) {
        const milliseconds limit = wait_limit(deadline);
        if (limit.count() <= 0) return false;
        pollfd ready{fd, events, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(limit.count()));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

// Sends and receives never block: every wait is a bounded poll before them.
bool write_all(const Socket& socket, std::string_view bytes, Deadline deadline) {
    while (!bytes.empty()) {
        if (!wait_ready(socket.fd(), POLLOUT, deadline)) return false;
        const ssize_t n = ::send(socket.fd(), bytes.data(), bytes.size(), send_flags);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads up to the first newline (kept), the end of the stream or the end of
// the budget, whichever comes first. Bytes after the newline are dropped.
bool read_line(int fd, std::array<char, answer_budget>& buffer, std::string_view& line,
               Deadline deadline) {
    std::size_t taken = 0;
    while (taken < buffer.size()) {
        if (!wait_ready(fd, POLLIN, deadline)) return false;
        const ssize_t n = ::recv(fd, buffer.data() + taken, buffer.size() - taken, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return false;
        if (n == 0) break;
        const char* start = buffer.data() + taken;
        taken += static_cast<std::size_t>(n);
        if (const void* newline = std::memchr(start, '\n', static_cast<std::size_t>(n))) {
            line = std::string_view(buffer.data(),
                                    static_cast<const char*>(newline) - buffer.data() + 1);
            return true;
        }
    }
    line = std::string_view(buffer.data(), taken);
    return true;
}

const std::uint8_t* bytes_of(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

bool valid_utf8(std::string_view text) {
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes_of(text), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// Drops every trailing character with the White_Space property; the text is valid UTF-8.
std::string_view without_trailing_space(std::string_view text) {
    auto end = static_cast<std::int32_t>(text.size());
    while (end > 0) {
        std::int32_t before = end;
        UChar32 c;
        U8_PREV(bytes_of(text), 0, before, c);
        if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        end = before;
    }
    return text.substr(0, static_cast<std::size_t>(end));
}

const json* member(const json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const json& object, const char* name) {
    const json* value = member(object, name);
    return value ? value->get_ptr<const json::string_t*>() : nullptr;
}

std::string text_member(const json& object, const char* name) {
    const std::string* text = string_member(object, name);
    return text ? *text : std::string();
}

bool bool_member(const json& object, const char* name) {
    const json* value = member(object, name);
    const bool* flag = value ? value->get_ptr<const json::boolean_t*>() : nullptr;
    return flag && *flag;
}

std::optional<SwitchState> switch_state(const json& object) {
    const std::string* state = string_member(object, "state");
    if (!state) return std::nullopt;
    if (*state == "on") return SwitchState::On;
    if (*state == "paused") return SwitchState::Paused;
    if (*state == "off") return SwitchState::Off;
    return std::nullopt;
}

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool all_word_chars(std::string_view text) {
    for (char c : text) {
        if (!is_word_char(c)) return false;
    }
    return true;
}

bool is_device(std::string_view text) {
    return text.size() == 24 && text.starts_with("d_") && all_word_chars(text);
}

bool is_session_id(std::string_view text) {
    return !text.empty() && text.size() <= 64 && all_word_chars(text);
}

// True when the text is a textual IPv4 or IPv6 address and nothing else: no
// port, brackets, zone or spaces.
bool is_address(std::string_view text) {
    // The platform parser reads a C string, so a NUL inside would cut the text short.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find('\0') != text.npos) {
        return false;
    }
    // Dotted decimals (all of an IPv4 address, the tail of an IPv6 one) take no
    // leading zeros, which not every platform's parser refuses. An IPv6
    // address's last group without a dot is hexadecimal, where they are allowed.
    const std::size_t colon = text.rfind(':');
    std::string_view dotted = colon == text.npos ? text : text.substr(colon + 1);
    if (colon != text.npos && dotted.find('.') == dotted.npos) dotted = {};
    while (!dotted.empty()) {
        const std::size_t dot = dotted.find('.');
        const std::string_view part = dotted.substr(0, dot);
        if (part.size() > 1 && part.front() == '0') return false;
        dotted = dot == dotted.npos ? std::string_view() : dotted.substr(dot + 1);
    }
    const std::string terminated(text);
    std::array<unsigned char, sizeof(in6_addr)> parsed;
    const int family = colon == text.npos ? AF_INET : AF_INET6;
    return ::inet_pton(family, terminated.c_str(), parsed.data()) == 1;
}

// Keeps the user name of a proxy address's credentials and drops any password.
std::string cleaned_proxy(std::string_view raw) {
    std::string text = window::shown_whole(raw);
    const std::size_t separator = text.find("://");
    if (separator == text.npos) return text;
    const std::string_view scheme = std::string_view(text).substr(0, separator);
    const std::string_view rest = std::string_view(text).substr(separator + 3);
    const std::size_t at = rest.rfind('@');
    if (at == rest.npos) return text;
    const std::string_view user = rest.substr(0, at).substr(0, rest.substr(0, at).find(':'));
    std::string cleaned;
    cleaned.reserve(text.size());
    cleaned.append(scheme).append("://").append(user).append("@").append(rest.substr(at + 1));
    return cleaned;
}

std::optional<Session> session_of(const json& element) {
    if (!element.is_object()) return std::nullopt;
    const std::string* id = string_member(element, "id");
    if (!id || !is_session_id(*id)) return std::nullopt;
    Session session{*id, window::shown(text_member(element, "viewer")), 0};
    if (const json* since = member(element, "since")) {
        if (const auto* n = since->get_ptr<const json::number_unsigned_t*>()) session.since = *n;
    }
    return session;
}

Info info_of(const json& object, SwitchState state) {
    Info info;
    info.state = state;
    info.linked = bool_member(object, "linked");
    info.link = text_member(object, "link");
    info.cause = text_member(object, "cause");
    if (std::string device = text_member(object, "device"); is_device(device)) {
        info.device = std::move(device);
    }
    info.server = text_member(object, "server");
    info.server_default = bool_member(object, "server_default");
    info.account = window::shown(text_member(object, "account"));
    info.workspace = window::shown(text_member(object, "workspace"));
    if (const json* addresses = member(object, "addresses"); addresses && addresses->is_array()) {
        for (const json& element : *addresses) {
            const std::string* text = element.get_ptr<const json::string_t*>();
            if (text && is_address(*text)) info.addresses.push_back(*text);
        }
    }
    if (std::string address = text_member(object, "public_address"); is_address(address)) {
        info.public_address = std::move(address);
    }
    if (const json* sessions = member(object, "sessions"); sessions && sessions->is_array()) {
        for (const json& element : *sessions) {
            if (auto session = session_of(element)) info.sessions.push_back(std::move(*session));
        }
    }
    info.version = window::shown(text_member(object, "version"));
    if (const std::string* proxy = string_member(object, "proxy")) {
        info.proxy = cleaned_proxy(*proxy);
    }
    return info;
}

}  // namespace

std::string socket_path() {
    const char* configured = std::getenv("TONVIRA_MENU_SOCKET");
    return std::string(configured ? std::string_view(configured) : default_socket_path);
}

Outcome request(std::string_view path, std::string_view line, Deadline deadline) {
    if (!usable_path(path)) return Error{};
    const Socket socket = open_socket();
    // The time-outs go on before the connect, which the send time-out bounds.
    if (!socket || !set_timeouts(socket, wait_limit(deadline)) || !connect_to(socket, path)) {
        return Error{};
    }
    // The line with its newline in one send: a single system call rather than two.
    std::string framed;
    framed.reserve(line.size() + 1);
    framed.append(line).push_back('\n');
    if (!write_all(socket, framed, deadline)) return Error{};
    return read_answer(socket.fd(), deadline);
}

Outcome read_answer(int fd, Deadline deadline) {
    std::array<char, answer_budget> buffer;
    std::string_view answer;
    if (!read_line(fd, buffer, answer, deadline) || !valid_utf8(answer)) return Error{};
    return parse(without_trailing_space(answer));
}

Outcome parse(std::string_view text) {
    // The JSON reader takes a NUL byte for the end of its input wherever a
    // token may begin, so a value, a NUL and then anything would pass. JSON
    // has no place for a raw NUL (inside a string it must be escaped), so
    // one anywhere refuses the whole line.
    if (text.find('\0') != text.npos) return Error{};
    // It also skips a byte-order mark, which cannot begin a JSON value.
    if (text.starts_with("\xEF\xBB\xBF")) return Error{};
    // Every other byte it reads as JSON: comments stay off, and it skips
    // only the four JSON whitespace bytes.
    const json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                                   /*ignore_comments=*/false);
    if (!value.is_object()) return Error{};
    const std::string* kind = string_member(value, "t");
    if (!kind) return Error{};
    if (*kind == "refused") return Answer{Refused{text_member(value, "reason")}};
    if (*kind != "state" && *kind != "info") return Error{};

    const std::optional<SwitchState> state = switch_state(value);
    if (!state) return Error{};
    if (*kind == "state") {
        return Answer{State{Snapshot{Reach::Up, *state, bool_member(value, "viewing"),
                                     bool_member(value, "linked")}}};
    }
    return Answer{info_of(value, *state)};
}

model::Reach reach_of(std::string_view reason) {
    if (reason == "not_at_screen") return Reach::Elsewhere;
    if (reason == "old_kernel") return Reach::OldKernel;
    if (reason == "try_again") return Reach::TryAgain;
    return Reach::Down;
}

model::Snapshot snapshot_of(const Outcome& outcome) {
    const Answer* answer = std::get_if<Answer>(&outcome);
    if (!answer) return model::not_answering;
    if (const auto* state = std::get_if<State>(answer)) return state->snapshot;
    if (const auto* refused = std::get_if<Refused>(answer)) {
        return Snapshot{reach_of(refused->reason), SwitchState::On, false, false};
    }
    return model::not_answering;
}

Status info(std::string_view path) {
    Outcome outcome = request(path, info_request);
    Answer* answer = std::get_if<Answer>(&outcome);
    if (!answer) return Status{};
    if (auto* record = std::get_if<Info>(answer)) return Status{std::move(*record), Reach::Up};
    if (const auto* refused = std::get_if<Refused>(answer)) {
        return Status{std::nullopt, reach_of(refused->reason)};
    }
    return Status{};
}

model::Snapshot state(std::string_view path) {
    return snapshot_of(request(path, state_request));
}

}  // namespace tonvira::client
