#include "cli/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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
#if defined(__SANITIZE_ADDRESS__)
  // _exit skips the leak check that a sanitizer build runs at exit.
  __lsan_do_leak_check();
#endif
  ::_exit(status);
}

}  // namespace vantrix::cli
