// The child runs in its own process group so that a time-out kills whatever
// it started, too: a shell's children otherwise keep the output pipes open
// and the reader waiting. Between fork and exec the child only makes
// async-signal-safe calls, since the test process has threads (servers).
// An exec failure travels back as an errno value over a close-on-exec pipe.
// SIGPIPE is blocked while feeding standard input, so a child that exits
// without reading it cannot kill the test process.

#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "util/sys_error.h"

extern char** environ;

namespace vantrix::test_support {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int read = -1;
  int write = -1;
};

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

Result<Pipe> MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(Error{"pipe: " + util::ErrnoText(errno)});
  return Pipe{fds[0], fds[1]};
}

std::vector<char*> CStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const auto& item : items) out.push_back(const_cast<char*>(item.c_str()));
  out.push_back(nullptr);
  return out;
}

[[noreturn]] void ChildExec(const ProcessSpec& plan, char** argv, char** envp, int in, int out,
                            int err, int report) {
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
      (!plan.cwd.empty() && chdir(plan.cwd.c_str()) != 0)) {
    int e = errno;
    (void)!write(report, &e, sizeof e);
    _exit(127);
  }
  execve(argv[0], argv, envp);
  int e = errno;
  (void)!write(report, &e, sizeof e);
  _exit(127);
}

// Reads what is available from `fd` into `sink`; closes it at end of file.
void Drain(int& fd, std::string& sink) {
  char buf[16384];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    sink.append(buf, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    CloseFd(fd);
  }
}

// Writes the next piece of the input; closes the pipe when all is written or
// the child has closed its end.
void Feed(int& fd, const std::string& data, size_t& offset) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  ssize_t n = write(fd, data.data() + offset, data.size() - offset);
  int write_errno = errno;
  if (n > 0) offset += static_cast<size_t>(n);
  if (n < 0 && write_errno == EPIPE) {
    timespec zero{};
    sigtimedwait(&pipe_only, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  bool failed = n < 0 && write_errno != EINTR && write_errno != EAGAIN;
  if (failed || offset == data.size()) CloseFd(fd);
}

struct Child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

Result<Child> Spawn(const ProcessSpec& plan) {
  if (plan.argv.empty()) return Fail("run: empty argument list");
  auto in = MakePipe(), out = MakePipe(), err = MakePipe(), report = MakePipe();
  for (auto* p : {&in, &out, &err, &report}) {
    if (*p) continue;
    for (auto* q : {&in, &out, &err, &report}) {
      if (*q) close((*q)->read), close((*q)->write);
    }
    return Fail(p->error());
  }
  int child_in = plan.stdin_data ? in->read : open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<char*> argv = CStrings(plan.argv), envp = CStrings(plan.env);
  pid_t pid = fork();
  if (pid == 0)
    ChildExec(plan, argv.data(), envp.data(), child_in, out->write, err->write, report->write);
  int fork_errno = errno;
  if (!plan.stdin_data) close(child_in);
  for (int fd : {in->read, out->write, err->write, report->write}) close(fd);
  Child child{pid, in->write, out->read, err->read};
  if (pid < 0) {
    for (int fd : {child.in, child.out, child.err, report->read}) close(fd);
    return Fail("fork: " + util::ErrnoText(fork_errno));
  }
  // Also set from here: the parent may signal the group before the child
  // has run its own setpgid.
  setpgid(pid, pid);
  int exec_errno = 0;
  ssize_t n;
  do n = read(report->read, &exec_errno, sizeof exec_errno);
  while (n < 0 && errno == EINTR);
  close(report->read);
  if (n == sizeof exec_errno) {
    waitpid(pid, nullptr, 0);
    for (int fd : {child.in, child.out, child.err}) close(fd);
    return Fail(util::PathError("exec", plan.argv[0], exec_errno));
  }
  return child;
}

void RecordStatus(int status, ProcessResult& result) {
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

Result<ProcessResult> RunProcess(const ProcessSpec& plan) {
  auto child = Spawn(plan);
  if (!child) return Fail(child.error());
  fcntl(child->in, F_SETFL, O_NONBLOCK);
  const std::string input = plan.stdin_data.value_or("");
  if (input.empty()) CloseFd(child->in);
  size_t fed = 0;
  ProcessResult result;
  bool reaped = false;
  const auto deadline = Clock::now() + plan.timeout;
  while (!reaped || child->out >= 0 || child->err >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      // A child that has exited but left something holding its pipes has
      // not timed out itself; the group is killed either way.
      int status = 0;
      bool exited = reaped || waitpid(child->pid, &status, WNOHANG) == child->pid;
      kill(-child->pid, SIGKILL);
      if (!exited) {
        waitpid(child->pid, &status, 0);
        result.timed_out = true;
      }
      if (!reaped) RecordStatus(status, result);
      break;
    }
    pollfd fds[3] = {{child->out, POLLIN, 0}, {child->err, POLLIN, 0}, {child->in, POLLOUT, 0}};
    bool pipes_open = child->out >= 0 || child->err >= 0;
    // Once both output pipes are closed, only the child's exit is left to
    // notice; poll in short steps for it.
    int wait_ms = pipes_open ? static_cast<int>(left.count()) : 10;
    int ready = poll(fds, 3, std::min(wait_ms, static_cast<int>(left.count())));
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents) Drain(child->out, result.out);
    if (fds[1].revents) Drain(child->err, result.err);
    if (fds[2].revents) Feed(child->in, input, fed);
    int status = 0;
    if (!reaped && !pipes_open && waitpid(child->pid, &status, WNOHANG) == child->pid) {
      RecordStatus(status, result);
      reaped = true;
    }
  }
  for (int* fd : {&child->in, &child->out, &child->err}) CloseFd(*fd);
  return result;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace vantrix::test_support
