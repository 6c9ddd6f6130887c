#include "support/fake_service.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/process.hpp"

namespace tonvira::test {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the service stops; false on stop.
bool wait_for(int fd, short events, int stop_fd, int timeout_ms = -1) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    while (true) {
        const int n = ::poll(fds, 2, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && fds[1].revents == 0;
    }
}

// Sleeps for `delay` unless the service stops first; false on stop.
bool pause_for(std::chrono::milliseconds delay, int stop_fd) {
    if (delay.count() <= 0) return true;
    pollfd fd{stop_fd, POLLIN, 0};
    return ::poll(&fd, 1, static_cast<int>(delay.count())) == 0;
}

bool send_all(int fd, std::string_view bytes, int stop_fd) {
    while (!bytes.empty()) {
        if (!wait_for(fd, POLLOUT, stop_fd)) return false;
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A descriptor made close-on-exec after the fact, where the calls take no
// flag; -1 when that fails.
[[maybe_unused]] int close_on_exec(int fd) {
    if (fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int listening_socket() {
#ifdef SOCK_CLOEXEC
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    return close_on_exec(::socket(AF_UNIX, SOCK_STREAM, 0));
#endif
}

int accept_connection(int listener) {
#ifdef __linux__
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
    return close_on_exec(::accept(listener, nullptr, nullptr));
#endif
}

}  // namespace

FakeService::FakeService(Reply reply, std::string_view socket_name)
    : FakeService([reply = std::move(reply)](const std::string&) { return reply; }, socket_name) {}

FakeService::FakeService(HangUp) : FakeService(nullptr, "screen.sock", true) {}

FakeService::FakeService(Script script, std::string_view socket_name)
    : FakeService(std::move(script), socket_name, false) {}

FakeService::FakeService(Script script, std::string_view socket_name, bool hang_up)
    : script_(std::move(script)), hang_up_(hang_up) {
    char directory[] = "/tmp/tonvira-test-XXXXXX";
    if (!::mkdtemp(directory)) throw std::runtime_error("mkdtemp failed");
    directory_ = directory;
    path_ = directory_ + "/" + std::string(socket_name);

    listener_ = listening_socket();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (listener_ < 0 || path_.size() >= sizeof address.sun_path ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 || !open_pipe(stop_)) {
        throw std::runtime_error("cannot listen on " + path_);
    }
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeService::~FakeService() {
    ::close(stop_[1]);
    acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    ::close(stop_[0]);
    ::close(listener_);
    ::unlink(path_.c_str());
    ::rmdir(directory_.c_str());
}

std::vector<std::string> FakeService::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeService::connections() const {
    const std::lock_guard lock(mutex_);
    return requests_.size();
}

void FakeService::accept_loop() {
    while (wait_for(listener_, POLLIN, stop_[0])) {
        const int fd = accept_connection(listener_);
        if (fd < 0) continue;
        const std::lock_guard lock(mutex_);
        requests_.emplace_back();
        workers_.emplace_back([this, fd, index = requests_.size() - 1] { serve(fd, index); });
    }
}

void FakeService::serve(int fd, std::size_t index) {
    if (hang_up_) {
        ::close(fd);
        return;
    }
    std::string request;
    char buffer[4096];
    // A silent client gets up to five seconds to send its line.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (request.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !wait_for(fd, POLLIN, stop_[0], static_cast<int>(left.count()))) {
            break;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    if (const std::size_t newline = request.find('\n'); newline != std::string::npos) {
        request.resize(newline + 1);
    }
    {
        const std::lock_guard lock(mutex_);
        requests_[index] = request;
    }

    const Reply reply = script_(request);
    bool live = pause_for(reply.delay, stop_[0]);
    for (std::size_t i = 0; live && i < reply.bytes.size(); ++i) {
        if (reply.byte_delay.count() == 0) {
            live = send_all(fd, std::string_view(reply.bytes).substr(i), stop_[0]);
            break;
        }
        live = (i == 0 || pause_for(reply.byte_delay, stop_[0])) &&
               send_all(fd, std::string_view(reply.bytes).substr(i, 1), stop_[0]);
    }
    const std::string flood(65536, 'x');
    while (live && reply.flood) live = send_all(fd, flood, stop_[0]);
    // The peer's close makes the socket readable with nothing to read.
    while (live && reply.keep_open && wait_for(fd, POLLIN, stop_[0])) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
    ::close(fd);
}

}  // namespace tonvira::test
