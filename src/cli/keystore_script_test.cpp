/*
 * Tests createJavaKeystores by pointing [agent] keystore-script at small /bin/sh scripts in
 * temporary directories, then checking the Result, the error lines logged to fd 2 and the files
 * the scripts leave in the crypto directory. KeystoreScriptTest::run builds a Config, captures
 * stderr around one call and keeps the log lines, and failureLogs builds the two lines any failure
 * is expected to log. SetUp and TearDown save and restore the global keystoreScriptTimeout, so a
 * test that shortens it does not affect the next. KeystoreLookupTest runs /bin/sh under other
 * names through symbolic links and reads its /proc cmdline to see how the program name is resolved
 * through PATH and the working directory. The RAII helpers undo their change to stderr, the
 * environment or the working directory in their destructors, so each must live until the
 * assertions that depend on it are done.
 */
#include "cli/keystore_script.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"

namespace vantrix::cli {
namespace {

using namespace std::chrono_literals;

// Owns a fresh directory under the system temp path and removes it with everything in it on
// destruction; copying is deleted so only one object removes a given directory.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in the buffer itself, so after success the pattern
    // string holds the path actually created; a null return means nothing was created.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrix-ks-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload is used so that a failed removal cannot throw out of a destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string join(const std::string& name) const { return path_ + "/" + name; }

  // Writes a file (parents made as needed) and returns its full path.
  std::string write(const std::string& name, const std::string& content, mode_t mode) const {
    std::string full = join(name);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary | std::ios::trunc) << content;
    // chmod after writing sets the exact mode whatever the umask is, so the 0644 case really has
    // no execute bit.
    chmod(full.c_str(), mode);
    return full;
  }
  // A /bin/sh script; its first argument is the directory it may write to.
  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) const {
    // The fixed PATH inside the script keeps its own commands (sleep, cat, cut, ls) working even
    // when a test sets the inherited PATH to test directories or to nonexistent ones.
    return write(name, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n", mode);
  }

 private:
  std::string path_;
};

// Yields an empty string when the file cannot be opened, which processState reads as a process
// that is gone.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// Redirects fd 2, where the logger writes before logging::Init, into a file
// and hands back the lines written meanwhile without their time field.
class StderrCapture {
 public:
  // Buffered stdio is flushed before the swap so earlier text still reaches the real stderr; the
  // dup2 copy on fd 2 does not carry O_CLOEXEC, only the temporary descriptor that is closed at
  // once does.
  explicit StderrCapture(std::string path) : path_(std::move(path)) {
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() { restore(); }

  // Restores fd 2 first, which flushes and ends the capture, and then drops a leading "time=…"
  // field up to the first space, so "time=T level=error" becomes "level=error"; lines without that
  // field stay as they are.
  std::vector<std::string> lines() {
    restore();
    std::vector<std::string> lines;
    std::istringstream text(readFile(path_));
    for (std::string line; std::getline(text, line);) {
      size_t space = line.find(' ');
      lines.push_back(line.rfind("time=", 0) == 0 && space != std::string::npos
                          ? line.substr(space + 1)
                          : line);
    }
    return lines;
  }

 private:
  // saved_ is set to -1 after the first restore, so lines() followed by the destructor puts fd 2
  // back only once.
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; the old value is
  // recorded only when the variable was set, so the destructor unsets a variable that did not
  // exist before.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Changes the whole process's working directory and returns to the previous one on destruction,
// which the lookup tests use to check relative names and empty PATH entries.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Start of the first log line of every failure; failureLogs appends the error text and the closing
// quote.
const std::string kFailure = R"(level=error msg="Error executing keystore bash script: )";

class KeystoreScriptTest : public ::testing::Test {
 protected:
  // The timeout is a global shared by all tests, so its value is saved here and put back in
  // TearDown even when a case changes it.
  void SetUp() override {
    savedTimeout_ = keystoreScriptTimeout;
    keystoreScriptTimeout = 20s;  // only a broken run ever waits for it
  }
  void TearDown() override { keystoreScriptTimeout = savedTimeout_; }

