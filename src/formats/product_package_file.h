// Installing a product package file (".zorv") on a depot server, step by
// step: metadata into a private unpack directory, the package scripts,
// client data into the product's directory and server data into "/", the
// package content file, owner and modes, clean-up. Also turns a package back
// into a source directory. One object per package and caller; not shared
// between threads.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/archive.h"
#include "formats/package_control_file.h"

namespace zorv::formats {

inline constexpr const char* DEFAULT_TMP_DIR = "/tmp";
inline constexpr int64_t PACKAGE_SCRIPT_TIMEOUT = 600;

// A new directory "<parent>/<prefix><5 random letters and digits>", created
// exclusively with mode 0700 (another name is drawn when one exists).
std::string make_private_dir(const std::string& parent, const std::string& prefix);

// The inner-archive name without its archive ending, or nothing when the
// name has none of the accepted endings.
std::optional<std::string> strip_archive_ending(const std::string& name);

class ProductPackageFile {
 public:
  // Throws OSError "Package file '<f>' not found" / "Temporary directory
  // '<d>' not found".
  explicit ProductPackageFile(const std::string& packageFile,
                              const std::optional<std::string>& tempDir = std::nullopt);

  std::string packageFile;
  std::string tempDir;
  std::string tmpUnpackDir;  // the name; the directory exists only between use and cleanup
  std::optional<std::string> clientDataDir;
  std::shared_ptr<PackageControlFile> packageControlFile;
  std::optional<std::vector<std::string>> clientDataFiles;
  int64_t packageScriptTimeout = PACKAGE_SCRIPT_TIMEOUT;  // seconds

  void setClientDataDir(const std::string& dir);
  std::string getProductClientDataDir();
  // The control file, or null when it was present already or `output_dir`
  // is given (the metadata archives are then only extracted there).
  std::shared_ptr<PackageControlFile> getMetaData(
      const std::optional<std::string>& output_dir = std::nullopt);
  std::vector<std::string> runPreinst(const std::map<std::string, std::string>& env = {});
  std::vector<std::string> runPostinst(const std::map<std::string, std::string>& env = {});
  void extractData();
  void createPackageContentFile();
  void setAccessRights();
  std::vector<std::string> getClientDataFiles();
  void deleteProductClientDataDir();
  void uninstall();
  void install(const std::string& clientDataDir, bool suppressPackageContentFileGeneration = false);
  void unpackSource(const std::string& destinationDir = ".",
                    const std::optional<std::string>& newProductId = std::nullopt,
                    std::shared_ptr<ProgressSubject> progressSubject = nullptr);
  void cleanup();

 private:
  std::string unpack_dir();  // creates it when missing
  void require_metadata() const;
  void require_client_data_dir() const;
  std::vector<std::string> run_package_script(const std::string& name,
                                              const std::map<std::string, std::string>& env);
  std::string product_id();
  bool unpack_dir_made_ = false;
};

}  // namespace zorv::formats
