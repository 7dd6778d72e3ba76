#include "formats/archive.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "formats/archive_runner.h"
#include "formats/member_check.h"
#include "formats/server_config_files.h"
#include "foundation/common/versions.h"
#include "foundation/errors.h"
#include "foundation/legacy/find_files.h"
#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/threads/mutex.h"
#include "system/process/execute.h"

namespace zorv::formats {

namespace fs = std::filesystem;

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

// Puts "<what> '<file>': " in front of the current exception's text.
[[noreturn]] void fail_with(std::string_view what, const std::string& filename) {
  try {
    throw;
  } catch (const std::exception& e) {
    throw RuntimeError(fmt::format("{} '{}': {}", what, filename, e.what()));
  }
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

struct ToolCache {
  Mutex mutex;
  std::optional<bool> pigz ZORV_GUARDED_BY(mutex);
  std::optional<bool> zstd ZORV_GUARDED_BY(mutex);
  std::string config_file ZORV_GUARDED_BY(mutex);
};

ToolCache& tools() {
  static ToolCache* cache = new ToolCache();
  return *cache;
}

// The first line of `tool --version` (stdout and stderr together).
std::string version_line(const std::string& tool) {
  system::SpawnOptions spawn;
  spawn.argv = {system::which(tool), "--version"};
  spawn.stderr_mode = system::OutputMode::kMerge;
  system::Completed done = system::run(spawn);
  if (done.exit_code != 0) {
    throw RuntimeError(
        fmt::format("Command '{} --version' failed with code {}", tool, done.exit_code));
  }
  std::string_view out = done.out;
  return std::string(out.substr(0, out.find('\n')));
}

bool check_pigz(const std::string& config_file) {
  bool enabled = true;
  try {
    ZorvConfFile conf(config_file.empty() ? Value(ZORV_CONF_FILE) : Value(config_file));
    enabled = conf.isPigzEnabled();
  } catch (const OSError&) {
    // A missing or unreadable main configuration file allows pigz.
  }
  if (!enabled) return false;
  try {
    std::string line = version_line("pigz");
    std::string version = line.size() > 5 ? line.substr(5) : std::string();
    if (!common::compare_versions(version, ">=", "2.2.3")) {
      logger().debug("pigz version >= 2.2.3 needed, but {} found", version);
      return false;
    }
    logger().debug("Detected pigz version: {}", version);
    return true;
  } catch (const std::exception& e) {
    logger().debug("pigz not available: {}", e.what());
    return false;
  }
}

bool check_zstd() {
  try {
    logger().debug("Detected zstd version: {}", version_line("zstd"));
    return true;
  } catch (const std::exception& e) {
    logger().debug("zstd not available: {}", e.what());
    return false;
  }
}

// Refuses the whole archive early when one member would leave the target
// (see MemberCheck); the listing gives the members in archive order. The
// check of the stream the tool reads guards every extraction on its own.
void check_members(const std::vector<ArchiveMember>& members, const std::string& target) {
  internal::MemberCheck check(internal::MemberCheck::Format::kTar, target);
  for (const auto& m : members) check.check(m.name, m.link);
}

// The selected members: all without patterns, else those in which one
// pattern ("*" = any text) is found.
std::vector<bool> select_members(const std::vector<ArchiveMember>& members,
                                 const std::optional<std::vector<std::string>>& patterns) {
  std::vector<bool> selected(members.size(), !patterns);
  if (!patterns) return selected;
  std::vector<std::unique_ptr<legacy::Pattern>> compiled;
  for (const auto& p : *patterns) {
    std::string expression;
    for (char c : p) {
      if (c == '*')
        expression += ".*";
      else
        expression += c;
    }
    try {
      compiled.push_back(std::make_unique<legacy::Pattern>(expression));
    } catch (const std::exception& e) {
      throw ValueError(fmt::format("Bad pattern '{}': {}", p, e.what()));
    }
  }
  for (size_t i = 0; i < members.size(); ++i) {
    for (const auto& c : compiled) {
      if (c->search(members[i].name)) {
        selected[i] = true;
        break;
      }
    }
  }
  return selected;
}

// One line of `cpio --list --verbose`: "mode links owner group size month
// day time name[ -> target]"; devices give "major, minor" as the size.
ArchiveMember parse_cpio_verbose(std::string_view line) {
  ArchiveMember m;
  size_t pos = 0;
  auto token = [&]() {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t start = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    return line.substr(start, pos - start);
  };
  std::string_view mode = token();
  int skip = 3 + 1 + 3;  // links owner group, size, month day time
  if (!mode.empty() && (mode[0] == 'c' || mode[0] == 'b')) ++skip;
  for (int i = 0; i < skip; ++i) token();
  if (pos < line.size()) ++pos;  // the one blank before the name
  std::string_view name = line.substr(pos);
  m.link = !mode.empty() && mode[0] == 'l';
  if (m.link) {
    size_t arrow = name.find(" -> ");
    if (arrow != std::string_view::npos) name = name.substr(0, arrow);
  }
  m.name = std::string(name);
  return m;
}

// One line of `tar --list --verbose`: "mode owner/group size date time
// name[ -> target| link to target]", the name still escaped.
ArchiveMember parse_tar_verbose(std::string_view line) {
  ArchiveMember m;
  size_t pos = 0;
  std::string_view mode;
  for (int i = 0; i < 5; ++i) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t start = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    if (i == 0) mode = line.substr(start, pos - start);
  }
  if (pos < line.size()) ++pos;
  std::string_view name = line.substr(pos);
  char type = mode.empty() ? '-' : mode[0];
  m.link = type == 'l';
  // Names are escaped, so the separators cannot stand inside them.
  if (type == 'l') name = name.substr(0, name.find(" -> "));
  if (type == 'h') name = name.substr(0, name.find(" link to "));
  m.name = std::string(name);
  return m;
}

std::vector<std::string> non_empty_lines(std::string_view out) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string_view::npos) end = out.size();
    if (end > start) lines.emplace_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Exclusion lists longer than this go through a file, so that no member
