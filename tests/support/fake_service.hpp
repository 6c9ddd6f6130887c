// A stand-in for the tonvira service: a Unix socket in a fresh temporary
// directory, served from its own threads, that answers each connection as a
// test scripts it and records the exact bytes every connection sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tonvira::test {

// What the service does on one connection, after reading the request line.
struct Reply {
    std::string bytes;                        // written as they are
    std::chrono::milliseconds delay{0};       // waited before the first byte
    std::chrono::milliseconds byte_delay{0};  // waited before each further byte
    bool flood = false;                       // then writes without end
    bool keep_open = false;                   // then holds the connection until the peer closes

    static Reply line(std::string json) { return Reply{std::move(json) + "\n"}; }
    static Reply close() { return Reply{}; }
    static Reply silence() {
        Reply reply;
        reply.keep_open = true;
        return reply;
    }
};

class FakeService {
  public:
    using Script = std::function<Reply(const std::string& request)>;

    // Listens on `socket_name` inside a fresh temporary directory.
    explicit FakeService(Script script, std::string_view socket_name = "screen.sock");
    // Answers every connection alike.
    explicit FakeService(Reply reply, std::string_view socket_name = "screen.sock");
    // Closes every connection at once, before reading anything.
    struct HangUp {};
    explicit FakeService(HangUp);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    const std::string& path() const { return path_; }

    // The bytes each connection sent up to its first newline, in the order
    // the connections came.
    std::vector<std::string> requests() const;
    std::size_t connections() const;

  private:
    FakeService(Script script, std::string_view socket_name, bool hang_up);
    void accept_loop();
    void serve(int fd, std::size_t index);

    Script script_;
    bool hang_up_;
    std::string directory_;
    std::string path_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};  // closing the write end wakes every thread
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace tonvira::test
