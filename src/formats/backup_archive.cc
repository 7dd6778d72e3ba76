#include "formats/backup_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <grp.h>
#include <locale.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "formats/backend_config_file.h"
#include "formats/server_config_files.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/legacy/general.h"
#include "foundation/logging/logger.h"
#include "foundation/text/unicode.h"
#include "system/distribution/distribution.h"
#include "system/process/process.h"

namespace zorv::formats {

namespace {

namespace fs = std::filesystem;

logging::Logger& log() { return logging::get_logger("zorv.general"); }

std::string system_tempdir() { return fs::temp_directory_path().string(); }

class Sha1 {
 public:
  Sha1() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    EVP_DigestInit_ex(ctx_.get(), EVP_sha1(), nullptr);
  }
  void update(const void* data, size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    std::string out;
    for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

std::string replace_all(std::string text, const std::string& old_text,
                        const std::string& new_text) {
  if (old_text.empty()) return text;
  for (size_t at = 0; (at = text.find(old_text, at)) != std::string::npos; at += new_text.size())
    text.replace(at, old_text.size(), new_text);
  return text;
}

std::string trim(std::string_view text) {
  size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return "";
  size_t b = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(a, b - a + 1));
}

// "Under a path": the name itself or below it.
bool under(const std::string& name, const std::string& prefix) {
  return name == prefix || name.rfind(prefix + "/", 0) == 0;
}

std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

[[noreturn]] void fail(const std::string& text) { throw ZorvBackupFileError(text); }

// libarchive converts names through the thread's character set: archive work
// runs under C.UTF-8, so that names are UTF-8 whatever the process locale.
class Utf8Locale {
 public:
  Utf8Locale() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
    if (locale_) previous_ = ::uselocale(locale_);
  }
  ~Utf8Locale() {
    if (locale_) {
      ::uselocale(previous_);
      ::freelocale(locale_);
    }
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = LC_GLOBAL_LOCALE;
};

// The archive opened for reading: members in order, data read on demand.
class Reader {
 public:
  // The handle is owned before the first call that may fail: a file that
  // cannot be opened (unreadable, empty) must not leave it behind.
  explicit Reader(const std::string& name) : a_(archive_read_new()) {
    if (!a_) fail(fmt::format("Failed to open backup archive '{}': out of memory", name));
    archive_read_support_filter_all(a_.get());
    archive_read_support_format_tar(a_.get());
    if (archive_read_open_filename(a_.get(), name.c_str(), 65536) != ARCHIVE_OK)
      fail(fmt::format("Failed to open backup archive '{}': {}", name, archive_error(a_.get())));
  }
  archive_entry* next() {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a_.get(), &entry);
    if (rc == ARCHIVE_EOF) return nullptr;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      fail("Failed to read backup archive: " + archive_error(a_.get()));
    return entry;
  }
  // Calls `sink` for each block of the current member's data.
  template <typename Sink>
  void data(Sink&& sink) {
    char buffer[65536];
    for (;;) {
      la_ssize_t n = archive_read_data(a_.get(), buffer, sizeof buffer);
      if (n < 0) fail("Failed to read backup archive: " + archive_error(a_.get()));
      if (n == 0) break;
      sink(buffer, static_cast<size_t>(n));
    }
  }
  std::string text() {
    std::string out;
    data([&](const char* p, size_t n) { out.append(p, n); });
    return out;
  }