// list can exceed what one command line holds.
constexpr size_t kMaxInlineExclusions = 64 * 1024;

}  // namespace

// ---- file type and tools ----

std::string getFileType(const std::string& filename) {
  unsigned char head[262] = {};
  int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) OSError::raise(errno, filename);
  size_t got = 0;
  while (got < sizeof head) {
    ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got >= 4 && head[1] == 0xB5 && head[2] == 0x2F && head[3] == 0xFD) return ".zst";
  if (got >= 2 && head[0] == 0x1F && head[1] == 0x8B) return ".gz";
  if (got >= 3 && std::memcmp(head, "BZh", 3) == 0) return ".bzip2";
  if (got >= 5 && std::memcmp(head, "07070", 5) == 0) return ".cpio";
  if (got >= 262 && std::memcmp(head + 257, "ustar", 5) == 0) return ".tar";
  throw NotImplementedError("getFileType only accepts .gz, .bzip2, .zst, .cpio and .tar files.");
}

bool pigz_usable() {
  ToolCache& c = tools();
  std::string config;
  {
    MutexLock lock(c.mutex);
    if (c.pigz) return *c.pigz;
    config = c.config_file;
  }
  bool usable = check_pigz(config);  // errors of the configuration file propagate uncached
  MutexLock lock(c.mutex);
  c.pigz = usable;
  return usable;
}

bool zstd_available() {
  ToolCache& c = tools();
  {
    MutexLock lock(c.mutex);
    if (c.zstd) return *c.zstd;
  }
  bool available = check_zstd();
  MutexLock lock(c.mutex);
  c.zstd = available;
  return available;
}

void reset_archive_tool_cache() {
  ToolCache& c = tools();
  MutexLock lock(c.mutex);
  c.pigz.reset();
  c.zstd.reset();
}

void set_pigz_config_file(const std::string& path) {
  ToolCache& c = tools();
  MutexLock lock(c.mutex);
  c.config_file = path;
  c.pigz.reset();
}

