#include "depot/depot_sync.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "depot/local_file.h"
#include "depot/path_text.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/legacy/general.h"
#include "foundation/logging/logger.h"
#include "system/file_tree.h"

namespace zorv::depot {

namespace fs = std::filesystem;

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

constexpr const char* kEndPart = ".zorv_sync_endpart";
constexpr const char* kStartPart = ".zorv_sync_startpart";

[[noreturn]] void throw_errno(const std::string& path) {
  int e = errno;
  throw OSError(e, std::strerror(e), path);
}

enum class Kind { Missing, Directory, File, Other };

// What stands at `path`, links not followed (a link is Other).
Kind kind_of(const std::string& path, struct stat* st = nullptr) {
  struct stat s {};
  if (::lstat(path.c_str(), &s) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Kind::Missing;
    throw_errno(path);
  }
  if (st) *st = s;
  if (S_ISDIR(s.st_mode)) return Kind::Directory;
  if (S_ISREG(s.st_mode)) return Kind::File;
  return Kind::Other;
}

// Removes a real directory with its content, or a file or link.
void remove_entry(const std::string& path) {
  Kind kind = kind_of(path);
  if (kind == Kind::Missing) return;
  if (kind == Kind::Directory) {
    fs::remove_all(path);  // never follows links inside
  } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw_errno(path);
  }
}

void make_directory(const std::string& path) {
  if (kind_of(path) == Kind::Directory) return;
  remove_entry(path);
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) throw_errno(path);
}

