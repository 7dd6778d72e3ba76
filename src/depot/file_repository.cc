#include "depot/file_repository.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <set>

#include "depot/local_file.h"
#include "depot/path_text.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/legacy/general.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/secret_filter.h"
#include "system/mount/mount.h"

namespace zorv::depot {

namespace fs = std::filesystem;

namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string basename_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The walk of one directory level; `active` holds the directories being
// walked, so that a link back into them ends instead of recursing forever.
void walk(const std::string& dir, size_t cut, bool recursive,
          std::set<std::pair<dev_t, ino_t>>& active, std::vector<FileEntry>& out, bool top) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (top) OSError::raise(errno, dir);
    log().error("Failed to list '{}': {}", dir, std::strerror(errno));
    return;
  }
  struct stat self {};
  if (::fstat(::dirfd(d), &self) == 0) active.insert({self.st_dev, self.st_ino});
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  for (const auto& name : names) {
    std::string full = dir == "/" ? "/" + name : dir + "/" + name;
    try {
      struct stat st {};
      if (::lstat(full.c_str(), &st) != 0) OSError::raise(errno, full);
      bool link = S_ISLNK(st.st_mode);
      if (link && ::stat(full.c_str(), &st) != 0) continue;  // dangling
      std::string rel = full.substr(std::min(cut, full.size()));
      if (S_ISREG(st.st_mode) && !link) {
        out.push_back(FileEntry{name, st.st_size, rel, "file"});
      } else if (S_ISDIR(st.st_mode)) {
        if (active.count({st.st_dev, st.st_ino})) {
          log().error("Skipping '{}': it leads back into the walk", full);
          continue;
        }
        out.push_back(FileEntry{name, 0, rel, "dir"});
        if (recursive) walk(full, cut, true, active, out, false);
      }
    } catch (const std::exception& e) {
      log().error("{}", e.what());
    }
  }
  active.erase({self.st_dev, self.st_ino});
}

}  // namespace

FileRepository::FileRepository(const Value& url, const RepositoryOptions& options, NoUrlCheck)
    : Repository(url, options) {}

FileRepository::FileRepository(const Value& url, const RepositoryOptions& options)
    : Repository(url, options) {
  std::string rest = url_.size() > 7 ? url_.substr(7) : "";
  if (lower_ascii(url_.substr(0, 7)) != "file://" || rest.empty() || is_space(rest[0]) ||
      rest.find('\n') != std::string::npos)
    throw RepositoryError(fmt::format("Bad file url: '{}'", url_));
  path_ = rest;
}

std::string FileRepository::_preProcessPath(const std::string& path) const {
  std::string p = path;
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (!p.empty() && p.back() == '/') p.pop_back();
  return path_ + "/" + p;
}

FileEntry FileRepository::fileInfo(const std::string& source) {
  std::string mapped = _preProcessPath(source);
  std::string err;
  try {
    struct stat st {};
    if (::stat(mapped.c_str(), &st) != 0) {
      err = "File not found";
    } else {
      FileEntry e;
      e.name = basename_of(mapped);
      e.path = mapped.size() > path_.size() ? mapped.substr(path_.size() + 1) : "";
      e.type = S_ISDIR(st.st_mode) ? "dir" : "file";
      e.size = S_ISREG(st.st_mode) ? st.st_size : 0;
      return e;
    }
  } catch (const std::exception& e) {
    err = e.what();
  }
  throw RepositoryError(fmt::format("Failed to get file info for '{}': {}", mapped, err));
}

bool FileRepository::exists(const std::string& source) {
  struct stat st {};
  return ::stat(_preProcessPath(source).c_str(), &st) == 0;
}

