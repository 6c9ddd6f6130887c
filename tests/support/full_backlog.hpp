// A wedged service: a Unix socket that listens but never accepts, with its
// backlog already full, so that a further connect finds no room.
#pragma once

#include <string>
#include <vector>

namespace tonvira::test {

class FullBacklog {
  public:
    FullBacklog();
    ~FullBacklog();
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string directory_;
    std::string path_;
    int listener_ = -1;
    std::vector<int> queued_;  // the connections that fill the backlog
};

}  // namespace tonvira::test
