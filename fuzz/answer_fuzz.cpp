// Any bytes as what the service sends: through a socket pair into the
// client's reader, which must take no more than its budget and decode the
// same answer as the framing rules give when applied to the bytes directly.
#include <sys/socket.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>

#include "invariants.hpp"
#include "core/client.hpp"

namespace {

using namespace tonvira;

#ifdef MSG_NOSIGNAL
constexpr int no_signal = MSG_NOSIGNAL;
#else
constexpr int no_signal = 0;  // the reader always drains, so the writer never meets a closed peer
#endif

// Sends until everything is out or the socket refuses; returns how much went.
std::size_t send_all(int fd, std::string_view bytes, int flags) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, flags | no_signal);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

// Reads to the end of the stream; returns how much was there.
std::size_t drain(int fd) {
    std::size_t left = 0;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fuzz::fail("draining the socket");
        if (n == 0) return left;
        left += static_cast<std::size_t>(n);
    }
}

// The framing rules applied to the bytes as a whole: the first line within
// the budget, valid UTF-8, without its trailing White_Space, decoded.
client::Outcome expected(std::string_view sent) {
    std::string_view line = sent.substr(0, client::answer_budget);
    if (const std::size_t newline = line.find('\n'); newline != line.npos) {
        line = line.substr(0, newline + 1);
    }
    if (!fuzz::valid_utf8(line)) return client::Error{};
    std::size_t end = 0;  // just past the last character that is not White_Space
    char32_t c;
    for (std::size_t i = 0; i < line.size();) {
        i += fuzz::decode(line, i, c);
        if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) end = i;
    }
    return client::parse(line.substr(0, end));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) fuzz::fail("socketpair");
    const int reader = ends[0], writer = ends[1];

    // What the socket takes at once goes now; a thread sends the rest while
    // the client reads, so an answer beyond the socket's buffer cannot stall.
    std::size_t sent = send_all(writer, bytes, MSG_DONTWAIT);
    std::thread rest;
    if (sent < bytes.size()) {
        rest = std::thread([&] {
            sent += send_all(writer, bytes.substr(sent), 0);
            ::close(writer);
        });
    } else {
        ::close(writer);
    }

    const client::Outcome outcome = client::read_answer(reader);
    const std::size_t left = drain(reader);
    if (rest.joinable()) rest.join();
    ::close(reader);

    if (sent != bytes.size()) fuzz::fail("the writer could not send everything");
    if (sent - left > client::answer_budget) fuzz::fail("took more than the budget");
    if (!(outcome == expected(bytes))) fuzz::fail("the outcome differs from the framing rules");
    fuzz::check(outcome);
    return 0;
}
