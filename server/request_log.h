#pragma once
// One line per request and per event, to standard error or a log file,
// under one lock so lines from the server's threads never interleave.

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantrix::server {

class RequestLog {
 public:
  // Logs to `path` (appending, made when absent), or to standard error when
  // `path` is empty.
  static Result<std::unique_ptr<RequestLog>> Open(const std::string& path);
  ~RequestLog();

  // Writes "<UTC time> <line>\n" and flushes.
  void Write(std::string_view line);

 private:
  explicit RequestLog(FILE* file) : file_(file) {}
  std::mutex mutex_;
  FILE* file_;
};

}  // namespace vantrix::server
