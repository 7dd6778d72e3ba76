#include "foundation/common/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"

namespace zorv::common {

namespace fs = std::filesystem;

namespace {

logging::Logger& logger() { return logging::get_logger("zorvcommon.utils"); }

std::string make_in(const std::string& base) {
  std::string templ = (fs::path(base) / "tmpXXXXXXXX").string();
  if (!mkdtemp(templ.data())) OSError::raise(errno, templ);  // mode 0700
  return templ;
}

}  // namespace

TempDir::TempDir(std::optional<std::string> base) {
  std::string dir = base && !base->empty() ? *base : ZORV_TMP_DIR;
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) {
      std::string fallback = fs::temp_directory_path().string();
      logger().info("Failed to create temporary directory at {}, falling back to default: {}", dir,
                    fallback);
      dir = fallback;
    }
  }
  path_ = make_in(dir);
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec) logger().warning("Failed to remove temporary directory {}: {}", path_, ec.message());
  path_.clear();
}

}  // namespace zorv::common
