// Repositories on the local file system: `FileRepository` serves a directory
// tree named by a "file://" URL; `CIFSRepository` mounts an SMB/CIFS share
// through the system layer when it is made and then serves the mounted tree,
// unmounting on disconnect. Used by one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "depot/repository.h"

namespace zorv::depot {

class FileRepository : public Repository {
 public:
  // RepositoryError "Bad file url: '{url}'" unless the URL is "file://"
  // followed by a non-blank character.
  FileRepository(const Value& url, const RepositoryOptions& options);
  const char* class_name() const override { return "FileRepository"; }

  // root + "/" + the path without one leading and one trailing "/".
  std::string _preProcessPath(const std::string& path) const override;
  FileEntry fileInfo(const std::string& source) override;
  bool exists(const std::string& source) override;
  bool islink(const std::string& source) override;
  bool isfile(const std::string& source) override;
  bool isdir(const std::string& source) override;
  // In the order the system lists; links to files are left out, links to
  // directories followed (a link back into the walk is left out too).
  std::vector<FileEntry> content(const std::string& source = "", bool recursive = false) override;
  void download(const std::string& source, const std::string& destination,
                const ProgressPtr& progressSubject = nullptr, int64_t startByteNumber = -1,
                int64_t endByteNumber = -1) override;
  void upload(const std::string& source, const std::string& destination,
              const ProgressPtr& progressSubject = nullptr) override;
  void delete_(const std::string& destination) override;
  void makeDirectory(const std::string& destination) override;

 protected:
  struct NoUrlCheck {};
  FileRepository(const Value& url, const RepositoryOptions& options, NoUrlCheck);
};

class CIFSRepository : public FileRepository {
 public:
  // Mounts the share before it returns (unless the option `mount` is
  // false). RepositoryError "Bad smb/cifs url: '{url}'"; mount failures
  // pass unchanged after a mount point made here is removed again.
  CIFSRepository(const Value& url, const RepositoryOptions& options);
  ~CIFSRepository() override;
  const char* class_name() const override { return "CIFSRepository"; }

  const std::string& getMountPoint() const { return mount_point_; }
  void _mount();
  void _umount();
  void disconnect() override;

  bool mounted() const { return mounted_; }
  bool mountPointCreated() const { return mount_point_created_; }
  bool mountShare() const { return mount_share_; }
  const std::string& username() const { return username_; }
  const Value& mountOptions() const { return mount_options_; }

 private:
  void make_mount_point();
  bool mount_share_ = true;
  bool mounted_ = false;
  bool mount_point_created_ = false;
  bool default_mount_point_ = false;
  std::string mount_point_;
  std::string sub_path_;  // "/a/b" after server and share, or empty
  std::string username_ = "guest";
  std::string password_;
  Value mount_options_ = Value::map();
};

}  // namespace zorv::depot