 private:
  struct Free {
    void operator()(archive* a) const { archive_read_free(a); }
  };
  Utf8Locale locale_;
  std::unique_ptr<archive, Free> a_;
};

std::string entry_name(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  if (!name) name = archive_entry_pathname(entry);
  std::string out = name ? name : "";
  // Directory members carry a trailing "/".
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

void write_all(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw OSError(errno, std::strerror(errno), path);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// A new file with a random name in `dir`, mode 0600; returns (fd, path).
std::pair<int, std::string> temp_file(const std::string& dir, const std::string& stem) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = dir + "/" + stem + legacy::randomString(12);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return {fd, path};
    if (errno != EEXIST) throw OSError(errno, std::strerror(errno), path);
  }
  throw OSError(EEXIST, "No usable temporary name", dir);
}

void apply_owner_and_mode(int dirfd, const std::string& name, archive_entry* entry,
                          const std::string& shown) {
  try {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    if (const char* u = archive_entry_uname_utf8(entry))
      if (passwd* pw = ::getpwnam(u)) uid = pw->pw_uid;
    if (const char* g = archive_entry_gname_utf8(entry))
      if (group* gr = ::getgrnam(g)) gid = gr->gr_gid;
    if (::fchownat(dirfd, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
      throw OSError(errno, std::strerror(errno), shown);
    if (archive_entry_filetype(entry) != AE_IFLNK &&
        ::fchmodat(dirfd, name.c_str(), archive_entry_perm(entry), 0) != 0)
      throw OSError(errno, std::strerror(errno), shown);
  } catch (const Exception& e) {
    log().warning("Failed to restore file permissions on {}: {}", shown, e.message());
  }
}

// A destination below `root`: the directory holding the last component,
// opened without following any link on the way, and that component.
struct Place {
  int dirfd = -1;
  std::string leaf;
  ~Place() {
    if (dirfd >= 0) ::close(dirfd);
  }
};

void open_place(const std::string& root, const std::string& rel, Place& place) {
  place.dirfd = ::open(root.c_str(), O_DIRECTORY | O_CLOEXEC);
  if (place.dirfd < 0) throw OSError(errno, std::strerror(errno), root);
  std::vector<std::string> parts;
  for (const auto& part : fs::path(rel)) parts.push_back(part.string());
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = ::openat(place.dirfd, parts[i].c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      ::mkdirat(place.dirfd, parts[i].c_str(), 0700);
      next = ::openat(place.dirfd, parts[i].c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0)
      fail(fmt::format("Refusing to restore '{}': '{}' is no directory", rel, parts[i]));
    ::close(place.dirfd);
    place.dirfd = next;
  }
  place.leaf = parts.empty() ? "." : parts.back();
}

void remove_leaf_unless_directory(const Place& place) {
  struct stat st;
  if (::fstatat(place.dirfd, place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISDIR(st.st_mode))
    ::unlinkat(place.dirfd, place.leaf.c_str(), 0);
}

std::string timestamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  return micros ? fmt::format("{}.{:06d}", text, micros) : std::string(text);
}

std::string fact(const std::function<std::string()>& read) {
  try {
    return read();
  } catch (const std::exception& e) {
    log().warning("Failed to read system fact: {}", e.what());
    return "";
  }
}

}  // namespace

struct ZorvBackupArchive::Member {
  std::string name;
  unsigned int type = 0;
  std::string link;
};

struct ZorvBackupArchive::Writer {
  archive* a = nullptr;
  int fd = -1;
  ~Writer() {
    if (a) archive_write_free(a);
    if (fd >= 0) ::close(fd);
  }
};

std::string createMySQLDefaultsFile(const std::string& program, const std::string& username,
                                    const std::string& password, const std::string& tempdir) {
  if (username.find_first_of("\"\r\n") != std::string::npos)
    throw ValueError(username.find('"') != std::string::npos
                         ? "Double quotation marks not allowed in username"
                         : "Line breaks not allowed in username");
  if (password.find_first_of("\"\r\n") != std::string::npos)
    throw ValueError(password.find('"') != std::string::npos
                         ? "Double quotation marks not allowed in password"
                         : "Line breaks not allowed in password");
  // Option files read backslash escapes inside quoted values.
  auto escaped = [](const std::string& text) { return replace_all(text, "\\", "\\\\"); };
  auto [fd, path] = temp_file(tempdir.empty() ? system_tempdir() : tempdir, ".zorv-mysql-");
  std::string text = fmt::format("[{}]\nuser = \"{}\"\npassword = \"{}\"\n", program,
                                 escaped(username), escaped(password));
  try {
    write_all(fd, text.data(), text.size(), path);
  } catch (...) {
    ::close(fd);
    ::unlink(path.c_str());
    throw;
  }
  ::close(fd);
  return path;
}

std::vector<std::pair<std::string, std::string>> ZorvBackupArchive::getSysInfo() {
  system::SysInfo info;
  std::string version;
  for (int64_t part : info.sysVersion())
    version += (version.empty() ? "" : ", ") + std::to_string(part);
  return {{"hostname", fact([&] { return info.hostname(); })},
          {"fqdn", fact([&] { return info.fqdn(); })},
          {"domainname", fact([&] { return info.domainname(); })},
          {"distribution", fact([&] { return info.distribution(); })},
          {"sysVersion", "(" + version + ")"},
          {"distributionId", fact([&] { return info.distributionId(); })},
          {"zorvVersion", legacy::ZORV_LIB_VERSION}};
}

ZorvBackupArchive::ZorvBackupArchive(const std::optional<std::string>& name,
                                     const std::optional<std::string>& mode_arg,
                                     const std::string& tempdir, BackupPaths paths)
    : tempdir_(tempdir.empty() ? system_tempdir() : tempdir), paths_(std::move(paths)) {
  std::string mode = mode_arg.value_or(name ? "" : "w");
  if (size_t colon = mode.find(':'); colon != std::string::npos) {
    compression_ = mode.substr(colon + 1);
    mode = mode.substr(0, colon);
    if (compression_ != "gz" && compression_ != "bz2")
      throw ValueError(fmt::format("Invalid compression '{}'", compression_));
  }
  if (mode != "r" && mode != "w") throw ValueError(fmt::format("Invalid mode '{}'", mode));
  mode_ = mode;
  if (!name) {
    sysinfo_ = getSysInfo();
    name_ = fmt::format("{}/{}_{}_{}.tar{}", tempdir_, sysinfo_[0].second, legacy::ZORV_LIB_VERSION,
                        timestamp(),
                        compression_ == "gz"    ? ".gz"
                        : compression_ == "bz2" ? ".bz2"
                                                : "");
  } else {
    name_ = *name;
  }
  bool exists = fs::exists(name_);
  if (mode_ == "r" && !exists) throw ZorvBackupFileNotFound("Cannot read from nonexisting file.");
  if (mode_ == "w" && exists) throw ZorvBackupFileError("Backup files are immutable.");

  if (mode_ == "w") {
    if (sysinfo_.empty()) sysinfo_ = getSysInfo();
    writer_ = std::make_unique<Writer>();
    writer_->fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (writer_->fd < 0) {
      if (errno == EEXIST) throw ZorvBackupFileError("Backup files are immutable.");
      throw OSError(errno, std::strerror(errno), name_);
    }
    writer_->a = archive_write_new();
    archive_write_set_format_pax(writer_->a);
    if (compression_ == "gz") archive_write_add_filter_gzip(writer_->a);
    if (compression_ == "bz2") archive_write_add_filter_bzip2(writer_->a);
    if (archive_write_open_fd(writer_->a, writer_->fd) != ARCHIVE_OK)
      fail("Failed to open backup archive: " + archive_error(writer_->a));
    read_backends();  // a missing configuration directory is fatal here
  } else {
    read_control();
    try {
      read_backends();
    } catch (const ZorvBackupFileError&) {
      backends_.reset();  // read again when first needed
    }
  }
}

ZorvBackupArchive::~ZorvBackupArchive() {
  try {
    if (writer_) close();
  } catch (const std::exception& e) {
    log().error("Failed to close backup archive '{}': {}", name_, e.what());
  }
}

void ZorvBackupArchive::read_control() {
  // Each non-blank line split at its first `separator`.
  auto split_lines = [](const std::string& text, char separator, const char* what, auto&& take) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      if (trim(line).empty()) continue;
      size_t at = line.find(separator);
      if (at == std::string::npos) fail(fmt::format("Bad {} line '{}'", what, line));
      take(trim(line.substr(0, at)), line.substr(at + 1));
    }
  };
  Reader reader(name_);
  while (archive_entry* entry = reader.next()) {
    std::string name = entry_name(entry);
    if (name == std::string(CONTROL_DIR) + "/sysinfo") {
      // At the first ":" only: values may hold colons.
      split_lines(reader.text(), ':', "sysinfo", [&](std::string key, std::string value) {
        sysinfo_.emplace_back(std::move(key), trim(value));
      });
    } else if (name == std::string(CONTROL_DIR) + "/checksums") {
      split_lines(reader.text(), ' ', "checksum", [&](std::string digest, std::string member) {
        files_.emplace_back(std::move(member), std::move(digest));
      });
    }
  }
}

