#pragma once
// File helpers of the local server: every record and key it keeps is
// replaced whole, through a temporary file and a rename, so a crash never
// leaves a half-written file behind.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantrix::server {

// Replaces `path` with `content`: written to a temporary file beside it with
// `mode`, flushed to disk, renamed over `path`, and the directory flushed.
Result<void> WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode);

// The whole content of `path`, or nothing when the file does not exist.
Result<std::optional<std::string>> ReadFileIfPresent(const std::string& path);

// Makes the directory `path` with `mode` unless it exists already.
Result<void> EnsureDirectory(const std::string& path, mode_t mode);

// `dir` and `name` joined with "/".
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace vantrix::server