  // Runs the script named by `program` with out's path as the crypto
  // directory, keeping the log lines in `logs`.
  Result<void> run(const std::string& program, const std::string& password = "secret",
                   const std::string& user = "svc1") {
    config::Config conf;
    conf.Set("agent", "keystore-script", program);
    // The capture object must cover the whole call; lines() ends it before run returns, so the
    // gtest output that follows goes to the real stderr.
    StderrCapture capture(logDir.join("stderr"));
    auto result = createJavaKeystores(conf, out.path(), user, password);
    logs = capture.lines();
    return result;
  }

  // The two lines every failure logs.
  std::vector<std::string> failureLogs(const std::string& error, const std::string& output) {
    // Output is given in its logged form, with newlines written as backslash-n; an empty output
    // yields a bare "level=error" line, for example failureLogs("exec: no command", "") gives
    // {kFailure + "exec: no command\"", "level=error"}.
    return {kFailure + error + "\"",
            output.empty() ? "level=error" : "level=error msg=\"" + output + "\""};
  }

  // scripts holds the programs, out is the crypto directory passed to the script, and logDir holds
  // the stderr file, so files a script writes never mix with the captured log.
  TempDir scripts, out, logDir;
  std::vector<std::string> logs;

 private:
  std::chrono::milliseconds savedTimeout_{};
};

// The script writes to both streams, yet a successful run logs nothing; $1 must be the crypto
// directory and $2 the user name.
TEST_F(KeystoreScriptTest, SuccessLogsNothingAndPassesArguments) {
  auto script =
      scripts.script("ks.sh", R"(echo "$1|$2" > "$1/args"; echo to-out; echo to-err >&2)");
  auto result = run(script, "secret", "svc1");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(logs, std::vector<std::string>{});
  EXPECT_EQ(readFile(out.join("args")), out.path() + "|svc1\n");
}

// The expected output interleaves stdout and stderr in the order they were written, so both
// streams are logged together as one text.
TEST_F(KeystoreScriptTest, NonZeroExitLogsErrorAndBothStreamsInOrder) {
  auto script = scripts.script("ks.sh", "echo first; echo 'bad thing' >&2; echo last; exit 3");
  auto result = run(script);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "exit status 3");
  EXPECT_EQ(logs, failureLogs("exit status 3", R"(first\nbad thing\nlast\n)"));
}

// The first two cases hit the 1 s deadline, the second with TERM ignored, and still end with
// "killed"; the last two signal themselves with a 20 s deadline, so the deadline plays no part in
// them.
TEST_F(KeystoreScriptTest, EndedBySignal) {
  struct Case {
    const char* body;
    std::chrono::milliseconds timeout;
    const char* error;
    const char* output;
  } cases[] = {
      {"echo started; sleep 60", 1s, "signal: killed", R"(started\n)"},
      {"trap '' TERM; echo started; sleep 60", 1s, "signal: killed", R"(started\n)"},
      {"echo bye; kill -TERM $$", 20s, "signal: terminated", R"(bye\n)"},
      {"kill -USR1 $$", 20s, "signal: user defined signal 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Changed per case without restoring; TearDown puts the saved value back after the loop.
    keystoreScriptTimeout = c.timeout;
    auto result = run(scripts.script("ks.sh", c.body));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(logs, failureLogs(c.error, c.output));
  }
}

// The state letter of a process, 0 once it is gone.
char processState(pid_t pid) {
  // The command name inside the parentheses may itself contain spaces or ')', so the last ')' is
  // used; the state letter sits two characters after it, as in "123 (sleep) S …" giving 'S'.
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// The background sleep runs in the script's process group, so it must be ended by the same group
// kill that ends the script.
TEST_F(KeystoreScriptTest, DeadlineKillsWholeProcessGroup) {
  keystoreScriptTimeout = 1s;
  auto script = scripts.script("ks.sh", R"(sleep 60 & echo $! > "$1/bg"; sleep 60)");
  auto result = run(script);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "signal: killed");
  pid_t bg = std::stoi(readFile(out.join("bg")));
  // SIGKILL to the group is delivered asynchronously: give the background
  // process a moment to be torn down before looking.
  char state = processState(bg);
  // Waits up to 100 × 20 ms = 2 s; 'Z' also counts, because a killed process stays a zombie until
  // it is reaped.
  for (int i = 0; i < 100 && state != 0 && state != 'Z'; ++i) {
    std::this_thread::sleep_for(20ms);
    state = processState(bg);
  }
  EXPECT_TRUE(state == 0 || state == 'Z') << "background process still running";
  // Makes sure no stray sleep is left behind when the expectation above failed.
  kill(bg, SIGKILL);
}

// A background process that inherited the output pipe must not hold the run
// until the deadline, nor be killed because of it.
TEST_F(KeystoreScriptTest, EndsWhenScriptEndsWhileChildHoldsOutput) {
  // The background sleep keeps the inherited output pipe open after the script exits with status
  // 4; the run must still end at that exit and leave the sleep alone.
  auto script = scripts.script("ks.sh", R"(sleep 60 & echo $! > "$1/bg"; echo before; exit 4)");
  auto result = run(script);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "exit status 4");
  EXPECT_EQ(logs, failureLogs("exit status 4", R"(before\n)"));

  pid_t bg = std::stoi(readFile(out.join("bg")));
  char state = processState(bg);
  EXPECT_TRUE(state != 0 && state != 'Z') << "background process was killed";
  // The sleep was expected to survive, so the test ends it itself.
  kill(bg, SIGKILL);
}

