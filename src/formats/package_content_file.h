// PackageContentFile: the "<productId>.files" list of a product directory on
// a depot (type, quoted path, size, MD5 digest or link target per line), and
// the split of package file names into product id and version. Not safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/text_file.h"

namespace zorv::formats {

// One entry; the views point into the PackageContent that holds it.
struct PackageContentEntry {
  std::string_view path;
  std::string_view type;  // "d", "f" or "l"
  int64_t size = 0;
  std::string_view md5sum;  // "f" only
  std::string_view target;  // "l" only
  Map to_map() const;       // type, size, md5sum, target
};

// The entries of a content file in file order; a later line of a path
// replaced the earlier one in its place. The entries' views stay valid as
// long as this object lives (moving it keeps them). Read-only after parse;
// safe to read from several threads.
class PackageContent {
 public:
  PackageContent();
  ~PackageContent();
  PackageContent(PackageContent&&) noexcept;
  PackageContent& operator=(PackageContent&&) noexcept;

  size_t size() const;
  bool empty() const { return size() == 0; }
  const PackageContentEntry& operator[](size_t i) const;
  std::vector<PackageContentEntry>::const_iterator begin() const;
  std::vector<PackageContentEntry>::const_iterator end() const;
  // The entry of `path`, or nullptr.
  const PackageContentEntry* find(std::string_view path) const;

 private:
  friend class PackageContentFile;
  struct Storage;
  std::unique_ptr<Storage> storage_;
};

class PackageContentFile : public TextFile {
 public:
  explicit PackageContentFile(const Value& filename,
                              int64_t lockFailTimeout = kDefaultLockFailTimeout);

  void setProductClientDataDir(const Value& dir);
  const std::string& getProductClientDataDir() const { return client_data_dir_; }
  void setProductServerDataDir(const Value& dir);
  void setClientDataFiles(const Value& files);
  void setServerDataFiles(const Value& files);
  const std::vector<std::string>& getClientDataFiles() const { return client_data_files_; }
  const std::vector<std::string>& getServerDataFiles() const { return server_data_files_; }

  // The entries of the given lines (or the file). ValueError for an empty
  // line, a line without white space after its type and a size that is no
  // decimal number.
  PackageContent parse(const std::vector<std::string>& lines = {});
  // Lists the client-data files (links followed; an entry that cannot be
  // read, or whose path ends in a backslash, is logged and left out).
  void generate();

 protected:
  void parse_for_getter() override { (void)parse(); }

 private:
  std::string client_data_dir_ = "/";
  std::string server_data_dir_ = "/";
  std::vector<std::string> client_data_files_;
  std::vector<std::string> server_data_files_;
};

struct FileInfo {
  std::string productId;
  std::string version;
};

// "<id>_<productVersion>-<packageVersion>[~custom].zorv" -> id and the rest;
// nullopt when either part is empty.
std::optional<FileInfo> parseFilename(const std::string& filename);

}  // namespace zorv::formats
