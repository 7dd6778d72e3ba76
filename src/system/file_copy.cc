// `copy` of files and trees. Rules (source / target -> result):
//   file / existing file        -> overwritten
//   file / existing directory   -> copied into it under its own name
//   file / missing path         -> missing parents created, copied to the path
//   dir / existing file         -> the operating system's already-exists error
//   dir / existing directory    -> copied into it as a subdirectory of its name
//   dir / missing path          -> path created, the content copied into it
//   dir "/*" / either           -> target created if missing, content copied
// Data goes through copy_file_range (read/write where the kernel refuses).
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "system/file_tree.h"
#include "system/internal/paths.h"

namespace zorv::system {

namespace {

using internal::is_directory;
using internal::list_directory;
using internal::path_basename;
using internal::path_dirname;
using internal::path_join;
using internal::path_text;

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

// os.makedirs with the default mode: every missing level, 0777 minus umask.
void make_dirs(const std::string& path) {
  if (path.empty() || is_directory(path)) {
    if (!path.empty()) return;
  }
  std::string parent = path_dirname(path);
  if (!parent.empty() && parent != path && !is_directory(parent)) make_dirs(parent);
  if (::mkdir(path.c_str(), 0777) != 0 && !(errno == EEXIST && is_directory(path)))
    OSError::raise(errno, path);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void copy_data(int in, int out, const std::string& src, const std::string& dst) {
  bool use_range = true;
  int64_t copied = 0;
  while (use_range) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) {
      copied += n;
      continue;
    }
    if (n == 0 && copied > 0) return;
    if (n == 0) break;  // empty, or a file system that reports no size: read on below
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EBADF) {
      use_range = false;
      break;
    }
    OSError::raise(errno, dst);
  }
  static thread_local std::vector<char> buffer(1 << 20);
  while (true) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      OSError::raise(errno, src);
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        OSError::raise(errno, dst);
      }
      done += w;
    }
  }
}

// Content, permission bits and time stamps (shutil.copy2). Only the
// metadata step may fail with "operation not permitted" (FAT or CIFS
// targets); a file whose data cannot be written fails the copy.
void copy_file(const std::string& src, std::string dst) {
  struct stat dst_st;
  bool dst_exists = ::stat(dst.c_str(), &dst_st) == 0;
  if (dst_exists && S_ISDIR(dst_st.st_mode)) {
    dst = path_join(dst, path_basename(src));
    dst_exists = ::stat(dst.c_str(), &dst_st) == 0;
  }
  Fd in;
  in.fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) OSError::raise(errno, src);
  struct stat st;
  if (::fstat(in.fd, &st) != 0) OSError::raise(errno, src);
  // Truncating a file onto itself would destroy it.
  if (dst_exists && dst_st.st_dev == st.st_dev && dst_st.st_ino == st.st_ino) {
    throw OSError(
        0, fmt::format("{} and {} are the same file", py_repr_string(src), py_repr_string(dst)));
  }
  Fd out;
  out.fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out.fd < 0) OSError::raise(errno, dst);
  copy_data(in.fd, out.fd, src, dst);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.fd, times) != 0) {
    if (errno != EPERM) OSError::raise(errno, dst);
    logger().debug("Ignoring {}", std::strerror(EPERM));
  }
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) {
    if (errno != EPERM) OSError::raise(errno, dst);
    logger().debug("Ignoring {}", std::strerror(EPERM));
  }
  if (::close(out.fd) != 0) {
    out.fd = -1;
    OSError::raise(errno, dst);
  }
  out.fd = -1;
}

struct CopyState {
  ProgressReporter* progress = nullptr;
  int64_t total_files = 0;
  int width = 1;
  int64_t number = 0;
  std::set<std::pair<dev_t, ino_t>> active;
};

void copy_step(const std::string& src, const std::string& dst, bool content, CopyState& s) {
  struct stat st;
  if (::stat(src.c_str(), &st) != 0) return;  // missing source or dangling link
  if (S_ISREG(st.st_mode)) {
    ++s.number;
    struct stat dst_st;
    if (::lstat(dst.c_str(), &dst_st) != 0) {
      std::string parent = path_dirname(dst);
      if (!parent.empty() && !is_directory(parent)) make_dirs(parent);
    }
    if (s.progress) {
      s.progress->setMessage(fmt::format("[{:>{}}/{}] {} ({})", s.number, s.width, s.total_files,
                                         path_basename(src), format_file_size(st.st_size)));
    }
    copy_file(src, dst);
    if (s.progress) s.progress->addToState(st.st_size);
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  auto key = std::make_pair(st.st_dev, st.st_ino);
  if (!s.active.insert(key).second) OSError::raise(ELOOP, src);
  struct Leave {
    CopyState& s;
    std::pair<dev_t, ino_t> key;
    ~Leave() { s.active.erase(key); }
  } leave{s, key};
  std::string target = dst;
  if (!is_directory(dst)) {
    make_dirs(dst);
  } else if (!content) {
    target = path_join(dst, path_basename(src));
  }
  DIR* dir = ::opendir(src.c_str());
  if (!dir) OSError::raise(errno, src);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  for (const auto& name : names) copy_step(path_join(src, name), path_join(target, name), true, s);
}

}  // namespace

void copy(const Value& src_value, const Value& dst_value, const ProgressPtr& progressSubject) {
  HookRun run("copy",
              {HookValue(src_value), HookValue(dst_value), progress_hook_value(progressSubject)});
  HookArgs& args = run.pre();
  try {
    std::string src = path_text(args[0].value);
    std::string dst = path_text(args[1].value);
    ProgressPtr progress = progress_from_hook_value(args[2]);
    bool content = false;
    auto ends_with = [&](std::string_view suffix) {
      return src.size() >= suffix.size() &&
             src.compare(src.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends_with("/*.*") || ends_with("\\*.*")) {
      src.resize(src.size() - 4);
      content = true;
    } else if (ends_with("/*") || ends_with("\\*")) {
      src.resize(src.size() - 2);
      content = true;
    }
    args[0] = HookValue(Value(src));
    args[1] = HookValue(Value(dst));
    if (content && !is_directory(src))
      throw OSError(fmt::format("Source directory '{}' not found", src));
    logger().info("Copying from '{}' to '{}'", src, dst);
    CopyState state;
    int64_t size = 0;
    if (progress) {
      progress->reset();
      auto [count, total] = getCountAndSize(Value(src));
      size = total;
      state.total_files = count;
      state.width = static_cast<int>(std::to_string(count).size());
      progress->setEnd(size);
      state.progress = progress.get();
    }
    copy_step(src, dst, content, state);
    logger().info("Copy done");
    if (progress) progress->setState(size);
  } catch (...) {
    run.error(std::current_exception());
    throw;
  }
  (void)run.post(HookValue());
}

}  // namespace zorv::system
