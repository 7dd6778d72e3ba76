#include "windows/efi/efi_variables.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <map>
#include <memory>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/system_paths.h"
#include "foundation/text/utf8.h"
#include "foundation/value.h"
#include "windows/internal/binary.h"

namespace zorv::windows {

namespace {

using internal::read_u16;
using internal::read_u32;

logging::Logger& logger() { return logging::get_logger("zorvsystem.efi"); }

enum Kind { kLoadOption, kBootOrder, kBootCurrent, kBootNext };

struct NameMatch {
  std::string guid;
  int bootnum = 0;
};

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// A GUID text "8-4-4-4-12" at the start of `s` (anything may follow).
bool guid_at(std::string_view s) {
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  size_t i = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (i >= s.size() || s[i] != '-') return false;
      ++i;
    }
    for (int k = 0; k < kGroups[g]; ++k, ++i)
      if (i >= s.size() || !is_hex(s[i])) return false;
  }
  return true;
}

// Matches a variable file name against the pattern of `kind`; the prefix
// and the digits may be in any case.
std::optional<NameMatch> match_name(std::string_view name, Kind kind) {
  static constexpr std::string_view kPrefixes[] = {"Boot", "BootOrder-", "BootCurrent-",
                                                   "BootNext-"};
  std::string_view prefix = kPrefixes[kind];
  if (!starts_with_nocase(name, prefix)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  NameMatch m;
  if (kind == kLoadOption) {
    if (rest.size() < 5 || !std::all_of(rest.begin(), rest.begin() + 4, is_hex) || rest[4] != '-')
      return std::nullopt;
    m.bootnum = std::stoi(std::string(rest.substr(0, 4)), nullptr, 16);
    rest = rest.substr(5);
  }
  if (!guid_at(rest)) return std::nullopt;
  m.guid = std::string(rest.substr(0, 36));
  return m;
}

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) OSError::raise(errno ? errno : EIO, path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One open, one write() of the whole variable, as efivarfs accepts it.
void write_variable(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) OSError::raise(errno, path);
  ssize_t n = ::write(fd, content.data(), content.size());
  int write_errno = errno;
  if (::close(fd) != 0 && n >= 0) OSError::raise(errno, path);
  if (n < 0) OSError::raise(write_errno, path);
  if (static_cast<size_t>(n) != content.size()) OSError::raise(EIO, path);
}

void require_directory(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0)
    throw RuntimeError("EFI variables filesystem not found at " + dir);
}

struct DirEntry {
  std::string name;
  bool regular;
};

// The directory's entries in its own listing order.
std::vector<DirEntry> list_directory(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) OSError::raise(errno, dir);
  std::vector<DirEntry> out;
  while (dirent* e = ::readdir(d.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      regular = ::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    out.push_back({std::move(name), regular});
  }
  return out;
}

std::string utf16_text(std::string_view data, size_t from, size_t* end) {
  size_t nul = internal::find_utf16_nul(data, from);
  size_t stop = nul == std::string_view::npos ? data.size() - (data.size() - from) % 2 : nul;
  if (end) *end = nul == std::string_view::npos ? data.size() : nul + 2;
  return utf16le_to_utf8(data.substr(from, stop - from));
}

// Walks a file path list node by node, each by its own length field. A
// hard-drive media node takes the path of a file-path node right behind it.
std::vector<EFIFilePath> parse_file_path_list(std::string_view list, const std::string& path) {
  std::vector<EFIFilePath> out;
  size_t pos = 0;
  auto bad = [&](size_t at) {
    throw ValueError(fmt::format("Invalid device path node at offset {} in {}", at, path));
  };
  while (pos < list.size()) {
    if (list.size() - pos < 4) bad(pos);
    EFIFilePath node;
    node.type = static_cast<uint8_t>(list[pos]);
    node.sub_type = static_cast<uint8_t>(list[pos + 1]);
    size_t length = read_u16(list, pos + 2);
    if (length < 4 || length > list.size() - pos) bad(pos);
    std::string_view body = list.substr(pos + 4, length - 4);
    size_t next = pos + length;
    // The first two 16-bit words of the node's data, as far as it has them.
    if (body.size() >= 2) node.device_type = read_u16(body, 0);
    if (body.size() >= 4) node.status_flag = read_u16(body, 2);
    if (node.type == 4 && node.sub_type == 1 && body.size() >= 36) {
      node.part_id = internal::guid_from_windows_bytes(body.substr(20, 16));
      if (list.size() - next >= 4 && list[next] == 4 && list[next + 1] == 4) {
        size_t file_length = read_u16(list, next + 2);
        if (file_length < 4 || file_length > list.size() - next) bad(next);
        node.loader = utf16_text(list.substr(next + 4, file_length - 4), 0, nullptr);
        next += file_length;
      }
    }
    out.push_back(std::move(node));
    pos = next;
  }
  return out;
}

}  // namespace

std::string efivars_directory() { return system_path(SystemPath::kEfiVars); }

EFIBootEntry EFIBootEntry::from_file(const std::string& path) {
  auto match = match_name(base_name(path), kLoadOption);
  if (!match) throw ValueError("Invalid filename: " + path);
  EFIBootEntry entry = from_bytes(read_file(path), path);
  entry.bootnum = match->bootnum;
  entry.guid = match->guid;
  return entry;
}

