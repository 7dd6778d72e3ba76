// The delta-transfer front end: patchers that execute patch instructions
// into a target file, from a local source file (`FilePatcher`) or from the
// remote file over HTTP range requests (`HTTPPatcher`), with listeners for
// their progress; and `patch_file`, which assembles a new file from local
// files and the remote one and puts it in place atomically. Logs as "trelmo".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "depot/patch_instructions.h"
#include "foundation/threads/mutex.h"
#include "service/http/http_transport.h"

namespace zorv::depot {

class Patcher;

class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  virtual void progress_changed(Patcher& patcher, std::int64_t position, std::int64_t total,
                                std::int64_t per_second) {}
  // Two listeners with the same identity are one for register and unregister.
  virtual const void* identity() const { return this; }
};
using ProgressListenerPtr = std::shared_ptr<ProgressListener>;

// The file patchers write into, at given offsets.
class PatchTarget {
 public:
  // Opens an existing file for writing or creates it (not truncated).
  static std::shared_ptr<PatchTarget> open(const std::string& path);
  // Creates a new file; OSError (EEXIST) when the name exists.
  static std::shared_ptr<PatchTarget> create_exclusive(const std::string& path, int mode = 0600);
  ~PatchTarget();
  PatchTarget(const PatchTarget&) = delete;
  PatchTarget& operator=(const PatchTarget&) = delete;

  void write_at(std::string_view data, std::int64_t offset);
  void sync();
  void close();
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  PatchTarget(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};
using PatchTargetPtr = std::shared_ptr<PatchTarget>;

class Patcher {
 public:
  static constexpr std::int64_t chunk_size = 65536;

  Patcher(std::vector<PatchInstruction> instructions, PatchTargetPtr target_file);
  virtual ~Patcher() = default;
  Patcher(const Patcher&) = delete;
  Patcher& operator=(const Patcher&) = delete;

  // Stops the run at its next chunk with RuntimeError "Aborted"; any thread.
  void abort() { abort_ = true; }
  bool aborted() const { return abort_; }
  // Adds a listener once; removing an unknown one does nothing. Any thread.
  void register_progress_listener(ProgressListenerPtr listener);
  void unregister_progress_listener(const ProgressListener& listener);
  // RuntimeError "Not implemented" in the base.
  virtual void run();

  std::int64_t total_position() const { return total_position_; }
  std::int64_t total_size() const { return total_size_; }
  std::int64_t per_second() const { return per_second_; }
  const std::vector<PatchInstruction>& instructions() const { return instructions_; }
  const PatchTargetPtr& target_file() const { return target_; }

 protected:
  // The smoothed rate, then every listener on a snapshot of the list; a
  // failing listener is logged and the next one still called.
  void report_progress();
  void check_abort() const;

  std::vector<PatchInstruction> instructions_;
  PatchTargetPtr target_;
  std::int64_t total_position_ = 0;
  std::int64_t total_size_ = 0;
  std::int64_t per_second_ = 0;

 private:
  double last_time_;
  std::int64_t last_position_ = 0;
  Mutex listeners_mutex_;
  std::vector<ProgressListenerPtr> listeners_ ZORV_GUARDED_BY(listeners_mutex_);
  std::atomic<bool> abort_{false};
};

// Copies the instructions' source ranges out of one local file.
class FilePatcher : public Patcher {
 public:
  FilePatcher(std::vector<PatchInstruction> instructions, PatchTargetPtr target_file,
              std::string source_file);
  void run() override;
  const std::string& source_file() const { return source_file_; }

 private:
  std::string source_file_;
};

// Fetches the instructions' source ranges from a URL, up to
// `max_ranges_per_request` ranges per GET, single-range and
// multipart/byteranges answers alike. Ranges a server leaves out are asked
// for again; a request that would repeat the previous one fails. A server
// that ignores Range answers 200 with the whole file: it is read once, up to
// the last byte still wanted, and every pending range is taken from it.
class HTTPPatcher : public Patcher {
 public:
  HTTPPatcher(std::vector<PatchInstruction> instructions, PatchTargetPtr target_file,
              std::string url, std::vector<std::pair<std::string, std::string>> headers = {},
              int max_ranges_per_request = 30, double read_timeout = 28800,
              std::optional<std::string> ca_file = std::nullopt);
  void run() override;
  const std::string& url() const { return url_; }
  int request_count() const { return request_count_; }

 private:
  struct Exchange;
  void send_next_request();

  std::string url_;
  service::Headers headers_;
  int max_ranges_;
  double read_timeout_;
  std::optional<std::string> ca_file_;
  std::vector<bool> done_;
  std::size_t pending_ = 0;
  std::vector<std::size_t> previous_request_;
  int request_count_ = 0;
};

// Runs the patcher for the remote source's instructions: normally an
// `HTTPPatcher` for the file's URL over the given target.
using PatcherFactory =
    std::function<void(std::vector<PatchInstruction> instructions, PatchTargetPtr target)>;

// Assembles the target in a temporary file beside the output file (the
// remote source first, then the local files by index), syncs it and renames
// it over the output file, which is never removed first. With
// `expected_sha1` (hex), a result with another SHA-1 fails before anything is
// replaced. Every failure removes the temporary file and leaves the output
// as it was. With `delete_files`, the given
// files other than the output are deleted afterwards. Returns the raw
// "sha1" or "sha256" digest of the output, or empty bytes for an empty
// `return_hash`.
std::string patch_file(const std::vector<std::string>& files,
                       const std::vector<PatchInstruction>& instructions,
                       const PatcherFactory& patcher_factory,
                       const std::optional<std::string>& output_file = {}, bool delete_files = true,
                       const std::string& return_hash = "sha1",
                       const std::optional<std::string>& expected_sha1 = {});

// The raw digest ("sha1" or "sha256") of a file read in blocks of 65536
// bytes. ValueError for another name.
std::string file_digest(const std::string& path, const std::string& hash_name);

}  // namespace zorv::depot
