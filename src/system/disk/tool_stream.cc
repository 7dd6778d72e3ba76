#include "system/disk/tool_stream.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace zorv::system::disk_internal {

ToolStream::~ToolStream() {
  if (!finished_) kill_all(SIGTERM);
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

void ToolStream::add(Child child, std::string display, std::vector<int> fds) {
  procs_.push_back({std::move(child), std::move(display)});
  for (int fd : fds) fds_.push_back(fd);
}

std::string ToolStream::read(size_t max) {
  std::string buf(max, '\0');
  for (;;) {
    std::vector<pollfd> pfds;
    std::vector<size_t> index;
    for (size_t i = 0; i < fds_.size(); ++i) {
      if (fds_[i] < 0) continue;
      pfds.push_back({fds_[i], POLLIN, 0});
      index.push_back(i);
    }
    if (pfds.empty()) return {};
    const int r = ::poll(pfds.data(), pfds.size(), -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    for (size_t k = 0; k < pfds.size(); ++k) {
      if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int& fd = fds_[index[k]];
      const ssize_t n = ::read(fd, buf.data(), max);
      if (n > 0) {
        buf.resize(static_cast<size_t>(n));
        return buf;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      ::close(fd);
      fd = -1;
    }
  }
}

std::pair<std::string, int> ToolStream::finish() {
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  finished_ = true;
  std::pair<std::string, int> failed;
  for (Proc& p : procs_) {
    if (p.child.pid() <= 0) continue;
    const int code = p.child.wait();
    if (code != 0) failures_.emplace_back(p.display, code);
    if (code != 0 && failed.first.empty()) failed = {p.display, code};
  }
  return failed;
}

void ToolStream::kill_all(int signal) {
  for (Proc& p : procs_)
    if (!p.child.finished()) p.child.kill(signal);
}

std::vector<std::string> LineSplitter::feed(std::string_view piece) {
  std::vector<std::string> lines;
  for (char c : piece) {
    if (c == '\n') {
      // The LF of a CR LF ends nothing more.
      if (!last_cr_) lines.push_back(std::move(pending_));
      pending_.clear();
      last_cr_ = false;
    } else if (c == '\r') {
      lines.push_back(std::move(pending_));
      pending_.clear();
      last_cr_ = true;
    } else {
      pending_ += c;
      last_cr_ = false;
    }
  }
  return lines;
}

Environment tool_environment(const std::string& preload) {
  Environment env = child_environment();
  env.insert_or_assign("LC_ALL", std::string(1, 'C'));
  if (!preload.empty()) env["LD_PRELOAD"] = preload;
  return env;
}

}  // namespace zorv::system::disk_internal