void ZorvBackupArchive::read_backends() {
  std::set<std::string> dispatched;
  if (fs::exists(paths_.conf_dir) && fs::exists(paths_.dispatch_conf)) {
    try {
      BackendDispatchConfigFile dispatch{Value(paths_.dispatch_conf)};
      dispatched = dispatch.getUsedBackends();
    } catch (const std::exception& e) {
      log().warning("Could not read dispatch configuration: {}", e.what());
    }
  }
  if (!fs::is_directory(paths_.backend_conf_dir))
    fail(fmt::format("Could not read backend configuration: Missing directory \"{}\"",
                     paths_.backend_conf_dir));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(paths_.backend_conf_dir)) {
    std::string file = entry.path().filename().string();
    if (file.size() > 5 && file.compare(file.size() - 5, 5, ".conf") == 0) names.push_back(file);
  }
  std::sort(names.begin(), names.end());
  std::vector<BackupBackend> out;
  std::set<std::string> seen;
  for (const std::string& file : names) {
    std::string name = unicode_lower(file.substr(0, file.find('.')));
    if (!seen.insert(name).second) fail("Multiple backends with the same name are not supported.");
    std::string path = paths_.backend_conf_dir + "/" + file;
    try {
      std::ifstream in(path, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in && !in.eof()) throw OSError(errno, std::strerror(errno), path);
      BackendConfig config = parseBackendConfig(text, path);
      if (!config.config.is_map()) throw ValueError("config has to be a map");
      out.push_back({name, config.module, config.config.as_map(), dispatched.contains(name)});
    } catch (const std::exception& e) {
      log().warning("Failed to read backend config \"{}\": {}", file, e.what());
    }
  }
  backends_ = std::move(out);
}

