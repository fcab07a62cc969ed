/*
 * Reads a file whole into one string, with errors that name the path; ReadWholeFile opens the file
 * and leaves the reading to ReadAll.
 */
#include "util/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/sys_error.h"

namespace vantrix::util {

Result<std::string> ReadAll(int fd, const std::string& shown) {
  struct stat st;
  size_t expected = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
  // The spare byte lets the read that finds end of file return 0 without first doubling the
  // string; non-regular files start at one byte.
  std::string content(expected + 1, '\0');
  size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() * 2);
    ssize_t n = read(fd, content.data() + filled, content.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(PathError("read", shown, errno));
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  content.resize(filled);
  return content;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  Result<std::string> content = ReadAll(fd, path);
  close(fd);
  return content;
}

}  // namespace vantrix::util