// A relative path whose components are all plain names.
bool confined(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (const auto& part : split_slashes(path))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

void append_file(const std::string& from, const std::string& to) {
  LocalFile in(from, LocalFile::Mode::Read);
  int fd = ::open(to.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw_errno(to);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string buffer(65536, '\0');
  for (std::size_t n; (n = in.read(buffer.data(), buffer.size())) > 0;) {
    std::string_view rest(buffer.data(), n);
    while (!rest.empty()) {
      ssize_t w = ::write(fd, rest.data(), rest.size());
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw_errno(to);
      rest.remove_prefix(static_cast<std::size_t>(w));
    }
  }
}

// The link text that makes a link at `link` (components below the product
// directory) resolve to `target` (likewise): up from the link's directory to
// the directory both share, then down to the target. The target's own last
// component is never shared, so a target that names a directory the link lies
// in still gets "../" up to it.
std::string relative_link_target(const std::vector<std::string>& link,
                                 const std::vector<std::string>& target) {
  std::size_t shared = 0;
  while (shared + 1 < link.size() && shared + 1 < target.size() && link[shared] == target[shared])
    ++shared;
  std::string text;
  for (std::size_t i = shared; i + 1 < link.size(); ++i) text += "../";
  for (std::size_t i = shared; i < target.size(); ++i) {
    if (i > shared) text += '/';
    text += target[i];
  }
  return text;
}

// "Failed to sync product": the error's text as scripts print it.
std::string error_text(const std::exception& e) { return e.what(); }

}  // namespace

DepotToLocalDirectorySychronizer::DepotToLocalDirectorySychronizer(
    std::shared_ptr<Repository> sourceDepot, const Value& destinationDirectory,
    const Value& productIds, int64_t maxBandwidth, bool dynamicBandwidth)
    : depot_(std::move(sourceDepot)), destination_(forceUnicode(destinationDirectory)) {
  if (!depot_) throw ValueError("No source depot");
  if (!productIds.is_null()) {
    Value ids = forceUnicodeList(productIds);
    for (const auto& id : ids.as_list()) product_ids_.push_back(id.as_string());
  }
  if (kind_of(destination_) != Kind::Directory) {
    if (::mkdir(destination_.c_str(), 0777) != 0 && errno != EEXIST) throw_errno(destination_);
  }
  depot_->setBandwidth(dynamicBandwidth, maxBandwidth);
}

Value DepotToLocalDirectorySychronizer::fileInfo() const {
  Map out;
  for (const auto& entry : content_) out.set(std::string(entry.path), Value(entry.to_map()));
  return Value(std::move(out));
}

std::string DepotToLocalDirectorySychronizer::relative_of(const std::string& depot_path) const {
  auto slash = depot_path.find('/');
  return slash == std::string::npos ? std::string() : depot_path.substr(slash + 1);
}

void DepotToLocalDirectorySychronizer::synchronize(ObserverPtr productProgressObserver,
                                                   ObserverPtr overallProgressObserver) {
  std::vector<std::string> ids = product_ids_;
  if (ids.empty()) {
    logger().info("Getting product dirs of depot '{}'", depot_->str());
    for (const auto& entry : depot_->content()) ids.push_back(entry.name);
  }
  ProgressOptions overall_options;
  overall_options.end = static_cast<int64_t>(ids.size());
  overall_options.fireAlways = true;
  auto overall = std::make_shared<ProgressSubject>("sync_products_overall", "product_sync", "",
                                                   overall_options);
  overall->setMessage("Synchronizing products");
  if (overallProgressObserver) overall->attachObserver(overallProgressObserver);

  for (const auto& id : ids) {
    ProgressOptions options;
    options.fireAlways = true;
    auto subject =
        std::make_shared<ProgressSubject>("sync_product_" + id, "product_sync", "", options);
    subject->setMessage(fmt::format("Synchronizing product {}", id));
    if (productProgressObserver) subject->attachObserver(productProgressObserver);
    link_files_.clear();
    logger().notice("Syncing product {} of depot {} with local directory {}", id, depot_->str(),
                    destination_);
    try {
      sync_product(id, subject);
    } catch (const std::exception& e) {
      subject->setMessage(fmt::format("Failed to sync product {}: {}", id, error_text(e)));
      if (plain_name(id)) {
        std::string content_file = destination_ + "/" + id + "/" + id + ".files";
        try {
          if (kind_of(content_file) != Kind::Missing) remove_entry(content_file);
        } catch (const std::exception& cleanup) {
          logger().warning("Failed to remove '{}': {}", content_file, cleanup.what());
        }
      }
      if (productProgressObserver) subject->detachObserver(*productProgressObserver);
      if (overallProgressObserver) overall->detachObserver(*overallProgressObserver);
      throw;
    }
    overall->addToState(1);
    if (productProgressObserver) subject->detachObserver(*productProgressObserver);
  }
  if (overallProgressObserver) overall->detachObserver(*overallProgressObserver);
}

void DepotToLocalDirectorySychronizer::sync_product(
    const std::string& id, const std::shared_ptr<ProgressSubject>& subject) {
  if (!plain_name(id)) throw ValueError(fmt::format("Invalid product id '{}'", id));
  product_id_ = id;
  const std::string product_dir = destination_ + "/" + id;
  make_directory(product_dir);

  logger().info("Downloading package content file");
  const std::string content_name = id + ".files";
  const std::string content_file = product_dir + "/" + content_name;
  remove_entry(content_file);
  depot_->download(id + "/" + content_name, content_file);
  file_info_.clear();
  content_ = formats::PackageContentFile(Value(content_file)).parse();
  int64_t size = 0;
  for (const auto& entry : content_) {
    // Checked before anything local changes: a hostile list touches nothing.
    if (!confined(entry.path))
      throw ValueError(
          fmt::format("Refusing path '{}' of package content file '{}'", entry.path, content_name));
    if (entry.type == "l" && !confined(entry.target))
      throw ValueError(fmt::format("Refusing link target '{}' of '{}' in package content file '{}'",
                                   entry.target, entry.path, content_name));
    file_info_[std::string(entry.path)] = &entry;
    size += entry.size;
  }
  subject->setMessage(
      fmt::format("Synchronizing product {} ({:.2f}kByte)", id, static_cast<double>(size) / 1000));
  subject->setEnd(size);
  subject->setEndChangable(false);

  _synchronizeDirectories(id, product_dir, subject);
  create_links(product_dir);
}

void DepotToLocalDirectorySychronizer::_synchronizeDirectories(
    const std::string& source, const std::string& destination,
    const std::shared_ptr<ProgressSubject>& subject) {
  logger().debug("Syncing directory {} to {}", source, destination);
  make_directory(destination);
  const std::string content_name = product_id_ + ".files";

  for (const auto& item : fs::directory_iterator(destination)) {
    std::string name = item.path().filename().string();
    std::string relative = relative_of(source + "/" + name);
    if (relative == content_name || file_info_.count(relative)) continue;
    logger().info("Deleting '{}'", item.path().string());
    remove_entry(item.path().string());
  }

  for (const auto& entry : depot_->content(source)) {
    if (!plain_name(entry.name)) continue;
    const std::string depot_path = source + "/" + entry.name;
    const std::string local_path = destination + "/" + entry.name;
    const std::string relative = relative_of(depot_path);
    if (relative == content_name) continue;
    auto found = file_info_.find(relative);
    if (found == file_info_.end()) continue;
    const formats::PackageContentEntry& info = *found->second;
    if (info.type == "d") {
      _synchronizeDirectories(depot_path, local_path, subject);
      continue;
    }
    logger().debug("Syncing {} with {} {}", depot_path, local_path, info.type);
    if (info.type == "l") {
      link_files_[relative] = std::string(info.target);
      continue;
    }
    if (info.type == "f") sync_file(depot_path, local_path, relative, info, subject);
  }
}

void DepotToLocalDirectorySychronizer::sync_file(const std::string& depot_path,
                                                 const std::string& local_path,
                                                 const std::string& relative,
                                                 const formats::PackageContentEntry& info,
                                                 const std::shared_ptr<ProgressSubject>& subject) {
  const std::string md5sum_expected(info.md5sum);
  struct stat st {};
  Kind kind = kind_of(local_path, &st);
  if (kind == Kind::Directory || kind == Kind::Other) {
    // A directory, or a link that must not be written through.
    remove_entry(local_path);
    kind = Kind::Missing;
  }
  int64_t local_size = 0;
  if (kind == Kind::File) {
    local_size = st.st_size;
    std::string local_md5 = legacy::md5sum(local_path);
    logger().debug("Destination file '{}' already exists (size: {}, md5sum: {})", local_path,
                   local_size, local_md5);
    if (local_size == info.size && local_md5 == md5sum_expected) return;
  }
  subject->setMessage(fmt::format("Downloading file '{}'", relative));
  bool composed = false;
  if (kind == Kind::File && local_size < info.size)
    composed = complete_file(depot_path, local_path, local_size, md5sum_expected);
  remove_entry(local_path + kEndPart);
  remove_entry(local_path + kStartPart);
  if (!composed) {
    remove_entry(local_path);
    logger().info("Downloading file '{}'", depot_path);
    depot_->download(depot_path, local_path, std::make_shared<system::SubjectProgress>(subject));
  }
  std::string md5s = legacy::md5sum(local_path);
  if (md5s != md5sum_expected) {
    std::string text =
        fmt::format("Failed to download '{}': MD5sum mismatch (local:{} != remote:{})", depot_path,
                    md5s, md5sum_expected);
    logger().error("{}", text);
    throw RuntimeError(text);
  }
}

bool DepotToLocalDirectorySychronizer::complete_file(const std::string& depot_path,
                                                     const std::string& local_path,
                                                     int64_t local_size,
                                                     const std::string& md5sum_expected) {
  const std::string end_part = local_path + kEndPart, start_part = local_path + kStartPart;
  try {
    logger().info("Downloading file '{}' starting at byte number {}", depot_path, local_size);
    remove_entry(end_part);
    depot_->download(depot_path, end_part, nullptr, local_size, -1);
    append_file(end_part, local_path);
    if (legacy::md5sum(local_path) != md5sum_expected) {
      logger().info("MD5sum of composed file differs after downloading end part");
      remove_entry(start_part);
      logger().info("Downloading file '{}' ending at byte number {}", depot_path, local_size - 1);
      depot_->download(depot_path, start_part, nullptr, 0, local_size - 1);
      append_file(end_part, start_part);
      if (::rename(start_part.c_str(), local_path.c_str()) != 0) throw_errno(local_path);
      if (legacy::md5sum(local_path) != md5sum_expected) {
        logger().info("MD5sum of composed file differs after downloading start part");
        throw RuntimeError("MD5sum differs");
      }
    }
    return true;
  } catch (const std::exception& e) {
    logger().warning("Error completing a partially downloaded file '{}': {}", depot_path, e.what());
    return false;
  }
}

void DepotToLocalDirectorySychronizer::create_links(const std::string& product_dir) {
  for (const auto& [path, target] : link_files_) {
    auto parts = split_slashes(path);
    const std::string relative_target = relative_link_target(parts, split_slashes(target));
    // Walk to the link's directory without following links.
    int dir = ::open(product_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) throw_errno(product_dir);
    std::string walked = product_dir;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      walked += "/" + parts[i];
      int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      int e = errno;
      ::close(dir);
      if (next < 0) throw OSError(e, std::strerror(e), walked);
      dir = next;
    }
    const std::string& name = parts.back();
    const std::string full = product_dir + "/" + path;
    struct stat st {};
    int rc = 0;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) {
        std::error_code ec;
        fs::remove_all(full, ec);
        if (ec) rc = -1, errno = ec.value();
      } else {
        rc = ::unlinkat(dir, name.c_str(), 0);
      }
    }
    logger().info("Symlink '{}' to '{}'", path, relative_target);
    if (rc == 0) rc = ::symlinkat(relative_target.c_str(), dir, name.c_str());
    int e = errno;
    ::close(dir);
    if (rc != 0) throw OSError(e, std::strerror(e), full);
  }
}

}  // namespace zorv::depot
