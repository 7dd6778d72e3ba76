#include "depot/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/errors.h"

namespace zorv::depot {

LocalFile::LocalFile(const std::string& path, Mode mode) : path_(path) {
  int flags = mode == Mode::Read ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
  fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd_ < 0) OSError::raise(errno, path);
}

LocalFile::~LocalFile() {
  if (fd_ >= 0) ::close(fd_);
}

void LocalFile::seek(int64_t offset) {
  if (::lseek(fd_, offset, SEEK_SET) < 0) OSError::raise(errno, path_);
}

size_t LocalFile::read(char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) OSError::raise(errno, path_);
  }
}

void LocalFile::write(std::string_view block) {
  while (!block.empty()) {
    ssize_t n = ::write(fd_, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) OSError::raise(errno, path_);
    block.remove_prefix(static_cast<size_t>(n));
  }
}

void LocalFile::close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) OSError::raise(errno, path_);
}

int64_t LocalFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) OSError::raise(errno, path_);
  return st.st_size;
}

std::string read_local_file(const std::string& path) {
  LocalFile in(path, LocalFile::Mode::Read);
  std::string out;
  char buffer[65536];
  for (std::size_t n; (n = in.read(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

}  // namespace zorv::depot