const std::vector<BackupBackend>& ZorvBackupArchive::backends() {
  if (!backends_) read_backends();
  return *backends_;
}

std::vector<const BackupBackend*> ZorvBackupArchive::handled(const char* module, bool auto_) {
  std::vector<const BackupBackend*> out;
  for (const BackupBackend& backend : backends()) {
    if (unicode_lower(backend.module) != module) continue;
    if (auto_ && !backend.dispatch) continue;
    out.push_back(&backend);
  }
  return out;
}

void ZorvBackupArchive::add_one(const std::string& path, const std::string& member) {
  Utf8Locale locale;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw OSError(errno, std::strerror(errno), path);
  archive_entry* entry = archive_entry_new();
  archive_entry_update_pathname_utf8(entry, member.c_str());
  archive_entry_set_perm(entry, st.st_mode & 07777);
  archive_entry_set_mtime(entry, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  archive_entry_set_uid(entry, st.st_uid);
  archive_entry_set_gid(entry, st.st_gid);
  if (passwd* pw = ::getpwuid(st.st_uid)) archive_entry_update_uname_utf8(entry, pw->pw_name);
  if (group* gr = ::getgrgid(st.st_gid)) archive_entry_update_gname_utf8(entry, gr->gr_name);
  int fd = -1;
  if (S_ISLNK(st.st_mode)) {
    archive_entry_set_filetype(entry, AE_IFLNK);
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) {
      archive_entry_free(entry);
      throw OSError(errno, std::strerror(errno), path);
    }
    target.resize(static_cast<size_t>(n));
    archive_entry_update_symlink_utf8(entry, target.c_str());
  } else if (S_ISDIR(st.st_mode)) {
    archive_entry_set_filetype(entry, AE_IFDIR);
  } else {
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_size(entry, st.st_size);
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      archive_entry_free(entry);
      throw OSError(errno, std::strerror(errno), path);
    }
  }
  // A warning is the ustar part of a name outside the C locale's charset;
  // the pax header carries the name in UTF-8.
  int rc = archive_write_header(writer_->a, entry);
  archive_entry_free(entry);
  if (rc < ARCHIVE_WARN) {
    if (fd >= 0) ::close(fd);
    fail(fmt::format("Failed to add '{}': {}", path, archive_error(writer_->a)));
  }
  if (fd >= 0) {
    Sha1 sha1;
    char buffer[65536];
    int64_t left = st.st_size;
    while (left > 0) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        fail(fmt::format("Failed to read '{}' while adding it", path));
      }
      n = std::min<ssize_t>(n, left);
      sha1.update(buffer, static_cast<size_t>(n));
      if (archive_write_data(writer_->a, buffer, static_cast<size_t>(n)) < 0) {
        ::close(fd);
        fail(fmt::format("Failed to add '{}': {}", path, archive_error(writer_->a)));
      }
      left -= n;
    }
    ::close(fd);
    files_.emplace_back(member, sha1.hex());
  }
}

void ZorvBackupArchive::add(const std::string& path, const std::string& old_text,
                            const std::string& new_text) {
  if (!writer_) fail("Backup archive is not open for writing.");
  std::string member = std::string(CONTENT_DIR) + "/" + replace_all(path, old_text, new_text);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    log().info("'{}' does not exist. Skipping.", path);
    return;
  }
  add_one(path, member);
  // A link is stored as a link, never followed into.
  if (!S_ISDIR(st.st_mode)) return;
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(path))
    entries.push_back(entry.path().filename().string());
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) add(path + "/" + entry, old_text, new_text);
}

