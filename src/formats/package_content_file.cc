#include "formats/package_content_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cstring>
#include <deque>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/legacy/general.h"
#include "foundation/logging/logger.h"

namespace zorv::formats {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

// Python's str.split() white space within ASCII (the file is UTF-8).
constexpr std::array<bool, 256> kSpace = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '\v', '\f', '\x1c', '\x1d', '\x1e', '\x1f'})
    table[c] = true;
  return table;
}();

inline bool is_space(char c) { return kSpace[static_cast<unsigned char>(c)]; }

std::string_view strip(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// "\'" -> "'" (the only escape of the format).
std::string unescape_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\'') continue;
    out += text[i];
  }
  return out;
}

// The index's hash of a path: eight bytes at a time, then a final mix so
// that both the low bits (the slot) and the high ones (the tag) vary.
uint64_t path_hash(std::string_view path) {
  const char* data = path.data();
  const size_t n = path.size();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  uint64_t word = 0;
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&word, data + i, 8);
      h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    std::memcpy(&word, data + n - 8, 8);  // the last eight, overlapping
  } else {
    for (size_t i = 0; i < n; ++i) word |= uint64_t{static_cast<unsigned char>(data[i])} << (8 * i);
  }
  h = (h ^ word) * 0x94D049BB133111EBull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

[[noreturn]] void bad_line(std::string_view line) {
  throw ValueError(
      fmt::format("Bad line in package content file: {}", Value(std::string(line)).repr()));
}

}  // namespace

struct PackageContent::Storage {
  std::shared_ptr<const void> text;  // keeps the views alive
  std::deque<std::string> owned;     // paths and targets that held escapes
  std::vector<PackageContentEntry> entries;
  // Open addressing: entry number + 1 in the low half, the path's hash in
  // the high half (so that a probe rarely touches the entries); 0 is empty.
  std::vector<uint64_t> index;
  size_t mask = 0;

  std::string_view keep(std::string s) {
    owned.push_back(std::move(s));
    return owned.back();
  }

  // The slot of `path` (whose hash is `hash`): where it is, or the empty
  // slot where it belongs.
  uint64_t& slot(std::string_view path, size_t hash) {
    uint64_t tag = hash >> 32;
    size_t at = hash & mask;
    while (index[at] != 0) {
      if ((index[at] >> 32) == tag && entries[(index[at] & 0xFFFFFFFFu) - 1].path == path) break;
      at = (at + 1) & mask;
    }
    return index[at];
  }

  void parse_line(std::string_view raw, PackageContentEntry& entry) {
    std::string_view line = strip(raw);
    size_t gap = 0;
    while (gap < line.size() && !is_space(line[gap])) ++gap;
    if (line.empty() || gap >= line.size()) bad_line(raw);
    entry.type = line.substr(0, gap);
    size_t start = gap;
    while (start < line.size() && is_space(line[start])) ++start;
    std::string_view rest = line.substr(start);
    // The path: a leading quote is skipped, a quote after a backslash
    // belongs to the path (the backslash becomes that quote), any other
    // quote ends it.
    size_t from = !rest.empty() && rest[0] == '\'' ? 1 : 0;
    size_t end = rest.find('\'', from);
    bool escaped = false;
    while (end != std::string_view::npos && end > 0 && rest[end - 1] == '\\') {
      escaped = true;
      end = rest.find('\'', end + 1);
    }
    if (end == std::string_view::npos) end = rest.size();
    std::string_view path = rest.substr(from, end - from);
    entry.path = escaped ? keep(unescape_quotes(path)) : path;
    // The closing quote and the blank after it.
    std::string_view remainder = end + 2 <= rest.size() ? rest.substr(end + 2) : std::string_view();
    std::string_view size_text, additional;
    size_t blank = remainder.find(' ');
    if (blank != std::string_view::npos) {
      size_text = remainder.substr(0, blank);
      size_t after = blank;
      while (after < remainder.size() && is_space(remainder[after])) ++after;
      additional = remainder.substr(after);
    } else {
      additional = remainder;
    }
    entry.size = 0;
    if (!size_text.empty()) {
      auto [stop, ec] =
          std::from_chars(size_text.data(), size_text.data() + size_text.size(), entry.size);
      if (ec != std::errc() || stop != size_text.data() + size_text.size()) {
        throw ValueError(fmt::format("invalid literal for int() with base 10: {}",
                                     Value(std::string(size_text)).repr()));
      }
    }
    entry.md5sum = entry.type == "f" ? additional : std::string_view();
    entry.target = {};
    if (entry.type == "l") {
      std::string_view target =
          additional.size() >= 2 ? additional.substr(1, additional.size() - 2) : std::string_view();
      entry.target =
          target.find("\\'") == std::string_view::npos ? target : keep(unescape_quotes(target));
    }
  }
};

PackageContent::PackageContent() : storage_(std::make_unique<Storage>()) {}
PackageContent::~PackageContent() = default;
PackageContent::PackageContent(PackageContent&&) noexcept = default;
PackageContent& PackageContent::operator=(PackageContent&&) noexcept = default;

size_t PackageContent::size() const { return storage_ ? storage_->entries.size() : 0; }

const PackageContentEntry& PackageContent::operator[](size_t i) const {
  return storage_->entries[i];
}

std::vector<PackageContentEntry>::const_iterator PackageContent::begin() const {
  return storage_->entries.cbegin();
}

std::vector<PackageContentEntry>::const_iterator PackageContent::end() const {
  return storage_->entries.cend();
}

