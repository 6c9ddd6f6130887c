// tonvira-dev-service: a development stand-in for the tonvira service. It
// answers the menu's state, info and switch requests from an in-memory state
// that switch requests change, and can be told to refuse, to fall silent or to
// report a viewer, so that a person or a test can watch the menu follow it.
//
//   tonvira-dev-service serve SOCKET
//   tonvira-dev-service tell SOCKET normal | silent | refuse REASON |
//                                   viewer NAME | alone | state on|paused|off
//
// It logs each request it serves on standard output, one line each.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;

constexpr const char* usage =
    "usage: tonvira-dev-service serve SOCKET\n"
    "       tonvira-dev-service tell SOCKET normal | silent | refuse REASON | viewer NAME | "
    "alone | state on|paused|off\n";

// Owns one file descriptor.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Keeps `fd` from child processes; -1 when that fails. The flag is set after the
// fact, as macOS needs, which a program without threads can afford.
int close_on_exec(int fd) {
    if (fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<sockaddr_un> address_of(std::string_view path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// A string member of a request, or the empty text.
std::string text_of(const json& request, const char* name) {
    if (!request.is_object()) return {};
    const auto found = request.find(name);
    return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// What the stand-in service is and how it behaves.
struct Service {
    std::string state = "on";
    std::vector<std::string> viewers;
    std::string mode = "normal";  // normal, silent or refuse
    std::string reason;

    json state_answer() const {
        return {{"t", "state"}, {"state", state}, {"viewing", !viewers.empty()}, {"linked", true}};
    }

    json info_answer() const {
        json sessions = json::array();
        for (std::size_t i = 0; i < viewers.size(); ++i) {
            sessions.push_back(
                {{"id", "dev-" + std::to_string(i + 1)}, {"viewer", viewers[i]}, {"since", 0}});
        }
        return {{"t", "info"},
                {"state", state},
                {"linked", true},
                {"link", "connected"},
                {"server", "https://panel.tonvira.example/"},
                {"account", "dev@example.org"},
                {"sessions", sessions}};
    }

    // The answer to one request line; none when the service keeps silent.
    std::optional<json> answer(const std::string& line) {
        const json request = json::parse(line, nullptr, false);
        const std::string kind = text_of(request, "t");
        if (kind == "dev") return told(request);
        if (mode == "silent") return std::nullopt;
        if (mode == "refuse") return json{{"t", "refused"}, {"reason", reason}};
        if (kind == "state") return state_answer();
        if (kind == "info") return info_answer();
        if (kind == "switch") {
            const std::string action = text_of(request, "action");
            if (action == "pause") state = "paused";
            if (action == "on") state = "on";
            if (action == "off") state = "off";
            return state_answer();
        }
        return json{{"t", "refused"}, {"reason", "bad_request"}};
    }

    json told(const json& request) {
        const std::string what = text_of(request, "do");
        const std::string value = text_of(request, "value");
        if (what == "normal" || what == "silent") {
            mode = what;
        } else if (what == "refuse") {
            mode = what;
            reason = value;
        } else if (what == "viewer") {
            viewers.push_back(value);
        } else if (what == "alone") {
            viewers.clear();
        } else if (what == "state" && (value == "on" || value == "paused" || value == "off")) {
            state = value;
        } else {
            return {{"t", "refused"}, {"reason", "bad_request"}};
        }
        return {{"t", "ok"}};
    }
};

struct Connection {
    Fd fd;
    std::string received;
    bool answered = false;
};

int serve(const std::string& path) {
    const auto address = address_of(path);
    Fd listener(close_on_exec(::socket(AF_UNIX, SOCK_STREAM, 0)));
    ::unlink(path.c_str());
    if (!address || listener.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
            0 ||
        ::listen(listener.get(), 16) != 0) {
        std::fprintf(stderr, "tonvira-dev-service: cannot listen on %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("serving %s\n", path.c_str());
    std::fflush(stdout);

    Service service;
    std::vector<Connection> connections;
    while (true) {
        std::vector<pollfd> fds{{listener.get(), POLLIN, 0}};
        for (const Connection& c : connections) fds.push_back({c.fd.get(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            Fd client(close_on_exec(::accept(listener.get(), nullptr, nullptr)));
            if (client.get() >= 0) connections.push_back({std::move(client), {}, false});
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Connection& c = connections[i - 1];
            char buffer[4096];
            const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
            if (n <= 0) {
                c.fd = Fd();  // the menu closed its end
                continue;
            }
            c.received.append(buffer, static_cast<std::size_t>(n));
            const std::size_t newline = c.received.find('\n');
            if (c.answered || newline == std::string::npos) continue;
            const std::string line = c.received.substr(0, newline);
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            c.answered = true;
            if (const std::optional<json> answer = service.answer(line)) {
                const std::string text =
                    answer->dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
                ::send(c.fd.get(), text.data(), text.size(), MSG_NOSIGNAL);
                c.fd = Fd();
            }
        }
        std::erase_if(connections, [](const Connection& c) { return c.fd.get() < 0; });
    }
}

int tell(const std::string& path, const std::vector<std::string>& words) {
    const auto address = address_of(path);
    if (words.empty() || !address) {
        std::fputs(usage, stderr);
        return 2;
    }
    const json request{{"t", "dev"}, {"do", words[0]}, {"value", words.size() > 1 ? words[1] : ""}};
    const std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    Fd fd(close_on_exec(::socket(AF_UNIX, SOCK_STREAM, 0)));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) < 0) {
        std::fprintf(stderr, "tonvira-dev-service: cannot reach %s\n", path.c_str());
        return 1;
    }
    char buffer[256];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    const std::string answer = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    if (answer.find(R"("t":"ok")") == std::string::npos) {
        std::fprintf(stderr, "tonvira-dev-service: refused: %s", answer.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (args.size() == 2 && args[0] == "serve") return serve(args[1]);
    if (args.size() >= 3 && args[0] == "tell") return tell(args[1], {args.begin() + 2, args.end()});
    std::fputs(usage, stderr);
    return 2;
}