void ZorvBackupArchive::close() {
  if (!writer_) return;
  // Taken first: a failure below leaves the archive closed, not half open.
  auto writer = std::move(writer_);
  Utf8Locale locale;
  auto control = [&](const std::string& name, const std::string& text) {
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0600);
    archive_entry_set_size(entry, static_cast<la_int64_t>(text.size()));
    archive_entry_set_mtime(entry, std::time(nullptr), 0);
    int rc = archive_write_header(writer->a, entry);
    archive_entry_free(entry);
    if (rc != ARCHIVE_OK || archive_write_data(writer->a, text.data(), text.size()) < 0)
      fail("Failed to write control member: " + archive_error(writer->a));
  };
  std::string checksums, sysinfo;
  for (const auto& [member, digest] : files_) checksums += digest + " " + member + "\n";
  for (const auto& [key, value] : sysinfo_) sysinfo += key + ": " + value + "\n";
  control(std::string(CONTROL_DIR) + "/checksums", checksums);
  control(std::string(CONTROL_DIR) + "/sysinfo", sysinfo);
  if (archive_write_close(writer->a) != ARCHIVE_OK)
    fail("Failed to close backup archive: " + archive_error(writer->a));
  mode_ = "r";
}

void ZorvBackupArchive::require_reading() const {
  if (writer_) fail("Backup archive is not finalized.");
}

std::vector<ZorvBackupArchive::Member> ZorvBackupArchive::members() {
  require_reading();
  std::vector<Member> out;
  Reader reader(name_);
  while (archive_entry* entry = reader.next()) {
    Member m{entry_name(entry), archive_entry_filetype(entry), ""};
    if (const char* link = archive_entry_symlink_utf8(entry)) m.link = link;
    out.push_back(std::move(m));
  }
  return out;
}

bool ZorvBackupArchive::has_prefix(const std::string& prefix) {
  for (const Member& m : members())
    if (m.name.rfind(prefix, 0) == 0) return true;
  return false;
}

bool ZorvBackupArchive::verify() {
  require_reading();
  std::map<std::string, std::string> digests(files_.begin(), files_.end());
  Reader reader(name_);
  while (archive_entry* entry = reader.next()) {
    std::string name = entry_name(entry);
    if (archive_entry_filetype(entry) != AE_IFREG || name.rfind(CONTENT_DIR, 0) != 0) continue;
    Sha1 sha1;
    int64_t size = 0;
    reader.data([&](const char* p, size_t n) {
      sha1.update(p, n);
      size += static_cast<int64_t>(n);
    });
    std::string digest = sha1.hex();
    auto it = digests.find(name);
    if (it == digests.end() || it->second != digest) {
      log().trace("Read {} bytes from file {}, resulting in checksum {}", size, name, digest);
      fail(fmt::format("Backup Archive is not valid: File {} is corrupted", name));
    }
  }
  return true;
}

void ZorvBackupArchive::check_restorable(const std::string& prefix) {
  std::vector<std::string> links;
  for (const Member& m : members()) {
    if (!under(m.name, prefix)) continue;
    fs::path path(m.name);
    bool bad = path.is_absolute();
    for (const auto& part : path) bad = bad || part == "..";
    if (bad)
      fail(fmt::format("Refusing to restore member '{}': it leaves its destination", m.name));
    for (const std::string& link : links)
      if (m.name.rfind(link + "/", 0) == 0)
        fail(fmt::format("Refusing to restore member '{}': it lies behind the link '{}'", m.name,
                         link));
    if (m.type == AE_IFLNK) links.push_back(m.name);
  }
  verify();
}

namespace {

// Restores one file member into `place`, checked against `digest`.
void restore_file(Reader& reader, archive_entry* entry, const std::string& member,
                  const std::string* digest, const Place& place, const std::string& shown,
                  const std::string& tempdir) {
  // Through a private temporary file, checked before it takes the place.
  // Plain names, not a structured binding: the lambda below captures them.
  const std::pair<int, std::string> tmp = temp_file(tempdir, ".zorv-restore-");
  const int tmp_fd = tmp.first;
  const std::string& tmp_path = tmp.second;
  try {
    Sha1 sha1;
    reader.data([&](const char* p, size_t n) {
      sha1.update(p, n);
      write_all(tmp_fd, p, n, tmp_path);
    });
    if (!digest || *digest != sha1.hex())
      fail(fmt::format("Error restoring file {}: checksum missmatch.", member));
    remove_leaf_unless_directory(place);
    int out = ::openat(place.dirfd, place.leaf.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) throw OSError(errno, std::strerror(errno), shown);
    ::lseek(tmp_fd, 0, SEEK_SET);
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(tmp_fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(out);
        throw OSError(errno, std::strerror(errno), tmp_path);
      }
      if (n == 0) break;
      write_all(out, buffer, static_cast<size_t>(n), shown);
    }
    timespec times[2] = {{archive_entry_mtime(entry), 0}, {archive_entry_mtime(entry), 0}};
    ::futimens(out, times);
    ::close(out);
    apply_owner_and_mode(place.dirfd, place.leaf, entry, shown);
  } catch (...) {
    ::close(tmp_fd);
    ::unlink(tmp_path.c_str());
    throw;
  }
  ::close(tmp_fd);
  ::unlink(tmp_path.c_str());
}

}  // namespace

