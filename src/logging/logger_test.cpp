/*
 * Tests the process-wide logger: the level Init reads from the [agent] section, where lines go
 * before and after Init, how the log file is opened, its mode and appending, open and write
 * failures, the coloured terminal form, Fatal's exit, and concurrent writers. LoggerTest gives
 * each test a fresh temporary directory and calls ResetForTesting in both SetUp and TearDown, and
 * loops over cases call it again for each case, so no Init leaks into the next one. Capture and
 * Redirect swap standard descriptors with dup/dup2 and put them back. AfterTimeField strips the
 * time field so the rest of each line can be compared exactly.
 */
#include "logging/logger.h"

#include <ctype.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "logging/logger_testing.h"

namespace vantrix::logging {
namespace {

// Binary mode returns the bytes unchanged. If the file cannot be opened, inserting its empty
// buffer adds nothing, so the result is an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// getline drops each newline, and a trailing newline adds no empty last entry: "a\nb\n" gives two
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Points a descriptor at a fresh file until Finish, so a test sees exactly
// what the logger wrote to standard output or standard error.
class Capture {
 public:
  // Flushing every stdio stream first sends text buffered before the capture to the old
  // destination. A duplicate of fd is kept for restoring, then fd is pointed at a truncated 0600
  // file. The file's own descriptor is closed because fd now refers to it.
  Capture(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    std::fflush(nullptr);
    saved_ = dup(fd_);
    int file = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(file, fd_);
    close(file);
  }
  ~Capture() { Finish(); }
  // The restore runs only once. Later calls, including the destructor's, only re-read the file, so
  // calling Finish and then letting the object die is harmless. The flush before dup2 pushes
  // pending stdio text into the captured file.
  std::string Finish() {
    if (saved_ >= 0) {
      std::fflush(nullptr);
      dup2(saved_, fd_);
      close(saved_);
      saved_ = -1;
    }
    return ReadAll(path_);
  }

 private:
  int fd_;
  std::string path_;
  // Set to -1 once the original descriptor has been put back.
  int saved_ = -1;
};

// Each test starts from the logger's state before Init, in a fresh
// directory that holds the configuration file and the log file.
class LoggerTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so pattern ends up holding the new directory's name.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "logging-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ResetForTesting();
  }
  void TearDown() override {
    // The reset comes before the directory is removed, so the log file an Init opened is closed
    // first.
    ResetForTesting();
    std::filesystem::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string LogPath() const { return Path("agent.log"); }

  // Runs Init on a configuration file whose [agent] section holds `lines`.
  Result<void> InitWith(const std::string& lines) {
    // The temporary ofstream is flushed and closed at the end of this statement, before Load reads
    // the file. A Load failure is prefixed with "config: " to tell it apart from Init's own
    // errors.
    std::ofstream(Path("config.ini")) << "[agent]\n" << lines;
    auto conf = config::Config::Load(Path("config.ini"));
    if (!conf) return Fail("config: " + conf.error().message);
    return Init(**conf);
  }
  Result<void> InitAt(const std::string& level_line) {
    // An empty level_line leaves a blank line, so the section has no logging-level key and the
    // default level applies.
    return InitWith(level_line + "\ncsr-log-file = " + LogPath() + "\n");
  }

  std::string dir_;
};

// The rest of a line after a well-formed time="<RFC 3339>" field, or a note
// that the field is missing or malformed.
std::string AfterTimeField(std::string_view line) {
  // Consumes `shape` from the front of line; 'd' stands for any digit.
  auto take = [&line](std::string_view shape) {
    // The whole shape is checked before anything is removed, so a failed match leaves line
    // untouched and each zone alternative below starts from the same position.
    if (line.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i)
      if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i])
        return false;
    line.remove_prefix(shape.size());
    return true;
  };
  // Only the shape is checked, not the values: 9999-99-99T99:99:99 would pass as well.
  if (!take("time=\"dddd-dd-ddTdd:dd:dd")) return "<no time field>";
  // Accepts Z, +dd:dd or -dd:dd, each followed by the closing quote. Anything else, such as
  // fractional seconds starting with '.', gives "<bad zone>".
  if (!take("Z\"") && !take("+dd:dd\"") && !take("-dd:dd\"")) return "<bad zone>";
  // The remainder starts with the space before level=, and the expected strings include that
  // space.
  return std::string(line);
}

