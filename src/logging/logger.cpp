// One logger for the whole process. Worker threads log while the main thread
// may already be ending the process, so the state is never destroyed, and
// Fatal leaves with _exit: no destructor may pull the state or an HTTP
// exchange out from under a running worker.
//
// The level is an atomic read without the lock; it is stored during start-up
// before any worker exists. Everything else (the outputs, the line form and
// its terminal test) is used under one mutex, so a line is formatted and
// written whole before the next one starts. Each output gets one write(2)
// loop per line; a line is never split into several writes by us.

#include "logging/logger.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "logging/line_format.h"
#include "logging/logger_testing.h"
#include "util/sys_error.h"

namespace vantrix::logging {
namespace {

const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

struct Output {
  int fd;
  std::string name;  // as it appears in write errors
};

// What the coloured form shows between the brackets.
enum class ColouredStamp { elapsed_seconds, full_time };

struct Logger {
  std::atomic<int> level{static_cast<int>(Level::info)};
  std::mutex mutex;
  std::vector<Output> outputs{{STDERR_FILENO, "/dev/stderr"}};
  ColouredStamp stamp = ColouredStamp::elapsed_seconds;
  std::optional<bool> coloured;  // the terminal test, made at the first line
};

Logger& TheLogger() {
  static Logger* const logger = new Logger;  // never destroyed, see above
  return *logger;
}

// Messages that bypass the logger; flushed at once so that they keep their
// place among the log lines written straight to the same descriptor.
void PrintDirect(std::FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

std::string FormatLine(Logger& logger, Level level, std::string_view message, WallTime now,
                       std::chrono::steady_clock::duration since_start) {
  if (!logger.coloured)
    logger.coloured = logger.outputs.size() == 1 && isatty(logger.outputs.front().fd) == 1;
  if (!*logger.coloured) return FormatPlainLine(now, level, message);
  std::string stamp =
      logger.stamp == ColouredStamp::elapsed_seconds ? ElapsedStamp(since_start) : Rfc3339(now);
  return FormatColouredLine(level, stamp, message);
}

Result<void> WriteWhole(const Output& output, std::string_view line) {
  // Text that other parts of the program printed through stdio comes first.
  if (output.fd == STDOUT_FILENO) std::fflush(stdout);
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(output.fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(util::PathError("write", output.name, errno));
    if (n == 0) return Fail("short write");
    done += static_cast<size_t>(n);
  }
  return {};
}

// A failed output ends the line: the outputs after it are skipped.
Result<void> WriteToOutputs(const std::vector<Output>& outputs, std::string_view line) {
  for (const Output& output : outputs) VX_TRY(WriteWhole(output, line));
  return {};
}

Result<int> OpenLogFile(const std::string& path) {
  // The system would stop at an embedded NUL and open a different file.
  if (path.find('\0') != std::string::npos) return Fail(util::PathError("open", path, EINVAL));
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) return Fail(util::PathError("open", path, errno));
  return fd;
}

}  // namespace

Result<void> Init(config::Config& conf) {
  Logger& logger = TheLogger();
  std::optional<Level> level = ParseLevel(conf.GetOr("agent", "logging-level", "INFO"));
  if (!level) {
    PrintDirect(stdout, "Could not parse logging level, defaults to INFO\n");
    level = Level::info;
  }
  {
    std::lock_guard lock(logger.mutex);
    logger.stamp = ColouredStamp::full_time;
    logger.coloured.reset();
  }
  logger.level.store(static_cast<int>(*level));

  std::string path = conf.Get("agent", "csr-log-file");
  Result<int> fd = OpenLogFile(path);
  if (!fd) {
    PrintDirect(stdout, "Could not open log file\n");
    return Fail(std::move(fd.error()));
  }
  std::lock_guard lock(logger.mutex);
  logger.outputs = {{STDOUT_FILENO, "/dev/stdout"}, {*fd, path}};
  return {};
}

bool Enabled(Level level) {
  return static_cast<int>(level) <= TheLogger().level.load();
}

void Write(Level level, std::string_view message) {
  if (!Enabled(level)) return;
  WallTime now = std::chrono::system_clock::now();
  auto since_start = std::chrono::steady_clock::now() - kProcessStart;
  Logger& logger = TheLogger();
  std::lock_guard lock(logger.mutex);
  std::string line = FormatLine(logger, level, message, now, since_start);
  if (auto written = WriteToOutputs(logger.outputs, line); !written)
    PrintDirect(stderr, util::Format("Failed to write to log, %v\n", written.error()));
}

void Fatal(std::string_view message) {
  Write(Level::fatal, message);
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // _exit skips the leak check that a sanitizer build runs at exit.
  __lsan_do_leak_check();
#endif
  _exit(1);
}

void ResetForTesting() {
  Logger& logger = TheLogger();
  std::lock_guard lock(logger.mutex);
  for (const Output& output : logger.outputs)
    if (output.fd > STDERR_FILENO) ::close(output.fd);
  logger.outputs = {{STDERR_FILENO, "/dev/stderr"}};
  logger.stamp = ColouredStamp::elapsed_seconds;
  logger.coloured.reset();
  logger.level.store(static_cast<int>(Level::info));
}

}  // namespace vantrix::logging