// 20,000,000 bytes of output must all be drained, or the script would block on a full pipe and
// reach the deadline instead of exiting with 5, while the logged output is kept only in part.
TEST_F(KeystoreScriptTest, FloodingScriptIsReadToTheEndAndKeptInPart) {
  constexpr size_t kWritten = 20'000'000;
  auto script = scripts.script(
      "ks.sh", "yes | head -c " + std::to_string(kWritten) + "; echo tail >&2; exit 5");
  auto result = run(script);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "exit status 5");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], kFailure + "exit status 5\"");
  // The logged output starts with the first "y" lines in their escaped form and, per the next
  // check, is shorter than what was written.
  EXPECT_EQ(logs[1].rfind(R"(level=error msg="y\ny\ny\n)", 0), 0u);
  EXPECT_LT(logs[1].size(), kWritten);
}

// Each case fails when exec is attempted: a file without an execute bit, a file without a "#!"
// line (exec format error, with no fallback to a shell), a missing file and a directory; the error
// reads "fork/exec <path>: <reason>".
TEST_F(KeystoreScriptTest, StartFailuresNeverRunTheFile) {
  std::string marker = out.join("ran");
  std::string body = "touch '" + marker + "'";
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {scripts.script("not-executable.sh", body, 0644), "permission denied"},
      {scripts.write("no-interpreter.sh", body + "\n", 0755), "exec format error"},
      {scripts.join("missing.sh"), "no such file or directory"},
      {scripts.path(), "permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = run(c.path);
    ASSERT_FALSE(result);
    std::string error = "fork/exec " + c.path + ": " + c.reason;
    EXPECT_EQ(result.error().message, error);
    EXPECT_EQ(logs, failureLogs(error, ""));
    // The marker would exist only if the file's body had been run by some interpreter.
    EXPECT_FALSE(exists(marker));
  }
}

TEST_F(KeystoreScriptTest, MissingCommandFailsBeforeStart) {
  // An empty program name fails with "exec: no command" and logs no output, as nothing is started.
  auto result = run("");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "exec: no command");
  EXPECT_EQ(logs, failureLogs("exec: no command", ""));
}

