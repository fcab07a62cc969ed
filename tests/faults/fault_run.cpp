// Background runs use posix_spawn, which is safe in a test process that has
// server threads, and send their output to files so that nothing has to
// drain a pipe while the test sleeps before its kill.

#include "faults/fault_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "support/process.h"
#include "util/sys_error.h"

namespace vantrix::faults {
namespace {

// Builds a null-terminated pointer array into items' own buffers. It is valid only while items
// lives unchanged. const_cast only adapts the type to posix_spawn's char* parameters.
std::vector<char*> CStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const auto& item : items) out.push_back(const_cast<char*>(item.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

// The sanitizer options of the test process pass to the child unless extra already names them. For
// example, ASAN_OPTIONS=x set in the test and absent from extra yields "ASAN_OPTIONS=x". extra
// comes last.
std::vector<std::string> RunEnvironment(const std::string& home,
                                        const std::vector<std::string>& extra) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home, "TZ=UTC"};
  // A sanitizer build checks the children too, with the options it was
  // given, unless the test sets its own.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    const std::string prefix = std::string(name) + "=";
    bool own = std::any_of(extra.begin(), extra.end(),
                           [&](const std::string& e) { return e.starts_with(prefix); });
    if (value && !own) env.push_back(prefix + value);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// argv is the wrapper's words, then the binary, then args, so the wrapper receives the binary as
// an argument to exec. If RunProcess itself fails, the Outcome keeps status -1 and only err holds
// the message.
e2e::Outcome RunWrapped(const e2e::Workdir& dir, const std::vector<std::string>& wrapper,
                        const std::vector<std::string>& args, const std::vector<std::string>& env) {
  test_support::ProcessSpec plan;
  plan.argv = wrapper;
  plan.argv.push_back(VANTRIX_BINARY);
  plan.argv.insert(plan.argv.end(), args.begin(), args.end());
  plan.env = RunEnvironment(dir.path(), env);
  plan.cwd = dir.path();
  plan.timeout = std::chrono::seconds(60);

  e2e::Outcome run;
  auto result = test_support::RunProcess(plan);
  if (!result) {
    run.err = result.error().message;
    return run;
  }
  // Both a timeout and a missing exit status map to -1, matching Outcome's convention for a run
  // ended by a signal.
  run.status = result->timed_out ? -1 : result->exit_status.value_or(-1);
  run.out = e2e::WithoutTimes(result->out);
  run.err = e2e::WithoutTimes(result->err);
  // The fixed name vantrix.log matches csr-log-file in the fixtures' configurations.
  auto log = test_support::ReadFile(dir.Join("vantrix.log"));
  run.logFileExists = log.has_value();
  if (log) run.log = e2e::WithoutTimes(*log);
  return run;
}

Result<BackgroundRun> BackgroundRun::Start(const e2e::Workdir& dir,
                                           const std::vector<std::string>& args,
                                           const std::vector<std::string>& env,
                                           const std::string& outputPrefix) {
  std::vector<std::string> argv = {VANTRIX_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = RunEnvironment(dir.path(), env);
  // Standard input reads /dev/null, and both outputs are truncated on open, so a reused prefix
  // starts empty.
  const std::string out = outputPrefix + ".out", err = outputPrefix + ".err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  pid_t pid = -1;
  // The CStrings temporaries live until the end of this full expression, which covers the whole
  // posix_spawn call. posix_spawn returns an error number instead of setting errno, so rc is what
  // reaches PathError.
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, CStrings(argv).data(),
                       CStrings(envp).data());
  // The actions are released whether or not the spawn succeeded.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail(util::PathError("spawn", argv[0], rc));
  return BackgroundRun(pid);
}

// The moved-from object gets -1, so only one object ever kills and reaps the child.
BackgroundRun::BackgroundRun(BackgroundRun&& other) noexcept : pid_(other.pid_) {
  other.pid_ = -1;
}

// Killing before waiting keeps the destructor from blocking on a live run, and reaping leaves no
// zombie behind.
BackgroundRun::~BackgroundRun() {
  if (pid_ <= 0) return;
  Kill();
  Wait();
}

void BackgroundRun::Kill() const {
  if (pid_ > 0) kill(pid_, SIGKILL);
}

// waitpid is retried only on EINTR. Setting pid_ to -1 afterwards makes a second Wait return -1
// and turns the destructor into a no-op. After Kill, Wait returns -9.
int BackgroundRun::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace vantrix::faults
