#include "cli/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vantrix::cli {
namespace {

// Unbuffered, so these lines and the logger's stay in the order written.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void PrintStdout(std::string_view text) {
  writeAll(STDOUT_FILENO, text);
}
void PrintStderr(std::string_view text) {
  writeAll(STDERR_FILENO, text);
}

void ExitNow(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace vantrix::cli
