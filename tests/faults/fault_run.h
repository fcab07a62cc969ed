#pragma once
// Running the real vantrix binary the way fault tests need: behind a wrapper
// program that changes its surroundings (a mount namespace, a file size
// limit), or in the background so that a test can kill it at any moment.

#include <sys/types.h>

#include <string>
#include <vector>

#include "e2e/vantrix_run.h"
#include "util/error.h"

namespace vantrix::faults {

// The e2e runner's environment (PATH, HOME=home, TZ=UTC) plus `extra`.
std::vector<std::string> RunEnvironment(const std::string& home,
                                        const std::vector<std::string>& extra);

// Runs `wrapper` followed by the vantrix binary and `args` in dir, and
// collects what Workdir::Vantrix collects. The wrapper must end by
// exec'ing its arguments ("$0" "$@" for a shell).
e2e::Outcome RunWrapped(const e2e::Workdir& dir, const std::vector<std::string>& wrapper,
                        const std::vector<std::string>& args, const std::vector<std::string>& env);

// A vantrix run in the background, its standard output and error going to
// files; reaped by Wait (or by the destructor, which kills it first).
class BackgroundRun {
 public:
  // Starts vantrix with args in dir; output goes to <outputPrefix>.out and
  // <outputPrefix>.err.
  static Result<BackgroundRun> Start(const e2e::Workdir& dir, const std::vector<std::string>& args,
                                     const std::vector<std::string>& env,
                                     const std::string& outputPrefix);

  BackgroundRun(BackgroundRun&& other) noexcept;
  BackgroundRun& operator=(BackgroundRun&&) = delete;
  ~BackgroundRun();

  // Sends SIGKILL to the run (the process itself, not what it started).
  void Kill() const;
  // Waits for the end: the exit status, or -signal when a signal ended it.
  int Wait();

 private:
  explicit BackgroundRun(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

}  // namespace vantrix::faults
