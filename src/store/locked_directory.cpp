#include "store/locked_directory.h"

// The lock is flock(2) on the directory itself, not on the state file: the
// state file is replaced by rename, so a lock on it would sit on an inode
// that the next writer unlinks, and a waiting writer would then hold a lock
// nobody else can see. The directory outlives every rename, exists before
// the state file does, and needs no lock file that could be left behind.
// flock locks belong to the open file description, so the kernel drops the
// lock when a holder dies, whatever killed it.
//
// A replacement is written to a hidden temporary file beside the target,
// flushed with fsync, renamed over the target and made durable with an
// fsync of the directory: a reader or a crash sees the old file or the new
// one, never a part. Temporary files only exist while their writer holds the
// directory lock, so any found by a lock holder belong to a killed writer.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

#include "util/file_read.h"
#include "util/format.h"
#include "util/path.h"
#include "util/sys_error.h"

namespace vantrix::store {
namespace {

using util::PathError;

Result<void> WriteAll(int fd, std::string_view content, const std::string& shown) {
  while (!content.empty()) {
    ssize_t n = write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(PathError("write", shown, errno));
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::string> ReadFileAt(int dir_fd, const std::string& name, const std::string& shown) {
  int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", shown, errno));
  Result<std::string> content = util::ReadAll(fd, shown);
  close(fd);
  return content;
}

std::string RandomSuffix() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string suffix;
  for (int i = 0; i < 4; ++i) {
    unsigned bits = random();
    for (int j = 0; j < 4; ++j, bits >>= 4) suffix += kHex[bits & 0xF];
  }
  return suffix;
}

// Gives the temporary file the mode and owner of the file it replaces.
Result<void> CopyOwnerAndMode(int fd, const struct stat& old, const std::string& shown) {
  struct stat now;
  if (fstat(fd, &now) != 0) return Fail(PathError("stat", shown, errno));
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0)
    return Fail(PathError("chown", shown, errno));
  // After fchown, which clears set-id bits.
  if (fchmod(fd, old.st_mode & 07777) != 0) return Fail(PathError("chmod", shown, errno));
  return {};
}

}  // namespace

std::string TempFilePrefix(std::string_view name) {
  std::string prefix = ".";
  prefix += name;
  prefix += ".tmp-";
  return prefix;
}

Result<LockedDirectory> LockedDirectory::Lock(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  int rc;
  do {
    rc = flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    close(fd);
    return Fail(PathError("lock", path, err));
  }
  return LockedDirectory(fd, path);
}

LockedDirectory::LockedDirectory(LockedDirectory&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

LockedDirectory::~LockedDirectory() {
  if (fd_ >= 0) close(fd_);
}

std::string LockedDirectory::Shown(std::string_view name) const {
  return util::JoinPath(path_, name);
}

Result<std::optional<std::string>> LockedDirectory::ReadFile(std::string_view name) const {
  std::string file(name);
  struct stat st;
  if (fstatat(fd_, file.c_str(), &st, 0) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return Fail(PathError("stat", Shown(name), errno));
  }
  Result<std::string> content = ReadFileAt(fd_, file, Shown(name));
  if (!content) return Fail(std::move(content.error()));
  return std::move(*content);
}

Result<std::optional<bool>> LockedDirectory::Holds(std::string_view name,
                                                   std::string_view content) const {
  std::string file(name);
  int fd = openat(fd_, file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  if (fd < 0) return Fail(PathError("open", Shown(name), errno));
  struct stat st;
  bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<size_t>(st.st_size) == content.size();
  char buffer[64 * 1024];
  while (same) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return Fail(PathError("read", Shown(name), err));
    }
    if (n == 0) break;
    same = content.substr(0, static_cast<size_t>(n)) == std::string_view(buffer, n);
    content.remove_prefix(static_cast<size_t>(n));
  }
  close(fd);
  return same && content.empty();
}

Result<void> LockedDirectory::ReplaceFile(std::string_view name, std::string_view content) const {
  const std::string target(name);
  struct stat old;
  const bool replaces_regular_file =
      fstatat(fd_, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);

  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = TempFilePrefix(name) + RandomSuffix();
    // The mode of a new state file: 0700, less the umask, as open applies it.
    fd = openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0 && errno != EEXIST) return Fail(PathError("open", Shown(temp), errno));
  }
  if (fd < 0) return Fail(PathError("open", Shown(temp), EEXIST));

  auto fill = [&]() -> Result<void> {
    if (replaces_regular_file) VX_TRY(CopyOwnerAndMode(fd, old, Shown(temp)));
    VX_TRY(WriteAll(fd, content, Shown(temp)));
    if (fsync(fd) != 0) return Fail(PathError("sync", Shown(temp), errno));
    return {};
  };
  Result<void> filled = fill();
  if (close(fd) != 0 && filled) filled = Fail(PathError("close", Shown(temp), errno));
  if (filled && renameat(fd_, temp.c_str(), fd_, target.c_str()) != 0) {
    int err = errno;
    filled = Fail(util::Format("rename %s %s: %s", Shown(temp), Shown(name), util::ErrnoText(err)));
  }
  if (!filled) {
    unlinkat(fd_, temp.c_str(), 0);
    return filled;
  }
  if (fsync(fd_) != 0) return Fail(PathError("sync", path_, errno));
  return {};
}

void LockedDirectory::RemoveStaleTempFiles(std::string_view name) const {
  // A description of its own, so that reading the entries leaves fd_ alone.
  int list_fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* dir = fdopendir(list_fd);
  if (!dir) {
    close(list_fd);
    return;
  }
  const std::string prefix = TempFilePrefix(name);
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    if (std::string_view(entry->d_name).starts_with(prefix)) stale.emplace_back(entry->d_name);
  }
  closedir(dir);
  // Best effort: a leftover that cannot be removed does no harm, as every
  // new temporary file gets a fresh name.
  for (const std::string& file : stale) unlinkat(fd_, file.c_str(), 0);
}

}  // namespace vantrix::store
