#include "foundation/system_facts/lock_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "foundation/errors.h"

namespace zorv {

namespace {

bool try_lock(int fd, bool exclusive, LockMethod method) {
  if (method == LockMethod::kFlock) {
    return ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
  }
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void unlock(int fd, LockMethod method) {
  if (method == LockMethod::kFlock) {
    ::flock(fd, LOCK_UN);
    return;
  }
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  ::fcntl(fd, F_OFD_SETLK, &lock);
}

}  // namespace

LockMethod lock_method_from_name(const std::string& name) {
  return name == "lockf" ? LockMethod::kLockf : LockMethod::kFlock;
}

FileLock::FileLock(int fd, bool exclusive, double timeout, LockMethod method)
    : fd_(fd), method_(method) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  while (!try_lock(fd, exclusive, method)) {
    std::chrono::duration<double> elapsed = Clock::now() - start;
    if (elapsed.count() >= timeout) {
      throw TimeoutError(fmt::format("Failed to lock file after {:0.2f} seconds", timeout));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  held_ = true;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (!held_) return;
  held_ = false;
  unlock(fd_, method_);
}

}  // namespace zorv
