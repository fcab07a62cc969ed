#pragma once
// A directory held under an exclusive advisory lock, through which the
// state file is re-read and replaced, so that runs of the program sharing
// one state file take turns.

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantrix::store {

class LockedDirectory {
 public:
  // Opens the directory at path and waits until this process holds its
  // exclusive lock. The lock goes with the object, or with the process.
  static Result<LockedDirectory> Lock(const std::string& path);

  LockedDirectory(LockedDirectory&& other) noexcept;
  LockedDirectory& operator=(LockedDirectory&&) = delete;
  ~LockedDirectory();

  // The content of the file name in the directory; nullopt when it does not
  // exist.
  Result<std::optional<std::string>> ReadFile(std::string_view name) const;

  // Whether the file name holds exactly content, read piece by piece so that
  // no second copy of a large file is made; nullopt when it does not exist.
  Result<std::optional<bool>> Holds(std::string_view name, std::string_view content) const;

  // Replaces the file name with content so that a crash at any moment leaves
  // either the old or the new content, durable once this returns. A regular
  // file keeps its mode and owner; anything else there (a symbolic link
  // included) gives way to a new file with mode 0700 less the umask.
  Result<void> ReplaceFile(std::string_view name, std::string_view content) const;

  // Deletes the temporary files of earlier ReplaceFile calls for name that
  // were killed before they finished. Only call it with the lock held.
  void RemoveStaleTempFiles(std::string_view name) const;

 private:
  LockedDirectory(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  std::string Shown(std::string_view name) const;

  int fd_;
  std::string path_;
};

// The prefix of ReplaceFile's temporary files for name: a hidden file in the
// same directory, named after the file it replaces.
std::string TempFilePrefix(std::string_view name);

}  // namespace vantrix::store