const PackageContentEntry* PackageContent::find(std::string_view path) const {
  if (!storage_ || storage_->index.empty()) return nullptr;
  uint64_t at = storage_->slot(path, path_hash(path));
  return at == 0 ? nullptr : &storage_->entries[(at & 0xFFFFFFFFu) - 1];
}

Map PackageContentEntry::to_map() const {
  Map m;
  m.set("type", Value(std::string(type)));
  m.set("size", Value(size));
  m.set("md5sum", Value(std::string(md5sum)));
  m.set("target", Value(std::string(target)));
  return m;
}

PackageContentFile::PackageContentFile(const Value& filename, int64_t lockFailTimeout)
    : TextFile(filename, lockFailTimeout) {}

void PackageContentFile::setProductClientDataDir(const Value& dir) {
  client_data_dir_ = forceFilename(dir);
}

void PackageContentFile::setProductServerDataDir(const Value& dir) {
  server_data_dir_ = forceFilename(dir);
}

void PackageContentFile::setClientDataFiles(const Value& files) {
  client_data_files_.clear();
  const Value list = forceUnicodeList(files);
  for (const auto& f : list.as_list()) client_data_files_.push_back(f.as_string());
}

void PackageContentFile::setServerDataFiles(const Value& files) {
  server_data_files_.clear();
  const Value list = forceUnicodeList(files);
  for (const auto& f : list.as_list()) server_data_files_.push_back(f.as_string());
}

PackageContent PackageContentFile::parse(const std::vector<std::string>& given) {
  set_parsed(false);
  const TextLines& lines = lines_for_parse(given);
  PackageContent content;
  PackageContent::Storage& st = *content.storage_;
  st.text = lines.text_owner();
  size_t capacity = 16;
  while (capacity < lines.size() + lines.size() / 3) capacity *= 2;
  st.index.assign(capacity, 0);
  st.mask = capacity - 1;
  // First every line into its entry, in order (so the first bad line is the
  // one reported), with its path's hash; then the index, each probe's slot
  // fetched some entries ahead, as the slots are hit at random.
  const size_t count = lines.size();
  std::vector<uint64_t> hashes(count);
  st.entries.reserve(count);
  PackageContentEntry entry;
  for (size_t i = 0; i < count; ++i) {
    st.parse_line(lines[i], entry);
    st.entries.push_back(entry);
    hashes[i] = path_hash(entry.path);
  }
  constexpr size_t kAhead = 16;
  std::vector<size_t> replaced;  // later lines of a path already seen
  for (size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(&st.index[hashes[i + kAhead] & st.mask]);
    uint64_t& slot = st.slot(st.entries[i].path, hashes[i]);
    if (slot == 0) {
      slot = ((hashes[i] >> 32) << 32) | (i + 1);
    } else {
      // A later line of the same path replaces the earlier one in its place.
      PackageContentEntry& earlier = st.entries[(slot & 0xFFFFFFFFu) - 1];
      std::string_view path = earlier.path;
      earlier = st.entries[i];
      earlier.path = path;
      replaced.push_back(i);
    }
  }
  if (!replaced.empty()) {
    // Close the gaps the replacing lines leave and renumber the index.
    std::vector<uint32_t> number(count);
    size_t kept = 0, next = 0;
    for (size_t i = 0; i < count; ++i) {
      if (next < replaced.size() && replaced[next] == i) {
        ++next;
        continue;
      }
      number[i] = static_cast<uint32_t>(kept);
      st.entries[kept++] = st.entries[i];
    }
    st.entries.resize(kept);
    for (uint64_t& slot : st.index) {
      if (slot != 0)
        slot = (slot & ~uint64_t{0xFFFFFFFFu}) | (number[(slot & 0xFFFFFFFFu) - 1] + 1);
    }
  }
  set_parsed(true);
  return content;
}

void PackageContentFile::generate() {
  std::vector<std::string> lines;
  lines.reserve(client_data_files_.size());
  for (const auto& file : client_data_files_) {
    try {
      if (!file.empty() && file.back() == '\\') {
        // The closing quote would read as escaped: such a line cannot be read back.
        throw ValueError(fmt::format("Path '{}' ends with a backslash", file));
      }
      std::string path = client_data_dir_;
      if (!path.empty() && path.back() != '/') path += '/';
      path += file;
      std::string quoted;
      for (char c : file) {
        if (c == '\'') quoted += '\\';
        quoted += c;
      }
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) OSError::raise(errno, path);
      if (S_ISDIR(st.st_mode)) {
        lines.push_back(fmt::format("d '{}' 0 ", quoted));
      } else {
        std::string digest = legacy::md5sum(path);
        lines.push_back(fmt::format("f '{}' {} {}", quoted, st.st_size, digest));
      }
    } catch (const Exception& e) {
      logger().error("Failed to add entry '{}' to package content file: {}", file, e.what());
    }
  }
  write_file_lines(lines);
}

std::optional<FileInfo> parseFilename(const std::string& filename) {
  std::string base = filename;
  size_t slash = base.rfind('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  size_t ext = base.rfind(".zorv");
  if (ext != std::string::npos) base.resize(ext);
  size_t underscore = base.rfind('_');
  if (underscore == std::string::npos) return std::nullopt;
  FileInfo info{base.substr(0, underscore), base.substr(underscore + 1)};
  if (info.productId.empty() || info.version.empty()) return std::nullopt;
  return info;
}

}  // namespace zorv::formats
