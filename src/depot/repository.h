// A depot reached through a repository: listing a tree, describing single
// paths, copying files and trees to the local file system with progress and
// hooks, and (where the kind allows it) uploading and deleting. `Repository`
// holds what every kind shares: the URL, the bandwidth settings with the
// repository's own limiter, the hooks and the one transfer loop. A repository
// is used by one thread at a time; hooks run synchronously on that thread.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "depot/speed_limiter.h"
#include "foundation/value.h"
#include "system/file_tree.h"
#include "system/working_directory.h"

namespace zorv::depot {

using system::ProgressPtr;

// One entry of a listing: a file or a directory (size 0).
struct FileEntry {
  std::string name;
  int64_t size = 0;
  std::string path;
  std::string type = "file";  // "file" or "dir"
  bool is_dir() const { return type == "dir"; }
  // A map with exactly "name", "size", "path" and "type".
  Value toValue() const;
  bool operator==(const FileEntry&) const = default;
};

// The four values a copy passes through its hooks.
struct CopyArgs {
  Value source;
  Value destination;
  ProgressPtr overall;
  ProgressPtr current;
};

// Hooks around `Repository::copy`. The defaults leave everything unchanged.
class RepositoryHook {
 public:
  virtual ~RepositoryHook() = default;
  // May replace the four values for the copy and the following hooks.
  virtual void pre_Repository_copy(CopyArgs& args) {}
  virtual void post_Repository_copy(const CopyArgs& args) {}
  virtual void error_Repository_copy(const CopyArgs& args, std::exception_ptr error) {}
  // Two hooks with the same identity are the same hook for add and remove.
  virtual const void* identity() const { return this; }
};
using RepositoryHookPtr = std::shared_ptr<RepositoryHook>;

// The two ends of a transfer.
class TransferSource {
 public:
  virtual ~TransferSource() = default;
  // Up to `size` bytes into `buffer`; 0 at the end.
  virtual size_t read(char* buffer, size_t size) = 0;
  // For log lines.
  virtual std::string describe() const { return "<source>"; }
};
class TransferSink {
 public:
  virtual ~TransferSink() = default;
  virtual void write(std::string_view block) = 0;
  virtual std::string describe() const { return "<destination>"; }
};

// Named options: names are compared lower-cased and without "_", so
// maxBandwidth, max_bandwidth and MAXBANDWIDTH are one option.
class RepositoryOptions {
 public:
  RepositoryOptions() = default;
  // A map of names to values (null: none). TypeError for anything else.
  explicit RepositoryOptions(const Value& options);
  // The last value given for `name` (already normalised), or null.
  const Value* get(std::string_view name) const;
  // In the order given, with normalised names.
  const std::vector<std::pair<std::string, Value>>& items() const { return items_; }
  static std::string normalize(std::string_view name);

 private:
  std::vector<std::pair<std::string, Value>> items_;
};

class Repository {
 public:
  static constexpr int64_t DEFAULT_BUFFER_SIZE = 32000;

  Repository(const Value& url, const RepositoryOptions& options);
  // Calls disconnect and swallows its failures.
  virtual ~Repository();
  Repository(const Repository&) = delete;
  Repository& operator=(const Repository&) = delete;

  virtual const char* class_name() const { return "Repository"; }
  // "<Class(url)>".
  std::string str() const;

  void setBandwidth(bool dynamicBandwidth, int64_t maxBandwidth);
  void setMaxBandwidth(int64_t maxBandwidth);
  void setDynamicBandwidth(bool dynamicBandwidth);

  // A hook already registered (same identity) is not added again; removing
  // an unknown hook does nothing.
  void addHook(RepositoryHookPtr hook);
  void removeHook(const RepositoryHook& hook);
  std::vector<RepositoryHookPtr> hooks() const { return hooks_; }

  // The transfer loop: moves up to `size` bytes (all until the source ends
  // when `size` is negative) in blocks of `bufferSize`, reporting each block
  // to the progress and the limiter. Returns the bytes moved; a source that
  // ends early only logs a warning.
  int64_t _transferDown(TransferSource& src, TransferSink& dst, int64_t size,
                        const ProgressPtr& progress = nullptr);
  int64_t _transferUp(TransferSource& src, TransferSink& dst, int64_t size,
                      const ProgressPtr& progress = nullptr);
  int64_t _transfer(std::string_view direction, TransferSource& src, TransferSink& dst,
                    int64_t size, const ProgressPtr& progress = nullptr);

