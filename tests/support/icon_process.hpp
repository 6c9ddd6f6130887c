// The icon itself, started as a process of its own on whatever session bus
// the test set up, with standard error kept for the test to read.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/process.hpp"

namespace tonvira::test {

class IconProcess {
  public:
    // Starts `binary` against `socket`, with this process's environment
    // changed as given, and a display named if the test has none.
    explicit IconProcess(const char* binary,
                         const std::string& socket = "/nonexistent/tonvira.sock",
                         const std::vector<EnvChange>& env = {});
    ~IconProcess();
    IconProcess(const IconProcess&) = delete;
    IconProcess& operator=(const IconProcess&) = delete;

    // Its process id, which stays known once it has ended.
    pid_t pid() const { return pid_; }
    // Sends a signal while it runs: SIGSTOP and SIGCONT hold it up, as a
    // loaded machine would.
    void signal(int number) const;
    // The exit status once it has ended, or -1; -2 when a signal ended it.
    int status();
    // What it has written to standard error so far.
    std::string err();

  private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int ended_status_ = -1;
    int err_ = -1;
    std::string err_text_;
};

}  // namespace tonvira::test
