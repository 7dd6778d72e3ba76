// Scoped temporary directories (`make_temp_dir`). The directory is created
// exclusively with mode 0700 and removed with its content when the scope
// ends, also by an exception. One object per scope; not shared.
#pragma once

#include <optional>
#include <string>

namespace zorv::common {

// The library's temporary directory on Linux and macOS.
inline constexpr const char* ZORV_TMP_DIR = "/var/lib/zorv/tmp";

class TempDir {
 public:
  // Makes a new directory inside `base` (ZORV_TMP_DIR when empty), creating
  // the base with its parents when missing; when that is not permitted, logs
  // at info and uses the system's temporary directory instead. Throws OSError
  // when no directory can be made.
  explicit TempDir(std::optional<std::string> base = std::nullopt);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Removes the directory now (idempotent); errors are logged, not thrown.
  void remove() noexcept;

 private:
  std::string path_;
};

}  // namespace zorv::common
