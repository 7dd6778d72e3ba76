// The base of the text-file family: a file name with owner and mode
// operations (File), an open handle (FileHandle) and the whole-file advisory
// lock taken on every open of a lockable file (LockableFile). An object is
// used by one thread at a time; locks coordinate processes and separate
// handles of one process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "formats/text_codec.h"
#include "foundation/value.h"

namespace zorv::formats {

// An open file as the scripting language's file objects behave: binary modes
// read and write bytes; text modes read and write UTF-8 text, converted to and
// from `encoding` with the error policy `errors`. A handle opened without an
// encoding in text mode reads UTF-8 with universal newlines (the platform's
// plain open); with an encoding no line-end translation takes place. Closing
// (or destroying) the handle releases any lock held on its descriptor.
class FileHandle {
 public:
  struct Options {
    std::string mode = "r";
    std::optional<std::string> encoding;  // text modes only
    std::string errors = "strict";
  };
  // Opens `path`; throws OSError as the platform's open does and ValueError
  // "invalid mode: '<mode>'" for a mode the scripting language refuses.
  FileHandle(const std::string& path, Options options);
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  const std::string& name() const { return path_; }
  const std::string& mode() const { return options_.mode; }
  bool binary() const { return binary_; }
  bool closed() const { return fd_ < 0; }
  // The descriptor; ValueError "I/O operation on closed file." when closed.
  int fileno() const;

  // Bytes (binary) or UTF-8 text; `size` < 0 reads to the end, otherwise at
  // most `size` bytes or code points.
  std::string read(int64_t size = -1);
  // The rest of the file as bytes, in a buffer that is not cleared first
  // (large files), with its size.
  std::pair<std::shared_ptr<char[]>, size_t> read_buffer();
  // One line with its end ("" at the end of the file).
  std::string readline();
  // Writes bytes (binary) or UTF-8 text (encoded). Returns what was taken.
  size_t write(std::string_view data);
  void flush();
  int64_t seek(int64_t offset, int whence = 0);
  int64_t tell();
  // Truncates at `size` (the position when empty); returns the new size.
  int64_t truncate(std::optional<int64_t> size = {});
  void close();

 private:
  void check_open() const;
  void flush_writes();
  std::string read_raw_all();
  std::string decode(std::string data, bool final);

  std::string path_;
  Options options_;
  int fd_ = -1;
  bool binary_ = false;
  bool readable_ = false;
  bool writable_ = false;
  CodecErrors errors_ = CodecErrors::kStrict;
  std::string write_buffer_;
  std::string decoded_;  // text decoded ahead of the caller's position
};

class File {
 public:
  explicit File(const Value& filename);
  virtual ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& getFilename() const { return filename_; }
  void setFilename(const Value& filename);
  bool exists() const;
  // Removes the file when it exists.
  void delete_file();
  // Each of user and group: a number (negative keeps), a name (ValueError
  // "Unknown user '<user>'" / "Unknown group '<group>'") or null (keep).
  void chown(const Value& user, const Value& group);
  // `forceOct` of mode.
  void chmod(const Value& mode);
  // Makes an empty file when missing (through open("w"), so lockable classes
  // take their lock), then chown/chmod when given.
  void create(const Value& user = Value(), const Value& group = Value(),
              const Value& mode = Value());

  // Opens with the class's defaults and keeps the handle. Subclasses (and
  // script subclasses) override it; the family's own writers call it.
  virtual std::shared_ptr<FileHandle> open(const std::string& mode = "r");
  // Closes the handle if one is open and forgets it.
  virtual void close();
  // The open handle or nullptr.
  const std::shared_ptr<FileHandle>& handle() const { return handle_; }

 protected:
  std::string filename_;
  std::shared_ptr<FileHandle> handle_;
};

class LockableFile : public File {
 public:
  static constexpr int64_t kDefaultLockFailTimeout = 2000;
  explicit LockableFile(const Value& filename, int64_t lockFailTimeout = kDefaultLockFailTimeout);

  int64_t lockFailTimeout() const { return lock_fail_timeout_; }
  void setLockFailTimeout(int64_t millis) { lock_fail_timeout_ = millis; }

  // Opens with this class's default encoding (none; text files: UTF-8) and
  // the error policy "replace".
  std::shared_ptr<FileHandle> open(const std::string& mode = "r") override;
  // Opens and locks: shared for "r"/"rb", exclusive otherwise, tried every
  // 100 ms while the counter is below the time-out. "w"/"wb" on an existing
  // file truncates only once the exclusive lock is held. Throws OSError
  // "Failed to lock file '<name>' after <timeout> millis" (the handle closed,
  // the file unchanged) and the platform's open errors.
  std::shared_ptr<FileHandle> open_locked(const std::string& mode,
                                          const std::optional<std::string>& encoding,
                                          const std::string& errors = "replace");
  // Flushes and closes; closing releases the lock.
  void close() override;

 protected:
  virtual std::optional<std::string> default_encoding() const { return std::nullopt; }
  // Opens and locks a new handle without keeping it (the family's readers).
  std::shared_ptr<FileHandle> lock_and_open(const std::string& mode,
                                            const std::optional<std::string>& encoding,
                                            const std::string& errors) const;

 private:
  int64_t lock_fail_timeout_;
};

}  // namespace zorv::formats