void ZorvBackupArchive::restore_tree(const std::string& prefix, const std::string& root) {
  std::map<std::string, std::string> digests(files_.begin(), files_.end());
  Reader reader(name_);
  while (archive_entry* entry = reader.next()) {
    std::string name = entry_name(entry);
    if (!under(name, prefix)) continue;
    std::string rel = name.size() > prefix.size() ? name.substr(prefix.size() + 1) : "";
    std::string shown = rel.empty() ? root : root + "/" + rel;
    unsigned int type = archive_entry_filetype(entry);
    if (rel.empty()) {
      if (type == AE_IFDIR) apply_owner_and_mode(AT_FDCWD, root, entry, root);
      continue;
    }
    Place place;
    open_place(root, rel, place);
    if (type == AE_IFLNK) {
      remove_leaf_unless_directory(place);
      const char* target = archive_entry_symlink_utf8(entry);
      if (!target) target = archive_entry_symlink(entry);
      if (!target || ::symlinkat(target, place.dirfd, place.leaf.c_str()) != 0)
        throw OSError(errno, std::strerror(errno), shown);
    } else if (type == AE_IFDIR) {
      struct stat st;
      if (::fstatat(place.dirfd, place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (::mkdirat(place.dirfd, place.leaf.c_str(), 0700) != 0)
          throw OSError(errno, std::strerror(errno), shown);
        apply_owner_and_mode(place.dirfd, place.leaf, entry, shown);
      } else if (!S_ISDIR(st.st_mode)) {
        fail(fmt::format("Refusing to restore '{}': a file is in the way", shown));
      }
    } else if (type == AE_IFREG) {
      auto it = digests.find(name);
      restore_file(reader, entry, name, it == digests.end() ? nullptr : &it->second, place, shown,
                   tempdir_);
    }
  }
}

void ZorvBackupArchive::extract_to(const std::string& member, const std::string& destination) {
  fs::path dest(destination);
  std::string parent = dest.parent_path().string();
  // The member's own name is replaced by the destination's: restore it as a
  // one-member tree into the destination's directory.
  std::map<std::string, std::string> digests(files_.begin(), files_.end());
  Reader reader(name_);
  while (archive_entry* entry = reader.next()) {
    if (entry_name(entry) != member) continue;
    if (archive_entry_filetype(entry) != AE_IFREG)
      fail(fmt::format("Error restoring file {}: no regular file", member));
    Place place;
    place.dirfd = ::open(parent.c_str(), O_DIRECTORY | O_CLOEXEC);
    if (place.dirfd < 0) throw OSError(errno, std::strerror(errno), parent);
    place.leaf = dest.filename().string();
    auto it = digests.find(member);
    restore_file(reader, entry, member, it == digests.end() ? nullptr : &it->second, place,
                 destination, tempdir_);
    return;
  }
  fail(fmt::format("Member {} not found in backup archive", member));
}

void ZorvBackupArchive::backupConfiguration() { add(paths_.conf_dir, paths_.conf_dir, "CONF"); }

bool ZorvBackupArchive::hasConfiguration() {
  return has_prefix(std::string(CONTENT_DIR) + "/CONF");
}

void ZorvBackupArchive::restoreConfiguration() {
  const std::string prefix = std::string(CONTENT_DIR) + "/CONF";
  if (!hasConfiguration()) return;
  // Nothing is removed before the whole archive has proved sound.
  check_restorable(prefix);
  std::error_code ignored;
  fs::remove_all(paths_.conf_dir, ignored);
  fs::create_directories(paths_.conf_dir);
  restore_tree(prefix, paths_.conf_dir);
}

void ZorvBackupArchive::backupFileBackend(bool auto_) {
  for (const BackupBackend* backend : handled("file", auto_)) {
    if (!backend->dispatch)
      log().warning("Backing up backend {} although it's currently not in use.", backend->name);
    const Value* base = backend->config.get("baseDir");
    if (!base || !base->is_string()) continue;
    std::string base_dir = base->as_string();
    add(base_dir, base_dir, "BACKENDS/FILE/" + backend->name);
    const Value* key_file = backend->config.get("hostKeyFile");
    if (key_file && key_file->is_string()) {
      std::string dir = fs::path(key_file->as_string()).parent_path().string();
      if (dir.find(base_dir) == std::string::npos)
        add(key_file->as_string(), dir, "BACKENDS/FILE_HOSTKEYS/" + backend->name);
    }
  }
}

bool ZorvBackupArchive::hasFileBackend(const std::optional<std::string>& name) {
  return has_prefix(std::string(CONTENT_DIR) + "/BACKENDS/FILE" + (name ? "/" + *name : ""));
}

void ZorvBackupArchive::restoreFileBackend(bool auto_) {
  if (!hasFileBackend()) throw ZorvBackupBackendNotFound("No File Backend found in backup archive");
  for (const BackupBackend* backend : handled("file", auto_)) {
    const Value* base = backend->config.get("baseDir");
    if (!base || !base->is_string()) continue;
    std::string prefix = std::string(CONTENT_DIR) + "/BACKENDS/FILE/" + backend->name;
    check_restorable(prefix);
    fs::create_directories(base->as_string());
    restore_tree(prefix, base->as_string());
    const Value* key_file = backend->config.get("hostKeyFile");
    std::string keys = std::string(CONTENT_DIR) + "/BACKENDS/FILE_HOSTKEYS/" + backend->name;
    for (const Member& m : members())
      if (under(m.name, keys) && m.name != keys) {
        if (m.type != AE_IFREG) fail(fmt::format("Host key member {} is no file", m.name));
        if (key_file && key_file->is_string()) extract_to(m.name, key_file->as_string());
      }
  }
}

void ZorvBackupArchive::backupDHCPBackend(bool auto_) {
  for (const BackupBackend* backend : handled("dhcpd", auto_)) {
    if (!backend->dispatch)
      log().warning("Backing up backend {} although it's currently not in use.", backend->name);
    const Value* file = backend->config.get("dhcpdConfigFile");
    if (!file || !file->is_string()) continue;
    add(file->as_string(), fs::path(file->as_string()).parent_path().string(),
        "BACKENDS/DHCP/" + backend->name);
  }
}

bool ZorvBackupArchive::hasDHCPBackend(const std::optional<std::string>& name) {
  return has_prefix(std::string(CONTENT_DIR) + "/BACKENDS/DHCP" + (name ? "/" + *name : ""));
}

void ZorvBackupArchive::restoreDHCPBackend(bool auto_) {
  if (!hasDHCPBackend())
    throw ZorvBackupBackendNotFound("No DHCPD Backend found in backup archive");
  for (const BackupBackend* backend : handled("dhcpd", auto_)) {
    const Value* file = backend->config.get("dhcpdConfigFile");
    if (!file || !file->is_string()) continue;
    std::string prefix = std::string(CONTENT_DIR) + "/BACKENDS/DHCP/" + backend->name;
    check_restorable(prefix);
    for (const Member& m : members())
      if (under(m.name, prefix) && m.name != prefix && m.type == AE_IFREG) {
        fs::remove(file->as_string());
        extract_to(m.name, file->as_string());
      }
  }
}

namespace {

std::string config_text(const Map& config, const char* key) {
  const Value* v = config.get(key);
  return v && v->is_string() ? v->as_string() : "";
}

std::vector<std::string> mysql_command(const std::string& tool, const std::string& defaults,
                                       const Map& config) {
  std::string address = config_text(config, "address");
  return {tool, "--defaults-file=" + defaults,
          address.rfind('/', 0) == 0 ? "--socket=" + address : "--host=" + address};
}

std::string locate(const std::string& tool) {
  system::Environment env = system::child_environment();
  auto path = env.find("PATH");
  auto found = system::find_program(tool, path == env.end() ? "/usr/bin:/bin" : path->second);
  if (!found) throw CommandNotFoundException(fmt::format("Command '{}' not found in PATH", tool));
  return *found;
}

}  // namespace

void ZorvBackupArchive::backupMySQLBackend(bool flushLogs, bool auto_) {
  for (const BackupBackend* backend : handled("mysql", auto_)) {
    if (!backend->dispatch)
      log().warning("Backing up backend {} although it's currently not in use.", backend->name);
    std::string tool = locate("mysqldump");
    std::string defaults =
        createMySQLDefaultsFile("mysqldump", config_text(backend->config, "username"),
                                config_text(backend->config, "password"), tempdir_);
    std::string dump_path;
    int dump_fd = -1;
    try {
      std::vector<std::string> argv = mysql_command(tool, defaults, backend->config);
      argv.push_back("--lock-tables");
      argv.push_back("--add-drop-table");
      if (flushLogs) {
        log().debug("Flushing mysql table logs.");
        argv.push_back("--flush-log");
      }
      argv.push_back(config_text(backend->config, "database"));
      log().trace("Prepared mysqldump command: '{}'", fmt::join(argv, " "));
      std::tie(dump_fd, dump_path) = temp_file(tempdir_, ".zorv-mysqldump-");
      std::vector<std::string> errors;
      std::string partial;
      bool aborted = false;
      system::SpawnOptions spawn;
      spawn.argv = argv;
      system::RunOptions run;
      struct Abort {};
      run.on_output = [&](system::Stream stream, std::string_view data) {
        if (stream == system::Stream::kStdout) {
          write_all(dump_fd, data.data(), data.size(), dump_path);
          return;
        }
        partial += data;
        for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
          std::string line = partial.substr(0, nl);
          partial.erase(0, nl + 1);
          if (line.empty()) continue;
          errors.push_back(line);
          if (errors.size() >= 10 && std::all_of(errors.end() - 10, errors.end(),
                                                 [&](const auto& e) { return e == line; })) {
            log().debug("Aborting: Only one message in stderr: '{}'", line);
            aborted = true;
            throw Abort{};
          }
        }
      };
      int exit_code = 0;
      try {
        exit_code = system::run(spawn, run).exit_code;
      } catch (const Abort&) {
      }
      if (!partial.empty()) errors.push_back(partial);
      if (exit_code != 0 || aborted)
        fail(fmt::format("MySQL dump failed for backend {}: {}", backend->name,
                         fmt::join(errors, "")));
      ::close(dump_fd);
      dump_fd = -1;
      add(dump_path, dump_path, "BACKENDS/MYSQL/" + backend->name + "/database.sql");
    } catch (...) {
      if (dump_fd >= 0) ::close(dump_fd);
      if (!dump_path.empty()) ::unlink(dump_path.c_str());
      ::unlink(defaults.c_str());
      throw;
    }
    ::unlink(dump_path.c_str());
    ::unlink(defaults.c_str());
  }
}