std::string unescape_tar_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    char e = text[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'f':
        out += '\f';
        break;
      case 'v':
        out += '\v';
        break;
      case 'b':
        out += '\b';
        break;
      case 'a':
        out += '\a';
        break;
      case '?':
        out += '\x7f';
        break;
      default:
        if (e >= '0' && e <= '7') {
          int value = e - '0';
          for (int k = 0; k < 2 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7';
               ++k)
            value = value * 8 + (text[++i] - '0');
          out += static_cast<char>(value);
        } else {
          out += e;
        }
    }
  }
  return out;
}

// ---- BaseArchive ----

BaseArchive::BaseArchive(const std::string& filename, const std::optional<std::string>& compression,
                         ProgressPtr progress)
    : filename_(filename), progress_(std::move(progress)) {
  if (compression && !compression->empty()) {
    std::string c = ascii_lower(*compression);
    if (c != "gzip" && c != "bzip2" && c != "zstd")
      throw ValueError(fmt::format("Compression '{}' not supported", *compression));
    compression_ = c;
  } else if (exists(filename_)) {
    std::string type = getFileType(filename_);
    if (type == ".gz") compression_ = "gzip";
    if (type == ".bzip2") compression_ = "bzip2";
    if (type == ".zst") compression_ = "zstd";
  }
}

void BaseArchive::check_zstd() const {
  if (compression_ == "zstd" && !zstd_available()) throw RuntimeError("Zstd not available");
}

std::vector<std::string> BaseArchive::decompressor() const {
  if (compression_ == "gzip") {
    if (pigz_usable()) return {"pigz", "--stdout", "--decompress", filename_};
    return {"zcat", filename_};
  }
  if (compression_ == "bzip2") return {"bzcat", filename_};
  if (compression_ == "zstd") return {"zstdcat", filename_};
  return {"cat", filename_};
}

std::optional<std::string> BaseArchive::tar_compress_option() const {
  if (compression_ == "gzip") {
    return pigz_usable() ? "--use-compress-program=pigz" : "--gunzip";
  }
  if (compression_ == "bzip2") return "--bzip2";
  if (compression_ == "zstd") return "--use-compress-program=zstd";
  return std::nullopt;
}

std::vector<std::string> BaseArchive::content() {
  try {
    std::vector<std::string> names;
    for (auto& m : list_members(false)) names.push_back(std::move(m.name));
    return names;
  } catch (...) {
    fail_with("Failed to get archive content", filename_);
  }
}

void BaseArchive::extract(const std::string& targetPath,
                          const std::optional<std::vector<std::string>>& patterns) {
  try {
    std::string target = fs::absolute(targetPath).lexically_normal().string();
    if (target.size() > 1 && target.back() == '/') target.pop_back();
    if (!fs::is_directory(target)) {
      if (::mkdir(target.c_str(), 0777) != 0) {
        int err = errno;
        throw OSError(err, fmt::format("Failed to create target dir '{}': {}", targetPath,
                                       OSError(err, std::strerror(err), target).what()));
      }
    }
    // The listing is needed for a selection and for the progress end; the
    // safety check itself runs on the stream the tool reads.
    std::vector<ArchiveMember> members;
    std::vector<bool> selected;
    if (patterns || progress_) {
      try {
        members = list_members(true);
      } catch (...) {
        fail_with("Failed to get archive content", filename_);
      }
      selected = select_members(members, patterns);
      check_members(members, target);
    } else if (!exists(filename_)) {
      throw RuntimeError(
          fmt::format("Failed to get archive content '{}': Archive file not found: '{}'", filename_,
                      filename_));
    }
    extract_members(target, members, selected, patterns);
  } catch (const std::exception& e) {
    logger().error("Failed to extract archive '{}': {}", filename_, e.what());
    fail_with("Failed to extract archive", filename_);
  }
}

