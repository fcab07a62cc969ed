#pragma once
// Running a program to its end with its output captured, for tests that
// drive the real binary.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace vantrix::test_support {

// What to run and how.
struct ProcessSpec {
  std::vector<std::string> argv;          // argv[0] is the program's path (no PATH search)
  std::vector<std::string> env;           // "NAME=value" entries: the child's whole environment
  std::string cwd;                        // working directory; empty keeps ours
  std::optional<std::string> stdin_data;  // fed to standard input; absent gives /dev/null
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// How the process ended and what it wrote.
struct ProcessResult {
  std::optional<int> exit_status;  // set when the process exited
  std::optional<int> signal;       // set when a signal ended it (SIGKILL after a time-out)
  bool timed_out = false;          // the time-out passed and the process group was killed
  std::string out;                 // everything written to standard output
  std::string err;                 // everything written to standard error
};

// Runs `plan` in a process group of its own, reading standard output and
// standard error separately until both close; when `plan.timeout` passes
// first, kills the whole group with SIGKILL. Fails only when the process
// cannot be started (a program that cannot be executed is an error, too).
Result<ProcessResult> RunProcess(const ProcessSpec& plan);

// Our own environment as "NAME=value" entries, to extend or filter.
std::vector<std::string> CurrentEnvironment();

}  // namespace vantrix::test_support
