// Everything goes through plain POSIX calls so that errors come back with
// the same "op path: text" wording the product uses.

#include "support/temp_dir.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "util/sys_error.h"

namespace vantrix::test_support {

// Trailing slashes are stripped so the path never holds "//" (for example "/tmp/" becomes "/tmp"),
// while a lone "/" is kept; mkdtemp then replaces the six X characters in place inside pattern's
// buffer, so pattern itself becomes the real path.
Result<TempDir> TempDir::Create() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp) ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + "/vantrix-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return Fail(util::PathError("mkdtemp", pattern, errno));
  return TempDir(std::move(pattern));
}

// Leaving other with an empty path is what stops its destructor and move assignment from removing
// the directory.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // Assigning over a live TempDir first removes the tree it held; errors from that removal are
    // dropped.
    if (!path_.empty()) (void)RemoveAll(path_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() {
  if (!path_.empty()) (void)RemoveAll(path_);
}

// "/" is added only for a non-empty name that does not already start with one: with path "/tmp/x",
// "a/b" gives "/tmp/x/a/b", "/c" gives "/tmp/x/c", and "" gives "/tmp/x".
std::string TempDir::Join(std::string_view name) const {
  std::string full = path_;
  if (!name.empty() && name.front() != '/') full += '/';
  full += name;
  return full;
}

Result<std::string> TempDir::WriteFile(std::string_view name, std::string_view content,
                                       mode_t mode) const {
  std::string full = Join(name);
  auto slash = full.rfind('/');
  // slash > path_.size() means the file lies in a subdirectory: "a/b/secret.txt" makes ".../a/b"
  // first, while a top-level name puts slash at path_.size() and makes nothing.
  if (slash != std::string::npos && slash > path_.size()) VX_TRY(MakeDirs(full.substr(0, slash)));
  VX_TRY(test_support::WriteFile(full, content, mode));
  return full;
}

Result<void> WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  // O_TRUNC replaces any old content; the mode argument applies only when the file is created,
  // which is why fchmod follows.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(util::PathError("open", path, errno));
  // open() applies the umask; tests ask for exact modes.
  if (fchmod(fd, mode) != 0) {
    int err = errno;
    close(fd);
    return Fail(util::PathError("chmod", path, err));
  }
  // write may take fewer bytes than asked, so the written prefix is dropped and the rest retried;
  // EINTR simply retries.
  while (!content.empty()) {
    ssize_t n = write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return Fail(util::PathError("write", path, err));
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  if (close(fd) != 0) return Fail(util::PathError("close", path, errno));
  return {};
}

// Reads in 8 KiB chunks until read returns 0 at end of file.
Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(util::PathError("open", path, errno));
  std::string content;
  char buf[8192];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return Fail(util::PathError("read", path, err));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

// Calls mkdir on each prefix that ends before a '/' and then on the whole path, treating EEXIST as
// done; for "/t/a/b" that is "/t", "/t/a", "/t/a/b". Starting at 1 skips the root "/".
Result<void> MakeDirs(const std::string& path, mode_t mode) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST)
      return Fail(util::PathError("mkdir", prefix, errno));
  }
  return {};
}

namespace {

// A nonzero return stops nftw and becomes its result, so the errno value travels up to RemoveAll;
// an entry that is already gone counts as removed.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace

Result<void> RemoveAll(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(util::PathError("lstat", path, errno));
  }
  // Tests make directories without write or search permission; give them
  // back so that the walk can go inside and unlink.
  if (S_ISDIR(st.st_mode)) {
    auto restore = [](const char* p, const struct stat* s, int flag, struct FTW*) {
      // FTW_DNR marks a directory that could not be read; each directory, readable or not, gets
      // owner rwx so that the removal walk can list it.
      if (flag == FTW_D || flag == FTW_DNR) chmod(p, (s->st_mode & 07777) | S_IRWXU);
      return 0;
    };
    // The top directory is opened up first, because nftw cannot enter it otherwise.
    chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    nftw(path.c_str(), restore, 16, FTW_PHYS);
  }
  // FTW_DEPTH visits children before their directory, so each directory is empty when it is
  // removed; FTW_PHYS removes symbolic links instead of following them.
  int err = nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  // A positive result is the errno from RemoveEntry; -1 is nftw's own failure, with errno set.
  if (err > 0) return Fail(util::PathError("remove", path, err));
  if (err < 0) return Fail(util::PathError("remove", path, errno));
  return {};
}

}  // namespace vantrix::test_support