void BaseArchive::create(const std::vector<std::string>& fileList, const std::string& baseDir,
                         bool dereference) {
  try {
    std::string base = fs::absolute(baseDir).lexically_normal().string();
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    if (!fs::is_directory(base)) throw OSError(fmt::format("Base dir '{}' not found", baseDir));
    if (compression_ == "zstd" && std::string_view(format()) == "tar") check_zstd();
    std::vector<std::vector<std::string>> stages = create_pipeline(dereference);

    int out = ::open(filename_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) OSError::raise(errno, filename_);
    internal::FdCloser out_closer(out);

    std::string names;
    int64_t count = 0;
    for (const auto& given : fileList) {
      if (given.empty()) continue;
      std::string path = given.front() == '/' ? given : base + "/" + given;
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) throw OSError(fmt::format("File '{}' not found", given));
      std::string_view name = given;
      if (name.starts_with(base) &&
          (name.size() == base.size() || name[base.size()] == '/' || base == "/")) {
        name.remove_prefix(base.size());
        while (!name.empty() && name.front() == '/') name.remove_prefix(1);
      }
      logger().info("Adding file '{}'", name);
      names.append(name);
      names += '\0';  // NUL-separated: a name holding a line feed stays one name
      ++count;
    }
    internal::ToolRun run;
    run.stages = std::move(stages);
    run.working_directory = base;
    run.input = std::move(names);
    run.output_fd = out;
    run.progress = progress_;
    run.progress_end = count;
    run.keep_all_errors = true;
    internal::run_tools(run);
  } catch (...) {
    fail_with("Failed to create archive", filename_);
  }
}

// ---- tar ----

std::vector<ArchiveMember> TarArchive::list_members(bool verbose) {
  if (!exists(filename_)) throw OSError(fmt::format("Archive file not found: '{}'", filename_));
  check_zstd();
  std::vector<std::string> argv = {"tar"};
  if (auto option = tar_compress_option()) argv.push_back(*option);
  argv.push_back("--list");
  if (verbose) argv.push_back("--verbose");
  argv.push_back("--file");
  argv.push_back(filename_);
  std::string out = internal::run_listing({argv});
  std::vector<ArchiveMember> members;
  for (auto& line : non_empty_lines(out)) {
    if (!verbose) {
      members.push_back({unescape_tar_name(line), false});
      continue;
    }
    ArchiveMember m = parse_tar_verbose(line);
    m.name = unescape_tar_name(m.name);
    members.push_back(std::move(m));
  }
  return members;
}

void TarArchive::extract_members(const std::string& target,
                                 const std::vector<ArchiveMember>& members,
                                 const std::vector<bool>& selected,
                                 const std::optional<std::vector<std::string>>& patterns) {
  check_zstd();
  // The archive comes decompressed on stdin, through the member check.
  std::vector<std::string> argv = {"tar"};
  // Exclusions match whole names, literally. A long list goes through a
  // file (one name a line: tar reads exclusion files by lines only), so no
  // member list can outgrow a command line; a name holding a line feed
  // stays an argument.
  std::vector<std::string> inline_names, file_names;
  size_t count = 0, total = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (selected[i]) {
      ++count;
      continue;
    }
    total += members[i].name.size() + 11;
    if (members[i].name.find('\n') != std::string::npos)
      inline_names.push_back(members[i].name);
    else
      file_names.push_back(members[i].name);
  }
  std::optional<internal::PrivateFile> exclude_file;
  if (!inline_names.empty() || !file_names.empty()) {
    argv.push_back("--anchored");
    argv.push_back("--no-wildcards");
    if (total <= kMaxInlineExclusions) {
      inline_names.insert(inline_names.end(), file_names.begin(), file_names.end());
      file_names.clear();
    }
    for (const auto& name : inline_names) argv.push_back("--exclude=" + name);
    if (!file_names.empty()) {
      std::string lines;
      for (const auto& name : file_names) lines += name + "\n";
      exclude_file.emplace(lines);
      argv.push_back("--exclude-from=" + exclude_file->path());
    }
  }
  for (const char* a : {"--directory"}) argv.push_back(a);
  argv.push_back(target);
  for (const char* a : {"--extract", "--verbose", "--file", "-"}) argv.push_back(a);
  internal::ToolRun run;
  run.stages = {decompressor(), argv};
  run.progress = progress_;
  run.progress_end = static_cast<int64_t>(count);
  internal::MemberCheck check(internal::MemberCheck::Format::kTar, target);
  internal::run_checked(run, check);
}

