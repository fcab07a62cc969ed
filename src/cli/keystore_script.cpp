// How the keystore script is run:
//
// The script is the site's program, so it gets nothing it was not meant to
// have: argv is built by us (argv[0] as configured), the environment holds the
// password alone, standard input is /dev/null, standard output and error share
// one pipe, and every other descriptor is closed in the child. Signal mask and
// dispositions are reset, since an ignored SIGPIPE would otherwise be
// inherited, and the child leads its own process group so the deadline kills
// the script together with the processes it started (unless they left the
// group).
//
// A bare program name is looked up here rather than by posix_spawnp, whose
// search (and fallback path list) differs from the one operators expect.
//
// Collection polls the pipe and a pidfd of the script together. Once the
// script itself has ended, what is already in the pipe is drained without
// blocking and collection stops: a background process the script left behind
// may hold the pipe open for as long as it likes. Only the first
// kMaxKeptOutput bytes are kept; the rest is read and dropped so a chatty
// script never blocks on a full pipe.

#include "cli/keystore_script.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "crypto/password.h"
#include "logging/logger.h"
#include "util/format.h"
#include "util/path.h"
#include "util/sys_error.h"

namespace vantrix::cli {

std::chrono::milliseconds keystoreScriptTimeout = std::chrono::seconds(30);

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxKeptOutput = size_t{4} << 20;

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The path to start: a value with "/" as it stands, a bare name through PATH.
Result<std::string> findProgram(const std::string& name) {
  if (name.empty()) return Fail("exec: no command");
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  const std::string_view dirs = env ? env : "";
  for (size_t start = 0; !dirs.empty();) {
    size_t colon = dirs.find(':', start);
    // An empty entry is the current directory: JoinPath leaves the name bare.
    std::string candidate = util::JoinPath(dirs.substr(start, colon - start), name);
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return Fail(util::Format("exec: %q: executable file not found in $PATH", name));
}

Error startError(const std::string& path, int err) {
  return util::PathError("fork/exec", path, err);
}

Result<pid_t> spawnScript(const std::string& path, std::vector<std::string> args,
                          std::string envEntry, int outFd) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  char* envp[] = {envEntry.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (int err = posix_spawn_file_actions_init(&actions)) return Fail(startError(path, err));
  if (int err = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return Fail(startError(path, err));
  }
  // The dup2s come before the open so a pipe end that landed on 0, 1 or 2
  // is still there to copy.
  int err = posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  if (!err) err = posix_spawn_file_actions_adddup2(&actions, outFd, STDERR_FILENO);
  if (!err)
    err = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!err) err = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (!err) err = posix_spawnattr_setsigdefault(&attr, &all);
  if (!err) err = posix_spawnattr_setsigmask(&attr, &none);
  if (!err) err = posix_spawnattr_setpgroup(&attr, 0);
  if (!err)
    err = posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  if (!err) err = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err) return Fail(startError(path, err));
  return pid;
}

class Output {
 public:
  void append(const char* data, size_t size) {
    kept_.append(data, std::min(size, kMaxKeptOutput - kept_.size()));
  }
  const std::string& text() const { return kept_; }

 private:
  std::string kept_;
};

// One read from the pipe: the byte count, 0 at its end, -1 with errno set.
ssize_t readChunk(int fd, Output& output, size_t limit = SIZE_MAX) {
  std::array<char, 65536> buf;
  ssize_t n;
  do {
    n = read(fd, buf.data(), std::min(buf.size(), limit));
  } while (n < 0 && errno == EINTR);
  if (n > 0) output.append(buf.data(), static_cast<size_t>(n));
  return n;
}

// Reads at most what the pipe can hold: all the script wrote before it
// ended, without waiting on whoever else still has the pipe open.
void drainPipe(int fd, Output& output) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int capacity = fcntl(fd, F_GETPIPE_SZ);
  size_t budget = capacity > 0 ? static_cast<size_t>(capacity) : 65536;
  while (budget > 0) {
    ssize_t n = readChunk(fd, output, budget);
    if (n <= 0) break;
    budget -= std::min(budget, static_cast<size_t>(n));
  }
}

int pidfdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

bool scriptEnded(pid_t pid, int pidfd, short pidfdEvents) {
  if (pidfd >= 0) return (pidfdEvents & POLLIN) != 0;
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

int pollTimeout(Clock::time_point deadline, bool killed, bool havePidfd) {
  int timeout = -1;
  if (!killed) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
  }
  // Without a pidfd the end of the script is noticed by looking now and then.
  if (!havePidfd) timeout = timeout < 0 ? 50 : std::min(timeout, 50);
  return timeout;
}

// Collects the combined output until the script has ended, killing its
// process group at the deadline. The script is left for the caller to reap.
std::string collectOutput(pid_t pid, int outFd, Clock::time_point deadline) {
  UniqueFd pidfd(pidfdOpen(pid));
  Output output;
  bool pipeOpen = true, killed = false;
  while (true) {
    if (!killed && Clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      killed = true;
    }
    pollfd fds[2] = {{pipeOpen ? outFd : -1, POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
    if (poll(fds, 2, pollTimeout(deadline, killed, pidfd.get() >= 0)) < 0) {
      if (errno == EINTR) continue;
      kill(-pid, SIGKILL);  // cannot watch it any more; do not wait on it blindly
      break;
    }
    if (fds[0].revents != 0) {
      ssize_t n = readChunk(outFd, output);
      if (n == 0 || (n < 0 && errno != EAGAIN)) pipeOpen = false;
    }
    if (scriptEnded(pid, pidfd.get(), fds[1].revents)) break;
  }
  if (pipeOpen) drainPipe(outFd, output);
  return output.text();
}

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The signal's description with a lower-case first letter: "killed".
std::string signalName(int sig) {
  const char* desc = sigdescr_np(sig);
  if (!desc || !*desc) return "signal " + std::to_string(sig);
  std::string name(desc);
  name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

Result<void> exitResult(int status) {
  if (WIFSIGNALED(status)) return Fail("signal: " + signalName(WTERMSIG(status)));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  return {};
}

Result<void> runScript(const std::string& program, const std::string& cryptoDirectory,
                       const std::string& username, const std::string& password,
                       Clock::time_point deadline, std::string& output) {
  auto path = findProgram(program);
  if (!path) return Fail(path.error());
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) < 0) return Fail("pipe: " + util::ErrnoText(errno));
  UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  auto pid = spawnScript(*path, {program, cryptoDirectory, username},
                         "VANTRIX_PASSWORD=" + crypto::TrimWhiteSpace(password), writeEnd.get());
  // Our copy of the write end must go, or the pipe never reports its end.
  writeEnd.reset();
  if (!pid) return Fail(pid.error());
  output = collectOutput(*pid, readEnd.get(), deadline);
  return exitResult(reap(*pid));
}

}  // namespace

Result<void> createJavaKeystores(config::Config& conf, const std::string& cryptoDirectory,
                                 const std::string& username, const std::string& password) {
  const Clock::time_point deadline = Clock::now() + keystoreScriptTimeout;
  std::string output;
  auto result = runScript(conf.Get("agent", "keystore-script"), cryptoDirectory, username, password,
                          deadline, output);
  if (!result) {
    LOG_ERROR("Error executing keystore bash script: %v", result.error());
    LOG_ERROR("%s", output);
  }
  return result;
}

}  // namespace vantrix::cli