  virtual std::string _preProcessPath(const std::string& path) const { return path; }
  // RepositoryError "Not implemented" unless the kind lists.
  virtual std::vector<FileEntry> content(const std::string& source = "", bool recursive = false);
  std::vector<std::string> listdir(const std::string& source = "");
  std::pair<int64_t, int64_t> getCountAndSize(const std::string& source = "");
  // RepositoryError "Failed to get file info for '{source}': {err}".
  virtual FileEntry fileInfo(const std::string& source);
  virtual bool exists(const std::string& source);
  virtual bool islink(const std::string& source);
  virtual bool isfile(const std::string& source);
  virtual bool isdir(const std::string& source);
  // Copies a repository file or tree to a local path under the hooks.
  void copy(const Value& source, const Value& destination, ProgressPtr overallProgressSubject = {},
            ProgressPtr currentProgressSubject = {});
  virtual void upload(const std::string& source, const std::string& destination,
                      const ProgressPtr& progressSubject = nullptr);
  // Byte numbers are zero-based and inclusive; -1 means not given.
  virtual void download(const std::string& source, const std::string& destination,
                        const ProgressPtr& progressSubject = nullptr, int64_t startByteNumber = -1,
                        int64_t endByteNumber = -1);
  virtual void delete_(const std::string& destination);
  virtual void makeDirectory(const std::string& destination);
  // Suspends the limiter; may be called more than once.
  virtual void disconnect();

  const std::string& url() const { return url_; }
  const std::string& path() const { return path_; }
  int64_t maxBandwidth() const { return max_bandwidth_; }
  bool dynamicBandwidth() const { return dynamic_bandwidth_; }
  int64_t bufferSize() const { return buffer_size_; }
  void setBufferSize(int64_t size) { buffer_size_ = size; }
  int64_t bytesTransfered() const { return bytes_transfered_; }
  const std::optional<std::string>& transferDirection() const { return transfer_direction_; }
  SpeedLimiter& speed_limiter() { return *speed_limiter_; }

 protected:
  std::string url_;
  std::string path_;
  // Set by transfers; read by the upload body of the WebDAV kind.
  int64_t buffer_size_ = DEFAULT_BUFFER_SIZE;

 private:
  int64_t max_bandwidth_ = 0;
  bool dynamic_bandwidth_ = false;
  int64_t bytes_transfered_ = 0;
  std::vector<RepositoryHookPtr> hooks_;
  std::optional<std::string> transfer_direction_;
  std::unique_ptr<SpeedLimiter> speed_limiter_;

  friend class TransferRun;
};

// One run of the transfer loop for a source that pushes its data (an HTTP
// body): `block` takes each piece of at most `next_size()` bytes.
class TransferRun {
 public:
  // `size` < 0: until the source ends.
  TransferRun(Repository& repository, std::string_view direction, int64_t size,
              ProgressPtr progress);
  // How many bytes the next block may have (0: the size is reached).
  size_t next_size() const;
  // How many bytes are still missing (the largest size_t without a size).
  size_t room() const;
  // Counts the block (cut to the missing length), hands it to `dst`, reports
  // it and asks the limiter for the next block size.
  void block(std::string_view data, TransferSink& dst);
  bool complete() const;
  // Ends the run: logs the average speed; returns the bytes moved.
  int64_t finish();

 private:
  Repository& repository_;
  int64_t size_;
  ProgressPtr progress_;
  double start_;
};

// The size text of progress messages: "2.50 MByte", "1.02 kByte", "999 Byte".
std::string size_text(int64_t size);

// The factory: the kind is chosen by the URL's prefix (any case).
// RepositoryError "Repository url '{url}' not supported" otherwise.
std::unique_ptr<Repository> getRepository(const Value& url, const RepositoryOptions& options = {});

// The working-directory scope of the system layer.
using system::cd;

}  // namespace zorv::depot
