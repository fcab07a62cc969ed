#pragma once
// The process-wide logger: levelled key=value lines ("time=... level=...
// msg=...") to standard error before Init, to standard output and the log
// file after it. Safe to call from any thread.

#include <string_view>

#include "util/error.h"
#include "util/format.h"

namespace vantrix::config {
class Config;
}

namespace vantrix::logging {

enum class Level : int { panic = 0, fatal, error, warning, info, debug, trace };

// Sets the level from [agent] logging-level and opens [agent] csr-log-file
// (append, create 0660). On failure the destination stays standard error.
Result<void> Init(config::Config& conf);

// True when a line at this level would be written.
bool Enabled(Level level);

// Writes one line at this level (dropped when the level is not enabled).
void Write(Level level, std::string_view message);

// Writes the line at fatal level, then ends the process with status 1 at once.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace vantrix::logging

// The message is formatted only when its level is enabled.
#define VX_LOG(level, ...)                                                    \
  do {                                                                        \
    if (::vantrix::logging::Enabled(level))                                   \
      ::vantrix::logging::Write(level, ::vantrix::util::Format(__VA_ARGS__)); \
  } while (0)
#define LOG_ERROR(...) VX_LOG(::vantrix::logging::Level::error, __VA_ARGS__)
#define LOG_INFO(...) VX_LOG(::vantrix::logging::Level::info, __VA_ARGS__)
#define LOG_DEBUG(...) VX_LOG(::vantrix::logging::Level::debug, __VA_ARGS__)
