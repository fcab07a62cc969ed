#pragma once
// Temporary directories for tests, and small file helpers.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/error.h"

namespace vantrix::test_support {

// A directory made fresh under $TMPDIR (or /tmp) and removed, with all it
// holds, when the object is destroyed. Move-only.
class TempDir {
 public:
  // Makes "<tmp>/vantrix-test-XXXXXX" with mkdtemp.
  static Result<TempDir> Create();

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  // The directory's absolute path, without a trailing "/".
  const std::string& path() const { return path_; }

  // path() joined with a relative name.
  std::string Join(std::string_view name) const;

  // Writes `content` to the relative `name` (parents made as needed) with
  // `mode`, and returns the file's full path.
  Result<std::string> WriteFile(std::string_view name, std::string_view content,
                                mode_t mode = 0644) const;

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Writes (replacing) a file at `path` with `mode`.
Result<void> WriteFile(const std::string& path, std::string_view content, mode_t mode = 0644);

// The whole content of the file at `path`.
Result<std::string> ReadFile(const std::string& path);

// Makes `path` and its missing parents with `mode`, like mkdir -p.
Result<void> MakeDirs(const std::string& path, mode_t mode = 0755);

// Removes `path` and everything below it; a missing path is not an error.
Result<void> RemoveAll(const std::string& path);

}  // namespace vantrix::test_support
