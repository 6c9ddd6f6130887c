#include "support/full_backlog.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tonvira::test {

namespace {

int new_socket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

}  // namespace

FullBacklog::FullBacklog() {
    char directory[] = "/tmp/tonvira-test-XXXXXX";
    if (!::mkdtemp(directory)) throw std::runtime_error("mkdtemp failed");
    directory_ = directory;
    path_ = directory_ + "/screen.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    listener_ = new_socket();
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0) {
        throw std::runtime_error("cannot listen on " + path_);
    }
    // Connects without waiting until the listener takes no more: Linux then
    // says EAGAIN, other systems refuse.
    for (int i = 0; i < 64; ++i) {
        const int fd = new_socket();
        if (fd < 0) break;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        queued_.push_back(fd);
    }
}

FullBacklog::~FullBacklog() {
    for (int fd : queued_) ::close(fd);
    ::close(listener_);
    ::unlink(path_.c_str());
    ::rmdir(directory_.c_str());
}

}  // namespace tonvira::test