// argv[0] of a script is not visible to it (the kernel passes the path to its
// interpreter), so these tests run /bin/sh under another name and give it the
// script as the "crypto directory"; the shell's own argv shows what we passed.
class KeystoreLookupTest : public KeystoreScriptTest {
 protected:
  // The probe is passed as the crypto directory, so the shell named by the program runs it as a
  // script with "svc1" as its argument and records its own argv.
  void SetUp() override {
    KeystoreScriptTest::SetUp();
    probe = scripts.script("probe.sh", "cat /proc/$$/cmdline > \"" + out.join("argv") + "\"");
  }
  // Splits the NUL-separated cmdline, so "vx-shell\0<probe>\0svc1\0" becomes three entries.
  std::vector<std::string> probeArgv() {
    std::vector<std::string> args;
    std::istringstream text(readFile(out.join("argv")));
    for (std::string arg; std::getline(text, arg, '\0');) args.push_back(arg);
    return args;
  }
  Result<void> runProbe(const std::string& program) {
    config::Config conf;
    conf.Set("agent", "keystore-script", program);
    StderrCapture capture(logDir.join("stderr"));
    auto result = createJavaKeystores(conf, probe, "svc1", "pw");
    logs = capture.lines();
    return result;
  }
  std::string probe;
};

// Only the last PATH entry holds a usable candidate: the others are an empty directory, a
// non-executable file and a directory with that name; argv[0] must stay the bare name, not the
// resolved path.
TEST_F(KeystoreLookupTest, BareNameFoundThroughPathKeepsArgv0) {
  TempDir empty, nonExecutable, directory, found;
  nonExecutable.write("vx-shell", "#!/bin/sh\n", 0644);
  std::filesystem::create_directory(directory.join("vx-shell"));
  std::filesystem::create_symlink("/bin/sh", found.join("vx-shell"));
  ScopedEnv path("PATH", empty.path() + ":" + nonExecutable.path() + ":" + directory.path() + ":" +
                             found.path());

  auto result = runProbe("vx-shell");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(logs, std::vector<std::string>{});
  EXPECT_EQ(probeArgv(), (std::vector<std::string>{"vx-shell", probe, "svc1"}));
}

TEST_F(KeystoreLookupTest, EmptyPathEntryIsTheWorkingDirectory) {
  TempDir cwd;
  std::filesystem::create_symlink("/bin/sh", cwd.join("vx-shell"));
  // An empty entry at the start, the end or in the middle of PATH each stands for the working
  // directory.
  for (const char* dirs : {":/nonexistent", "/nonexistent:", "/nonexistent::/none"}) {
    SCOPED_TRACE(dirs);
    ScopedEnv path("PATH", dirs);
    ScopedCwd inside(cwd.path());
    auto result = runProbe("vx-shell");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(probeArgv().at(0), "vx-shell");
  }
}

// A name containing a slash is not looked up in PATH at all but taken relative to the working
// directory, and is passed unchanged as argv[0].
TEST_F(KeystoreLookupTest, RelativePathWithSlashIsTakenFromWorkingDirectory) {
  TempDir cwd;
  std::filesystem::create_directory(cwd.join("bin"));
  std::filesystem::create_symlink("/bin/sh", cwd.join("bin/vx-shell"));
  ScopedCwd inside(cwd.path());
  ScopedEnv path("PATH", "/nonexistent");
  auto result = runProbe("bin/vx-shell");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(probeArgv().at(0), "bin/vx-shell");
}

TEST_F(KeystoreLookupTest, BareNameNotInPathFailsBeforeStart) {
  TempDir nonExecutable, directory, cwd;
  nonExecutable.write("vx-shell", "#!/bin/sh\n", 0644);
  std::filesystem::create_directory(directory.join("vx-shell"));
  std::filesystem::create_symlink("/bin/sh", cwd.join("vx-shell"));
  ScopedCwd inside(cwd.path());  // not searched: PATH has no empty entry
  const std::string error = R"(exec: "vx-shell": executable file not found in $PATH)";
  // Both a PATH holding only unusable candidates and an empty PATH fail, even though a usable
  // vx-shell sits in the working directory; so an empty PATH value is not read as the working
  // directory.
  for (const std::string& dirs : {nonExecutable.path() + ":" + directory.path(), std::string()}) {
    SCOPED_TRACE(dirs);
    ScopedEnv path("PATH", dirs);
    auto result = runProbe("vx-shell");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, error);
    // In the logged line the message's double quotes appear escaped as \".
    EXPECT_EQ(logs, failureLogs(R"(exec: \"vx-shell\": executable file not found in $PATH)", ""));
    // No argv file means the probe never ran.
    EXPECT_FALSE(exists(out.join("argv")));
  }
}

