/*
 * Opens the request log once and appends timestamped lines to it. Write builds the whole line
 * before taking the mutex, so each line goes out in one fwrite under the lock and lines from
 * different threads stay apart.
 */
#include "server/request_log.h"

#include <cerrno>
#include <memory>

#include "server/records.h"
#include "util/sys_error.h"

namespace vantrix::server {

Result<std::unique_ptr<RequestLog>> RequestLog::Open(const std::string& path) {
  if (path.empty()) return std::unique_ptr<RequestLog>(new RequestLog(stderr));
  FILE* file = std::fopen(path.c_str(), "ae");
  if (!file) return Fail(util::PathError("open", path, errno));
  return std::unique_ptr<RequestLog>(new RequestLog(file));
}

RequestLog::~RequestLog() {
  // stderr is not owned here, so it is left open.
  if (file_ != stderr) std::fclose(file_);
}

void RequestLog::Write(std::string_view line) {
  std::string text = UtcNow() + " " + std::string(line) + "\n";
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
}

}  // namespace vantrix::server
