// Runs a program to its end and captures what it wrote.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tonvira::test {

struct Run {
    std::string out;
    std::string err;
    int status = -1;  // the exit status, or -1 when the program did not exit normally
};

// An environment change: a value to set, or nullopt to unset the variable.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

// Runs `argv` (argv[0] is the program's path) with this process's environment
// changed as given, standard input closed, and returns its output and status.
// With `out` given, the program's standard output goes there instead and
// nothing of it is captured.
Run run(const std::vector<std::string>& argv, const std::vector<EnvChange>& env = {}, int out = -1);

// Opens a pipe whose ends child processes do not inherit; false on failure.
bool open_pipe(int (&ends)[2]);

// The number of file descriptors this process has open now.
int open_descriptors();

// The number of threads this process has now (Linux; 0 elsewhere).
int threads();

// The processes whose parent is this one, ended but not yet reaped ones too
// (Linux; none elsewhere).
std::vector<int> children();

}  // namespace tonvira::test