EFIBootEntry EFIBootEntry::from_bytes(std::string_view data, const std::string& path) {
  EFIBootEntry entry;
  if (data.size() < 10) throw ValueError("Load option too short: " + path);
  entry.attributes = read_u32(data, 4);
  size_t list_length = read_u16(data, 8);
  size_t nul = internal::find_utf16_nul(data, 10);
  if (nul == std::string::npos) throw ValueError("Load option without description end: " + path);
  entry.label = utf16le_to_utf8(data.substr(10, nul - 10));
  size_t list_start = nul + 2;
  if (list_length > data.size() - list_start)
    throw ValueError("Load option file path list beyond its end: " + path);
  entry.file_path_list = parse_file_path_list(data.substr(list_start, list_length), path);
  entry.optional_data = std::string(data.substr(list_start + list_length));
  return entry;
}

std::string EFIBootEntry::repr() const {
  return fmt::format("<EFIBootEntry bootnum={} label='{}'>", bootnum, label);
}

void cleanup_efi_nvram() {
  std::string dir = efivars_directory();
  require_directory(dir);
  for (const auto& e : list_directory(dir)) {
    if (e.name.rfind("dump-", 0) != 0) continue;
    std::string path = dir + "/" + e.name;
    logger().info("Removing EFI variable: {}", path);
    if (::unlink(path.c_str()) != 0) OSError::raise(errno, path);
  }
}

EFIBootManager::EFIBootManager() {
  std::string dir = efivars_directory();
  require_directory(dir);
  auto entries = list_directory(dir);
  for (Kind kind : {kBootCurrent, kBootOrder}) {
    for (const auto& e : entries) {
      if (!e.regular) continue;
      if (auto m = match_name(e.name, kind)) {
        guid_ = m->guid;
        return;
      }
    }
  }
  throw RuntimeError("Failed to get BootCurrent and BootOrder var");
}

std::optional<std::string> EFIBootManager::first_file(int kind) const {
  std::string dir = efivars_directory();
  require_directory(dir);
  for (const auto& e : list_directory(dir)) {
    if (!e.regular) continue;
    auto m = match_name(e.name, static_cast<Kind>(kind));
    if (m && m->guid == guid_) return dir + "/" + e.name;
  }
  return std::nullopt;
}

std::vector<EFIBootEntry> EFIBootManager::get_boot_entries() const {
  std::string dir = efivars_directory();
  require_directory(dir);
  std::vector<EFIBootEntry> out;
  for (const auto& e : list_directory(dir)) {
    if (!e.regular) continue;
    auto m = match_name(e.name, kLoadOption);
    if (m && m->guid == guid_) out.push_back(EFIBootEntry::from_file(dir + "/" + e.name));
  }
  std::stable_sort(out.begin(), out.end(), [](const EFIBootEntry& a, const EFIBootEntry& b) {
    return a.bootnum < b.bootnum;
  });
  return out;
}

std::vector<int> EFIBootManager::get_boot_order() const {
  std::vector<int> order;
  auto path = first_file(kBootOrder);
  if (!path) return order;
  std::string data = read_file(*path);
  for (size_t i = 4; i + 2 <= data.size(); i += 2) order.push_back(read_u16(data, i));
  return order;
}

void EFIBootManager::set_boot_order(const std::vector<BootOrderItem>& boot_order) const {
  auto path = first_file(kBootOrder);
  if (!path) return;
  std::string data = read_file(*path);
  if (data.size() < 4) throw ValueError("Boot order variable too short: " + *path);
  std::string content = data.substr(0, 4);
  std::optional<std::map<std::string, int>> labels;
  for (const auto& item : boot_order) {
    int64_t number;
    if (const auto* label = std::get_if<std::string>(&item)) {
      if (!labels) {
        labels.emplace();
        for (const auto& entry : get_boot_entries()) (*labels)[entry.label] = entry.bootnum;
      }
      auto it = labels->find(*label);
      if (it == labels->end()) throw KeyError(Value(*label).repr());
      number = it->second;
    } else {
      number = std::get<int64_t>(item);
    }
    if (number < 0 || number > 0xFFFF)
      throw ValueError(fmt::format("Invalid boot entry number {}", number));
    content += internal::le_bytes(static_cast<uint64_t>(number), 2);
  }
  write_variable(*path, content);
}

int EFIBootManager::get_boot_current() const {
  auto path = first_file(kBootCurrent);
  if (!path) throw RuntimeError("Failed to get BootCurrent var");
  std::string data = read_file(*path);
  if (data.size() < 6) throw ValueError("Variable too short: " + *path);
  return read_u16(data, 4);
}

std::optional<int> EFIBootManager::get_boot_next() const {
  auto path = first_file(kBootNext);
  if (!path) return std::nullopt;
  std::string data = read_file(*path);
  if (data.size() < 6) throw ValueError("Variable too short: " + *path);
  return read_u16(data, 4);
}

void EFIBootManager::set_boot_next(std::optional<int64_t> bootnum) const {
  if (!bootnum) {
    unset_boot_next();
    return;
  }
  if (*bootnum < 0 || *bootnum > 0xFFFF)
    throw ValueError(fmt::format("Invalid boot entry number {}", *bootnum));
  std::string dir = efivars_directory();
  require_directory(dir);
  write_variable(dir + "/BootNext-" + *guid_,
                 internal::le_bytes(7, 4) + internal::le_bytes(static_cast<uint64_t>(*bootnum), 2));
}

void EFIBootManager::unset_boot_next() const {
  auto path = first_file(kBootNext);
  if (path && ::unlink(path->c_str()) != 0) OSError::raise(errno, *path);
}

}  // namespace zorv::windows