bool ZorvBackupArchive::hasMySQLBackend(const std::optional<std::string>& name) {
  return has_prefix(std::string(CONTENT_DIR) + "/BACKENDS/MYSQL" + (name ? "/" + *name : ""));
}

void ZorvBackupArchive::restoreMySQLBackend(bool auto_) {
  if (!hasMySQLBackend())
    throw ZorvBackupBackendNotFound("No MySQL Backend found in backup archive");
  verify();
  for (const BackupBackend* backend : handled("mysql", auto_)) {
    std::string member =
        std::string(CONTENT_DIR) + "/BACKENDS/MYSQL/" + backend->name + "/database.sql";
    if (!hasMySQLBackend(backend->name)) {
      // Without its dump a database is left alone.
      log().warning("No dump of MySQL backend {} in backup archive, skipping it", backend->name);
      continue;
    }
    auto [dump_fd, dump_path] = temp_file(tempdir_, ".zorv-mysqldump-");
    ::close(dump_fd);
    std::string defaults;
    try {
      extract_to(member, dump_path);
      std::string tool = locate("mysql");
      defaults = createMySQLDefaultsFile("mysql", config_text(backend->config, "username"),
                                         config_text(backend->config, "password"), tempdir_);
      std::vector<std::string> argv = mysql_command(tool, defaults, backend->config);
      log().trace("Running command: '{}'", fmt::join(argv, " "));
      std::string database = replace_all(config_text(backend->config, "database"), "`", "``");
      auto run_mysql = [&](std::vector<std::string> command, std::string input) {
        system::SpawnOptions spawn;
        spawn.argv = std::move(command);
        spawn.stdin_mode = system::StdinMode::kPipe;
        spawn.stdin_data = std::move(input);
        spawn.stderr_mode = system::OutputMode::kMerge;
        auto done = system::run(spawn);
        if (done.exit_code != 0) fail("Failed to restore MySQL Backend: " + done.out);
      };
      run_mysql(argv,
                fmt::format("DROP DATABASE IF EXISTS `{0}`; CREATE DATABASE `{0}`;", database));
      std::ifstream in(dump_path, std::ios::binary);
      std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      argv.push_back(config_text(backend->config, "database"));
      run_mysql(argv, std::move(dump));
    } catch (...) {
      ::unlink(dump_path.c_str());
      if (!defaults.empty()) ::unlink(defaults.c_str());
      throw;
    }
    ::unlink(dump_path.c_str());
    ::unlink(defaults.c_str());
  }
}

}  // namespace zorv::formats
