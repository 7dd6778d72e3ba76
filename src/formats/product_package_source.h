// Building a product package file from a package source directory: one
// inner archive per source directory ("ZORV", "CLIENT_DATA", "SERVER_DATA"
// and their custom variants), packed into an uncompressed outer archive
// named after the product and its versions. One object per build; not
// shared between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/package_control_file.h"
#include "foundation/subjects/subjects.h"

namespace zorv::formats {

// Sources this large or larger are packed as tar: cpio cannot hold them.
inline constexpr int64_t CPIO_SIZE_LIMIT = 2147483648LL;

class ProductPackageSource {
 public:
  // Throws OSError for missing directories or control file, ValueError for
  // an unsupported format or compression.
  ProductPackageSource(const std::string& packageSourceDir,
                       const std::optional<std::string>& tempDir = std::nullopt,
                       const std::optional<std::string>& customName = std::nullopt,
                       bool customOnly = false,
                       const std::optional<std::string>& packageFileDestDir = std::nullopt,
                       const std::string& format = "cpio",
                       const std::optional<std::string>& compression = std::string("gzip"),
                       bool dereference = false);

  const std::string& getPackageFile() const { return packageFile; }
  // Builds the package and returns its path. Throws RuntimeError "Failed
  // to create package '<file>': <error>".
  std::string pack(std::shared_ptr<ProgressSubject> progressSubject = nullptr);
  void cleanup();

  std::string packageSourceDir;
  std::string tempDir;
  std::optional<std::string> customName;
  bool customOnly = false;
  std::string format;
  std::string compression;  // empty: none
  bool dereference = false;
  std::shared_ptr<PackageControlFile> packageControlFile;
  std::string packageFile;
  std::string tmpPackDir;  // empty until pack

 private:
  std::vector<std::string> list_dir(const std::string& dir) const;
};

}  // namespace zorv::formats
