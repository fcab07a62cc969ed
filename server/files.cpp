// The temporary file is made with mkstemp in the target's directory so the
// rename stays on one file system and is atomic; its mode is set before any
// byte is written, so a key file is never readable by others, not even for
// a moment.

#include "server/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "util/sys_error.h"

namespace vantrix::server {
namespace {

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<void> WriteAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(util::PathError("write", path, errno));
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(util::PathError("open", dir, errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return Fail(util::PathError("fsync", dir, err));
  return {};
}

}  // namespace

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

Result<void> WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
  std::string temp = path + ".tmp-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return Fail(util::PathError("create", temp, errno));
  temp = name.data();
  auto fail = [&](Error error) -> Result<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(std::move(error));
  };
  if (::fchmod(fd, mode) != 0) return fail(util::PathError("chmod", temp, errno));
  if (auto written = WriteAll(fd, content, temp); !written) return fail(written.error());
  if (::fsync(fd) != 0) return fail(util::PathError("fsync", temp, errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return Fail(util::PathError("close", temp, err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return Fail(util::PathError("rename", path, err));
  }
  return SyncDirectory(DirectoryOf(path));
}

Result<std::optional<std::string>> ReadFileIfPresent(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::optional<std::string>();
  if (fd < 0) return Fail(util::PathError("open", path, errno));
  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Fail(util::PathError("read", path, err));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

Result<void> EnsureDirectory(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return Fail(util::PathError("mkdir", path, err));
}

}  // namespace vantrix::server