// Each case runs Init from the reset state. Level names match in any letter case, "warn" is
// accepted for warning, and a missing or empty value falls back to info.
TEST_F(LoggerTest, InitSetsTheLevel) {
  const struct {
    std::string setting;
    Level most_verbose;
    std::string printed;
  } cases[] = {
      {"", Level::info, ""},
      {"logging-level =", Level::info, ""},
      {"logging-level = DEBUG", Level::debug, ""},
      {"logging-level = Debug", Level::debug, ""},
      {"logging-level = debug", Level::debug, ""},
      {"logging-level = warn", Level::warning, ""},
      {"logging-level = WARNING", Level::warning, ""},
      {"logging-level = error", Level::error, ""},
      {"logging-level = panic", Level::panic, ""},
      {"logging-level = trace", Level::trace, ""},
      {"logging-level = verbose", Level::info, "Could not parse logging level, defaults to INFO\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ResetForTesting();
    Capture out(STDOUT_FILENO, Path("out"));
    auto result = InitAt(c.setting);
    // Only an unrecognised value prints anything to standard output; a missing or empty setting
    // falls back silently.
    EXPECT_EQ(out.Finish(), c.printed);
    ASSERT_TRUE(result) << result.error().message;
    // Levels are numbered from 0 up to trace, and a level is enabled exactly when its number is at
    // most the configured one. For debug, every level is on except trace.
    for (int level = 0; level <= static_cast<int>(Level::trace); ++level)
      EXPECT_EQ(Enabled(static_cast<Level>(level)), level <= static_cast<int>(c.most_verbose))
          << "level " << level;
  }
}

TEST_F(LoggerTest, AfterInitEachLineGoesToStandardOutputAndTheFileAlike) {
  // Both descriptors are captured before Init, so the logger's standard-output half lands in the
  // capture.
  Capture err(STDERR_FILENO, Path("err"));
  Capture out(STDOUT_FILENO, Path("out"));
  ASSERT_TRUE(InitAt("logging-level = debug"));
  std::printf("printed before the lines\n");  // left in the stdio buffer
  LOG_INFO("Starting %s", "host");
  LOG_DEBUG("Server url %s", "https://calderwyn.example:8443/");
  LOG_ERROR("Could not open file\t%v", Error{"open /x: no such file or directory"});
  // trace is more verbose than the configured debug, so this call writes nothing.
  Write(Level::trace, "dropped");
  // An empty message is written with no msg field at all, as the fourth line shows.
  Write(Level::warning, "");
  std::string printed = out.Finish();
  EXPECT_EQ(err.Finish(), "");

  std::string logged = ReadAll(LogPath());
  // The printf text comes first although it was still buffered when the lines were logged. After
  // it, the capture equals the log file byte for byte.
  EXPECT_EQ(printed, "printed before the lines\n" + logged);
  std::vector<std::string> lines = Lines(logged);
  // Four lines, not five: the trace call was dropped.
  ASSERT_EQ(lines.size(), 4u) << logged;
  EXPECT_EQ(AfterTimeField(lines[0]), R"( level=info msg="Starting host")");
  EXPECT_EQ(AfterTimeField(lines[1]),
            R"( level=debug msg="Server url https://calderwyn.example:8443/")");
  // The tab from the format string appears as the two characters \t inside the quoted msg, and %v
  // prints the Error's message.
  EXPECT_EQ(AfterTimeField(lines[2]),
            R"( level=error msg="Could not open file\topen /x: no such file or directory")");
  EXPECT_EQ(AfterTimeField(lines[3]), " level=warning");
}

// Before Init the level is info and lines go to standard error alone, so the debug call is
// filtered out.
TEST_F(LoggerTest, BeforeInitLinesGoToStandardErrorOnly) {
  Capture err(STDERR_FILENO, Path("err"));
  Capture out(STDOUT_FILENO, Path("out"));
  LOG_INFO("one");
  LOG_DEBUG("not at info");
  EXPECT_EQ(out.Finish(), "");
  std::string written = err.Finish();
  // A message without spaces is written unquoted, unlike "Starting host" above. Because standard
  // error is a file here, the plain form is used.
  EXPECT_EQ(AfterTimeField(written), " level=info msg=one\n");
}

// Neither the first Init nor a second one after a reset may truncate the file. The 0600 set
// beforehand must survive both opens.
TEST_F(LoggerTest, AppendsToAnExistingFileAndKeepsItsMode) {
  { std::ofstream(LogPath()) << "earlier run\n"; }
  ASSERT_EQ(chmod(LogPath().c_str(), 0600), 0);
  Capture out(STDOUT_FILENO, Path("out"));
  ASSERT_TRUE(InitAt(""));
  LOG_INFO("later run");
  out.Finish();
  ResetForTesting();
  ASSERT_TRUE(InitAt(""));  // a second open must not truncate either
  std::string logged = ReadAll(LogPath());
  // The earlier content stays first and the new line comes right after it.
  EXPECT_TRUE(logged.starts_with("earlier run\ntime=")) << logged;
  EXPECT_TRUE(logged.ends_with(" level=info msg=\"later run\"\n")) << logged;
  struct stat info {};
  ASSERT_EQ(stat(LogPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(LoggerTest, CreatesTheFileWith0660LessTheMask) {
  // The file is created with 0660 less the umask. Mask 022 clears group write, giving 0640. Mask
  // 077 gives 0600. Mask 0007 touches only the "other" bits, which 0660 lacks, so the mode stays
  // 0660.
  const struct { mode_t mask, mode; } cases[] = {{0, 0660}, {022, 0640}, {077, 0600}, {0007, 0660}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    ResetForTesting();
    // Removing the file makes Init create it, because an existing file keeps its mode.
    std::filesystem::remove(LogPath());
    mode_t old_mask = umask(c.mask);
    auto result = InitAt("");
    // The umask is restored before any ASSERT can return with the test's mask still set.
    umask(old_mask);
    ASSERT_TRUE(result) << result.error().message;
    struct stat info {};
    ASSERT_EQ(stat(LogPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    // Init by itself writes nothing into the file.
    EXPECT_EQ(info.st_size, 0);
  }
}

// On an open failure, Init returns an "open <path>: <reason>" error and prints a fixed note to
// standard output. The level still takes effect, and lines keep going to standard error.
TEST_F(LoggerTest, OpenFailureKeepsStandardError) {
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {Path("missing/agent.log"),
       "open " + Path("missing/agent.log") + ": no such file or directory"},
      {"", "open : no such file or directory"},
      {dir_, "open " + dir_ + ": is a directory"},
      {std::string("a\0b", 3), std::string("open a\0b: invalid argument", 26)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ResetForTesting();
    Capture err(STDERR_FILENO, Path("err"));
    Capture out(STDOUT_FILENO, Path("out"));
    config::Config conf;
    conf.Set("agent", "logging-level", "debug");
    // Setting the value directly on Config passes the path to Init exactly as given, NUL byte
    // included.
    conf.Set("agent", "csr-log-file", c.path);
    auto result = Init(conf);
    LOG_DEBUG("still here");
    EXPECT_EQ(out.Finish(), "Could not open log file\n");
    std::string written = err.Finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
    // The level is in force; the destination is still standard error.
    EXPECT_TRUE(written.ends_with(" level=debug msg=\"still here\"\n")) << written;
  }
  // No failed open created a missing parent directory or a file named after the part before the
  // NUL.
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));
  EXPECT_FALSE(std::filesystem::exists(Path("a")));
}

// After Init, the standard-output half of a write is made to fail. The logger reports the failure
// on standard error, and the file gets nothing because the outputs after a failed one are skipped.
TEST_F(LoggerTest, AFailedOutputSkipsTheRestAndSaysSo) {
  Capture err(STDERR_FILENO, Path("err"));
  Capture out(STDOUT_FILENO, Path("out"));
  ASSERT_TRUE(InitAt(""));
  int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // This replaces the capture's redirection; out.Finish still restores the original stdout from
  // its own saved copy.
  dup2(read_only, STDOUT_FILENO);
  close(read_only);
  LOG_INFO("lost");
  std::string written = err.Finish();
  out.Finish();
  // The failed output is named /dev/stdout, followed by the errno text.
  EXPECT_EQ(written, "Failed to write to log, write /dev/stdout: bad file descriptor\n");
  EXPECT_EQ(ReadAll(LogPath()), "");
}

// A pseudo-terminal whose output arrives unchanged (no LF to CR LF).
class Terminal {
 public:
  // posix_openpt, grantpt and unlockpt must all succeed before the slave side can be opened;
  // otherwise slave_ stays -1 and ok() is false. Raw mode turns off output processing, so the
  // master reads exactly the bytes written.
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    tcgetattr(slave_, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave_, TCSANOW, &mode);
  }
  ~Terminal() {
    close(slave_);
    close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }
  // What has been written to the terminal so far.
  std::string Drain() {
    std::string text;
    char buffer[4096];
    pollfd ready{master_, POLLIN, 0};
    // A zero poll timeout reads only what is already queued and stops as soon as the master has
    // nothing left, so Drain never blocks.
    while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Makes `fd` refer to the same file as `target` until destroyed.
class Redirect {
 public:
  // Members are initialised before the constructor body runs, so the original descriptor is saved
  // before dup2 replaces it. The destructor restores it.
  Redirect(int fd, int target) : fd_(fd), saved_(dup(fd)) { dup2(target, fd); }
  ~Redirect() {
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  int fd_, saved_;
};

// Before Init, the first line written decides whether standard error is a terminal. A terminal
// gets the coloured, padded form with a bracketed stamp, which ResetForTesting's description calls
// elapsed seconds.
TEST_F(LoggerTest, ColoursOnlyATerminalSeenAtTheFirstLine) {
  Terminal terminal;
  ASSERT_TRUE(terminal.ok());
  {
    Redirect err(STDERR_FILENO, terminal.slave());
    LOG_ERROR("Fatal error: %s", "x");
  }
  std::string coloured = terminal.Drain();
  const std::string head = "\x1b[31mERRO\x1b[0m[";
  // The expected tail has 30 spaces and then one more after the message text, before the newline.
  const std::string tail = "] Fatal error: x" + std::string(30, ' ') + " \n";
  ASSERT_TRUE(coloured.starts_with(head) && coloured.ends_with(tail)) << coloured;
  // What sits between the opening bracket and the message is the stamp, and it must be exactly
  // four digits.
  std::string stamp = coloured.substr(head.size(), coloured.size() - head.size() - tail.size());
  EXPECT_EQ(stamp.size(), 4u) << stamp;
  EXPECT_TRUE(std::all_of(stamp.begin(), stamp.end(), isdigit)) << stamp;

  // The test is made once: a terminal that appears later changes nothing.
  ResetForTesting();
  {
    Capture first(STDERR_FILENO, Path("err"));
    // The first line after the reset goes to a file, so the terminal check is made against a
    // non-terminal and keeps that answer.
    LOG_INFO("to a file");
  }
  {
    Redirect err(STDERR_FILENO, terminal.slave());
    LOG_INFO("then a terminal");
  }
  std::string later = terminal.Drain();
  // The plain key=value form, even though standard error is now a terminal.
  EXPECT_TRUE(later.ends_with(" level=info msg=\"then a terminal\"\n")) << later;

  // After Init the destination is two outputs, never a terminal.
  ResetForTesting();
  // Here stdout is the terminal. After Init, lines use the plain form, identical on the terminal
  // and in the file.
  Redirect out(STDOUT_FILENO, terminal.slave());
  ASSERT_TRUE(InitAt(""));
  LOG_INFO("plain");
  std::string after_init = terminal.Drain();
  EXPECT_EQ(AfterTimeField(after_init), " level=info msg=plain\n");
  EXPECT_EQ(ReadAll(LogPath()), after_init);
}

TEST_F(LoggerTest, FatalWritesTheLineAndExitsWithOne) {
  const std::string pending = Path("pending");
  // EXPECT_EXIT runs the block in a child and expects exit code 1 with nothing on standard error.
  // The fopen'd file holds unflushed text, so finding that text afterwards shows that Fatal's exit
  // flushes stdio streams.
  EXPECT_EXIT(
      {
        Capture out(STDOUT_FILENO, Path("out"));
        if (!InitAt("")) std::abort();
        std::FILE* file = std::fopen(pending.c_str(), "w");  // fully buffered
        std::fputs("flushed on the way out\n", file);
        Fatal("Fatal error: required flag(s) \"username\" not set");
      },
      ::testing::ExitedWithCode(1), "^$");
  std::string logged = ReadAll(LogPath());
  EXPECT_TRUE(
      logged.ends_with(R"( level=fatal msg="Fatal error: required flag(s) \"username\" not set")"
                       "\n"))
      << logged;
  // The captured stdout equals the log file: the fatal line went to both outputs.
  EXPECT_EQ(ReadAll(Path("out")), logged);
  EXPECT_EQ(ReadAll(pending), "flushed on the way out\n");
}

TEST_F(LoggerTest, FatalBeforeInitWritesToStandardError) {
  // Before Init, the fatal line goes to standard error, and the regex must match at its very end.
  EXPECT_EXIT(Fatal("Fatal error: subcommand is required"), ::testing::ExitedWithCode(1),
              "level=fatal msg=\"Fatal error: subcommand is required\"\n$");
}

// At level panic, even error and fatal lines are filtered out, yet Fatal still exits with 1.
TEST_F(LoggerTest, PanicLevelSuppressesEvenTheFatalLine) {
  EXPECT_EXIT(
      {
        Capture out(STDOUT_FILENO, Path("out"));
        if (!InitAt("logging-level = PANIC")) std::abort();
        LOG_ERROR("not written");
        Fatal("Fatal error: boom");
      },
      ::testing::ExitedWithCode(1), "^$");
  EXPECT_EQ(ReadAll(LogPath()), "");
  EXPECT_EQ(ReadAll(Path("out")), "");
}

TEST_F(LoggerTest, ConcurrentWritersNeverInterleave) {
  constexpr int kThreads = 8, kLinesEach = 200;
  // Eight threads each write 200 lines of more than 3000 bytes. Each line must arrive whole and
  // exactly once, and both outputs must hold the same bytes.
  const std::string padding(3000, 'p');  // long lines make torn writes likely
  Capture out(STDOUT_FILENO, Path("out"));
  ASSERT_TRUE(InitAt(""));
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t, &padding] {
      for (int i = 0; i < kLinesEach; ++i) LOG_INFO("worker %d line %d %s", t, i, padding);
    });
  for (auto& writer : writers) writer.join();
  std::string printed = out.Finish();

  std::string logged = ReadAll(LogPath());
  EXPECT_EQ(printed, logged);
  std::set<std::string> expected, seen;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLinesEach; ++i)
      expected.insert(util::Format(" level=info msg=\"worker %d line %d %s\"", t, i, padding));
  std::vector<std::string> lines = Lines(logged);
  for (const auto& line : lines) {
    std::string rest = AfterTimeField(line);
    // A torn or interleaved line matches no expected string, and a line written twice fails the
    // insert.
    ASSERT_TRUE(expected.count(rest)) << line.substr(0, 200);
    EXPECT_TRUE(seen.insert(rest).second) << line.substr(0, 200);
  }
  // Equal counts with no duplicates means every expected line was written.
  EXPECT_EQ(lines.size(), expected.size());
}

}  // namespace
}  // namespace vantrix::logging
