// DepotToLocalDirectorySychronizer: mirrors product directories of a depot
// into a local directory by their package content files ("<id>.files"):
// deletes what the list does not name, keeps files whose size and MD5
// match, completes shorter files by ranged downloads, downloads the rest,
// checks every digest and recreates the links last. Every path from the
// content file or the depot listing stays inside the product directory:
// absolute paths and "." or ".." components are refused before anything is
// changed, and local entries are examined without following links. Used by
// one thread; the depot's limiter may sleep on it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "depot/repository.h"
#include "formats/package_content_file.h"
#include "foundation/subjects/subjects.h"
#include "foundation/value.h"

namespace zorv::depot {

class DepotToLocalDirectorySychronizer {
 public:
  // Coerces the directory to text and the ids to a list of texts, creates the
  // directory (one level) when it is no directory, and sets the depot's
  // bandwidth.
  DepotToLocalDirectorySychronizer(std::shared_ptr<Repository> sourceDepot,
                                   const Value& destinationDirectory,
                                   const Value& productIds = Value(), int64_t maxBandwidth = 0,
                                   bool dynamicBandwidth = false);

  // Every product in turn; the first failing product ends the run with its
  // error after its local content file was removed.
  void synchronize(ObserverPtr productProgressObserver = nullptr,
                   ObserverPtr overallProgressObserver = nullptr);
  // One directory level of the current product, recursive for subdirectories.
  void _synchronizeDirectories(const std::string& source, const std::string& destination,
                               const std::shared_ptr<ProgressSubject>& progressSubject);

  const std::string& destinationDirectory() const { return destination_; }
  const std::vector<std::string>& productIds() const { return product_ids_; }
  const std::string& productId() const { return product_id_; }
  const std::map<std::string, std::string>& linkFiles() const { return link_files_; }
  // The parsed content file of the current product, by relative path.
  Value fileInfo() const;

 private:
  void sync_product(const std::string& productId, const std::shared_ptr<ProgressSubject>& subject);
  void sync_file(const std::string& depot_path, const std::string& local_path,
                 const std::string& relative, const formats::PackageContentEntry& info,
                 const std::shared_ptr<ProgressSubject>& subject);
  bool complete_file(const std::string& depot_path, const std::string& local_path,
                     int64_t local_size, const std::string& md5sum);
  void create_links(const std::string& product_dir);
  std::string relative_of(const std::string& depot_path) const;

  std::shared_ptr<Repository> depot_;
  std::string destination_;
  std::vector<std::string> product_ids_;
  std::string product_id_;
  formats::PackageContent content_;
  std::unordered_map<std::string, const formats::PackageContentEntry*> file_info_;
  std::map<std::string, std::string> link_files_;
};

}  // namespace zorv::depot
