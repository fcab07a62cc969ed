#pragma once
// The two forms of a log line, free of the logger's process-wide state so
// that they can be checked on their own.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "logging/logger.h"

namespace vantrix::logging {

using WallTime = std::chrono::system_clock::time_point;

// The name written in lines ("warning" for Level::warning).
std::string_view LevelName(Level level);

// The level named by a logging-level setting in any letter case ("warn" and
// "warning" alike); nullopt for a name that is no level.
std::optional<Level> ParseLevel(std::string_view name);

// RFC 3339 in the local time zone to whole seconds; "Z" for a zero offset.
std::string Rfc3339(WallTime when);

// time="..." level=<name> msg=<quoted message> and LF; msg left out when empty.
std::string FormatPlainLine(WallTime when, Level level, std::string_view message);

// The terminal form: coloured 4-letter level, [stamp], the message without one
// trailing newline padded to 44 characters, a space and LF. The stamp is the
// elapsed seconds (see ElapsedStamp) or a full time (see Rfc3339).
std::string FormatColouredLine(Level level, std::string_view stamp, std::string_view message);

// Whole seconds, zero-padded to at least four digits.
std::string ElapsedStamp(std::chrono::steady_clock::duration elapsed);

}  // namespace vantrix::logging