// HOME is set so that an inherited variable would show up; surrounding whitespace is trimmed while
// inner spaces and '=' are kept, the zero-width and raw-byte cases pass their bytes unchanged, and
// an all-whitespace password becomes empty.
TEST_F(KeystoreScriptTest, EnvironmentIsOnlyTheTrimmedPassword) {
  ScopedEnv home("HOME", "/root");
  auto script = scripts.script("ks.sh", R"(cat /proc/$$/environ > "$1/env")");
  struct Case {
    std::string given, passed;
  } cases[] = {
      {"secret", "secret"},
      {"  pa ss=w=rd \n", "pa ss=w=rd"},
      {"\t\r\n\v\f x \xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9"
       "\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80",
       "x"},
      {"\xe2\x80\x8bzero-width stays\xe2\x80\x8b", "\xe2\x80\x8bzero-width stays\xe2\x80\x8b"},
      {"\x85raw byte\xa0", "\x85raw byte\xa0"},
      {" \t\n ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    auto result = run(script, c.given);
    ASSERT_TRUE(result) << result.error().message;
    // environ separates entries with NUL, so exactly one entry followed by one NUL proves it is
    // the only variable.
    EXPECT_EQ(readFile(out.join("env")), "VANTRIX_PASSWORD=" + c.passed + std::string(1, '\0'));
  }
}

// An ignored SIGPIPE or a blocked signal in vantrix must not reach the
// script, nor any descriptor vantrix has open.
TEST_F(KeystoreScriptTest, ScriptStartsWithCleanProcessState) {
  // Left open without close-on-exec to check that the run keeps it from the script anyway.
  int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 0);
  struct sigaction ignore {
  }, oldPipe{};
  ignore.sa_handler = SIG_IGN;
  // SIGPIPE is ignored and SIGUSR2 blocked in the test process; the script must see neither.
  sigaction(SIGPIPE, &ignore, &oldPipe);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigprocmask(SIG_BLOCK, &block, &oldMask);

  // The shell reads its own signal state with builtins only: while dash
  // forks a command it blocks every signal for a moment, and a child that
  // looked at the shell from outside could catch it in that window.
  auto script = scripts.script("ks.sh", R"(
while read -r key value; do
  case $key in SigBlk:|SigIgn:) echo "$key $value" ;; esac
done < /proc/$$/status > "$1/signals"
readlink /proc/$$/fd/0 > "$1/stdin"
[ /proc/$$/fd/1 -ef /proc/$$/fd/2 ] && echo same > "$1/outerr"
cut -d" " -f5 /proc/$$/stat > "$1/pgid"; echo $$ > "$1/pid"
exec ls /proc/self/fd > "$1/fds")");
  auto result = run(script);

  // Undone before the assertions, because a failing ASSERT returns at once and would leave the
  // test process altered.
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  close(leaked);

  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(readFile(out.join("stdin")), "/dev/null\n");
  EXPECT_EQ(readFile(out.join("outerr")), "same\n");
  std::istringstream signals(readFile(out.join("signals")));
  std::string line;
  while (std::getline(signals, line)) {
    SCOPED_TRACE(line);
    // The hex mask follows the colon, and signal n is bit n-1: SigBlk must be empty and SigIgn
    // must not hold SIGPIPE.
    unsigned long long bits = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    if (line.rfind("SigBlk", 0) == 0) {
      EXPECT_EQ(bits, 0u);
    } else {
      EXPECT_EQ(bits & (1ull << (SIGPIPE - 1)), 0u);
    }
  }
  // The script's process group id equals its pid, so the script leads its own group, which is what
  // lets the deadline kill the whole group.
  EXPECT_EQ(std::stoi(readFile(out.join("pgid"))), std::stoi(readFile(out.join("pid"))));
  // ls opens the directory it lists as the lowest free descriptor, 3, so any
  // inherited descriptor shows up as an extra entry.
  std::set<std::string> fds;
  std::istringstream listing(readFile(out.join("fds")));
  for (std::string fd; listing >> fd;) fds.insert(fd);
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2", "3"}));
}

}  // namespace
}  // namespace vantrix::cli
