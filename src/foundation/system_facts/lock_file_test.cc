#include "foundation/system_facts/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv {
namespace {

using test_support::TempTree;

// Another process holding a lock on `path` until the returned pipe is closed.
struct Holder {
  pid_t pid = -1;
  int release_fd = -1;
  ~Holder() {
    if (release_fd >= 0) ::close(release_fd);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

std::unique_ptr<Holder> hold(const std::string& path, bool exclusive, LockMethod method) {
  int go[2], ready[2];
  EXPECT_EQ(::pipe(go), 0);
  EXPECT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(go[1]);
    int fd = ::open(path.c_str(), O_RDWR);
    bool ok;
    if (method == LockMethod::kFlock) {
      ok = ::flock(fd, exclusive ? LOCK_EX : LOCK_SH) == 0;
    } else {
      struct flock l {};
      l.l_type = exclusive ? F_WRLCK : F_RDLCK;
      ok = ::fcntl(fd, F_OFD_SETLKW, &l) == 0;
    }
    char c = ok ? 'y' : 'n';
    (void)::write(ready[1], &c, 1);
    (void)::read(go[0], &c, 1);
    ::_exit(0);
  }
  ::close(go[0]);
  ::close(ready[1]);
  char c = 0;
  EXPECT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  ::close(ready[0]);
  auto h = std::make_unique<Holder>();
  h->pid = pid;
  h->release_fd = go[1];
  return h;
}

TEST(FileLockTest, TimesOutAgainstAnotherProcessesExclusiveLock) {
  TempTree tree;
  std::string path = tree.write("f", "x");
  for (LockMethod method : {LockMethod::kFlock, LockMethod::kLockf}) {
    SCOPED_TRACE(static_cast<int>(method));
    auto holder = hold(path, true, method);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    try {
      FileLock lock(fd, false, 0.25, method);
      FAIL() << "locked";
    } catch (const TimeoutError& e) {
      EXPECT_EQ(e.message(), "Failed to lock file after 0.25 seconds");
    }
    // A zero time-out still makes one attempt.
    EXPECT_THROW(FileLock(fd, true, 0, method), TimeoutError);
    holder.reset();
    FileLock lock(fd, true, 0, method);
    ::close(fd);
  }
}

TEST(FileLockTest, SharedLocksCoexistAndReleaseOnScopeEnd) {
  TempTree tree;
  std::string path = tree.write("f", "x");
  for (LockMethod method : {LockMethod::kFlock, LockMethod::kLockf}) {
    SCOPED_TRACE(static_cast<int>(method));
    auto holder = hold(path, false, method);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    { FileLock shared(fd, false, 0, method); }
    holder.reset();
    int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    {
      FileLock exclusive(fd, true, 0, method);
      // Locks hold between two open descriptions within one process, too.
      EXPECT_THROW(FileLock(other, false, 0, method), TimeoutError);
    }
    FileLock after(other, true, 0, method);
    ::close(fd);
    ::close(other);
  }
}

TEST(FileLockTest, MethodNames) {
  EXPECT_EQ(lock_method_from_name("lockf"), LockMethod::kLockf);
  EXPECT_EQ(lock_method_from_name("flock"), LockMethod::kFlock);
  EXPECT_EQ(lock_method_from_name("other"), LockMethod::kFlock);
}

}  // namespace
}  // namespace zorv
