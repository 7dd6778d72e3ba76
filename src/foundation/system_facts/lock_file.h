// Scoped advisory lock on an open file: FileLock takes it in its constructor
// (retrying every 0.1 s up to the time-out) and releases it in its destructor.
// The "flock" style locks the open file description; the "lockf" style is an
// open-file-description record lock over the whole file, so both hold between
// descriptions within one process too.
#pragma once

#include <string>

namespace zorv {

enum class LockMethod { kFlock, kLockf };
// "lockf" gives kLockf; anything else (and none) kFlock.
LockMethod lock_method_from_name(const std::string& name);

class FileLock {
 public:
  // Throws TimeoutError("Failed to lock file after <timeout:.2f> seconds").
  FileLock(int fd, bool exclusive = false, double timeout = 5.0,
           LockMethod method = LockMethod::kFlock);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Releases early (the destructor then does nothing).
  void release();

 private:
  int fd_;
  LockMethod method_;
  bool held_ = false;
};

}  // namespace zorv