std::vector<std::vector<std::string>> TarArchive::create_pipeline(bool dereference) {
  std::vector<std::string> tar = {"tar", "--no-recursion", "--verbose",    "--create", "--file",
                                  "-",   "--null",         "--files-from", "-"};
  if (dereference) tar.push_back("--dereference");
  std::vector<std::vector<std::string>> stages = {tar};
  if (compression_ == "gzip")
    stages.push_back({pigz_usable() ? "pigz" : "gzip", "--rsyncable"});
  else if (compression_ == "bzip2")
    stages.push_back({"bzip2"});
  else if (compression_ == "zstd")
    stages.push_back({"zstd", "--rsyncable"});
  return stages;
}

// ---- cpio ----

std::vector<ArchiveMember> CpioArchive::list_members(bool verbose) {
  if (!exists(filename_)) throw OSError(fmt::format("Archive file not found: '{}'", filename_));
  check_zstd();
  std::vector<std::string> cpio = {"cpio", "--quiet", "--extract", "--list"};
  if (verbose) cpio.push_back("--verbose");
  std::string out = internal::run_listing({decompressor(), cpio});
  std::vector<ArchiveMember> members;
  for (auto& line : non_empty_lines(out)) {
    if (verbose)
      members.push_back(parse_cpio_verbose(line));
    else
      members.push_back({std::move(line), false});
  }
  return members;
}

void CpioArchive::extract_members(const std::string& target,
                                  const std::vector<ArchiveMember>& members,
                                  const std::vector<bool>& selected,
                                  const std::optional<std::vector<std::string>>& patterns) {
  check_zstd();
  std::vector<std::string> cpio = {"cpio",
                                   "--quiet",
                                   "--extract",
                                   "--make-directories",
                                   "--unconditional",
                                   "--preserve-modification-time",
                                   "--verbose",
                                   "--no-preserve-owner",
                                   "--no-absolute-filenames"};
  if (patterns) cpio.insert(cpio.end(), patterns->begin(), patterns->end());
  internal::ToolRun run;
  run.stages = {decompressor(), cpio};
  run.working_directory = target;
  run.progress = progress_;
  run.progress_end = std::count(selected.begin(), selected.end(), true);
  internal::MemberCheck check(internal::MemberCheck::Format::kCpio, target);
  internal::run_checked(run, check);
}

std::vector<std::vector<std::string>> CpioArchive::create_pipeline(bool dereference) {
  std::vector<std::string> cpio = {"cpio",   "--create", "--quiet", "--verbose",
                                   "--null", "--format", "crc"};
  if (dereference) cpio.push_back("--dereference");
  std::vector<std::vector<std::string>> stages = {cpio};
  if (compression_ == "gzip")
    stages.push_back({pigz_usable() ? "pigz" : "gzip", "--rsyncable"});
  else if (compression_ == "bzip2")
    stages.push_back({"bzip2"});
  else if (compression_ == "zstd")
    stages.push_back({"zstd"});
  return stages;
}

// ---- factory ----

std::shared_ptr<BaseArchive> Archive(const std::string& filename,
                                     const std::optional<std::string>& format,
                                     const std::optional<std::string>& compression,
                                     BaseArchive::ProgressPtr progress) {
  std::string kind;
  if (format && !format->empty()) {
    kind = ascii_lower(*format);
    if (kind != "tar" && kind != "cpio")
      throw ValueError(fmt::format("Unsupported format '{}'", *format));
  } else if (exists(filename)) {
    std::string type = getFileType(filename);
    if (type == ".tar") {
      kind = "tar";
    } else if (type == ".cpio") {
      kind = "cpio";
    } else {
      std::string name = ascii_lower(filename);
      for (const char* end : {"tar", "tar.gz", "tar.zst", "tar.bz2"})
        if (ends_with(name, end)) kind = "tar";
      for (const char* end : {"cpio", "cpio.gz", "cpio.bz2"})
        if (ends_with(name, end)) kind = "cpio";
    }
  }
  if (kind.empty())
    throw RuntimeError(fmt::format("Failed to guess archive type of '{}'", filename));
  if (kind == "tar")
    return std::make_shared<TarArchive>(filename, compression, std::move(progress));
  return std::make_shared<CpioArchive>(filename, compression, std::move(progress));
}

}  // namespace zorv::formats