bool FileRepository::islink(const std::string& source) {
  struct stat st {};
  return ::lstat(_preProcessPath(source).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool FileRepository::isfile(const std::string& source) {
  struct stat st {};
  return ::stat(_preProcessPath(source).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileRepository::isdir(const std::string& source) {
  struct stat st {};
  return ::stat(_preProcessPath(source).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<FileEntry> FileRepository::content(const std::string& source, bool recursive) {
  std::string mapped = _preProcessPath(source);
  std::string start = fs::absolute(mapped).lexically_normal().string();
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  // Entries of the root are relative to it (a/b.txt); below it they keep the
  // separator after the listed directory (/b.txt).
  size_t cut = start.size() + (mapped.back() == '/' ? 1 : 0);
  if (start == "/") cut = mapped.back() == '/' ? 1 : 0;
  std::vector<FileEntry> out;
  std::set<std::pair<dev_t, ino_t>> active;
  walk(start, cut, recursive, active, out, true);
  return out;
}

void FileRepository::download(const std::string& source, const std::string& destination,
                              const ProgressPtr& progressSubject, int64_t startByteNumber,
                              int64_t endByteNumber) {
  int64_t size = fileInfo(source).size;
  std::string mapped = _preProcessPath(source);
  if (endByteNumber > -1) size = endByteNumber + 1;
  if (startByteNumber > -1) size -= startByteNumber;
  log().debug("Length of binary data to download: {} bytes", size);
  if (progressSubject) progressSubject->setEnd(size);
  try {
    LocalFile src(mapped, LocalFile::Mode::Read);
    if (startByteNumber > -1) src.seek(startByteNumber);
    LocalFile dst(destination, LocalFile::Mode::Truncate);
    (void)_transferDown(src, dst, std::max<int64_t>(0, size), progressSubject);
    dst.close();
  } catch (const std::exception& e) {
    throw RepositoryError(
        fmt::format("Failed to download '{}' to '{}': {}", mapped, destination, e.what()));
  }
}

void FileRepository::upload(const std::string& source, const std::string& destination,
                            const ProgressPtr& progressSubject) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) OSError::raise(errno, source);
  int64_t size = st.st_size;
  std::string mapped = _preProcessPath(destination);
  log().debug("Length of binary data to upload: {}", size);
  if (progressSubject) progressSubject->setEnd(size);
  try {
    LocalFile src(source, LocalFile::Mode::Read);
    LocalFile dst(mapped, LocalFile::Mode::Truncate);
    (void)_transferUp(src, dst, size, progressSubject);
    dst.close();
  } catch (const std::exception& e) {
    throw RepositoryError(
        fmt::format("Failed to upload '{}' to '{}': {}", source, mapped, e.what()));
  }
}

void FileRepository::delete_(const std::string& destination) {
  std::string mapped = _preProcessPath(destination);
  if (::unlink(mapped.c_str()) != 0) OSError::raise(errno, mapped);
}

void FileRepository::makeDirectory(const std::string& destination) {
  std::string mapped = _preProcessPath(destination);
  if (isdir(destination)) return;
  if (::mkdir(mapped.c_str(), 0777) != 0) OSError::raise(errno, mapped);
}

CIFSRepository::CIFSRepository(const Value& url, const RepositoryOptions& options)
    : FileRepository(url, options, NoUrlCheck{}) {
  std::string low = lower_ascii(url_);
  size_t scheme = low.starts_with("smb://") ? 6 : low.starts_with("cifs://") ? 7 : 0;
  std::string rest = scheme ? url_.substr(scheme) : "";
  size_t slash = rest.find('/');
  if (!scheme || slash == std::string::npos || slash == 0 || slash + 1 >= rest.size() ||
      rest.find('\n') != std::string::npos)
    throw RepositoryError(fmt::format("Bad smb/cifs url: '{}'", url_));
  if (const Value* v = options.get("mount")) mount_share_ = forceBool(*v);
  if (const Value* v = options.get("mountpoint"); v && !v->is_null())
    mount_point_ = forceUnicode(*v);
  if (const Value* v = options.get("username"); v && !v->is_null()) username_ = forceUnicode(*v);
  if (const Value* v = options.get("password"); v && !v->is_null()) password_ = forceUnicode(*v);
  if (const Value* v = options.get("mountoptions"); v && !v->is_null()) {
    if (!v->is_map()) throw ValueError("mountOptions must be a dict");
    mount_options_ = *v;
  }
  if (!password_.empty()) logging::secret_filter().add_secrets({password_});
  if (mount_point_.empty()) {
    default_mount_point_ = true;
    mount_point_ = "/tmp/.cifs-mount." + legacy::randomString(5);
  }
  std::vector<std::string> parts = split_slashes(rest);
  for (size_t i = 2; i < parts.size(); ++i) sub_path_ += "/" + parts[i];
  while (!sub_path_.empty() && sub_path_.back() == '/') sub_path_.pop_back();
  if (mount_share_) {
    path_ = mount_point_ + sub_path_;
    _mount();
  } else {
    std::string unc = "\\\\" + parts[0] + "\\" + parts[1] + sub_path_;
    for (char& c : unc)
      if (c == '/') c = '\\';
    path_ = unc;
  }
}

CIFSRepository::~CIFSRepository() {
  try {
    disconnect();
  } catch (const std::exception& e) {
    log().error("{}", e.what());
  }
}

// A mount point of our own choosing is always new: made exclusively under a
// fresh random name, never one that somebody else prepared in /tmp.
void CIFSRepository::make_mount_point() {
  if (!default_mount_point_) {
    struct stat st {};
    if (::stat(mount_point_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    fs::create_directories(mount_point_);
    mount_point_created_ = true;
    return;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (attempt > 0) mount_point_ = "/tmp/.cifs-mount." + legacy::randomString(5);
    if (::mkdir(mount_point_.c_str(), 0700) == 0) {
      mount_point_created_ = true;
      path_ = mount_point_ + sub_path_;
      return;
    }
    if (errno != EEXIST) OSError::raise(errno, mount_point_);
  }
  OSError::raise(EEXIST, mount_point_);
}

void CIFSRepository::_mount() {
  if (mounted_) _umount();
  if (mount_point_.empty()) throw ValueError("Mount point not defined");
  log().info("Mountpoint: {} ", mount_point_);
  log().info("Mounting '{}' to '{}'", url_, mount_point_);
  make_mount_point();
  Value options = mount_options_;
  options.as_map().set("username", Value(username_));
  options.as_map().set("password", Value(password_));
  try {
    system::mount(url_, mount_point_, options);
  } catch (...) {
    if (mount_point_created_) {
      std::error_code ec;
      fs::remove(mount_point_, ec);
      if (ec) log().error("Failed to remove mount point '{}': {}", mount_point_, ec.message());
      mount_point_created_ = false;
    }
    throw;
  }
  mounted_ = true;
}

void CIFSRepository::_umount() {
  if (!mounted_ || mount_point_.empty()) return;
  log().info("Umounting '{}' from '{}'", url_, mount_point_);
  system::umount(mount_point_);
  mounted_ = false;
  if (mount_point_created_) {
    std::error_code ec;
    fs::remove(mount_point_, ec);
    if (ec) log().error("Failed to remove mount point '{}': {}", mount_point_, ec.message());
    mount_point_created_ = false;
  }
}

void CIFSRepository::disconnect() {
  Repository::disconnect();
  _umount();
}

}  // namespace zorv::depot
