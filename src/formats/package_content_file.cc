#include "formats/package_content_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <charconv>
#include <unordered_map>

#include "foundation/errors.h"
#include "foundation/force.h"
#include "foundation/legacy/general.h"
#include "foundation/logging/logger.h"

namespace zorv::formats {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
         c == '\x1c' || c == '\x1d' || c == '\x1e' || c == '\x1f';
}

std::string_view strip(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string unquote_target(std::string_view field) {
  if (field.size() >= 2) {
    field = field.substr(1, field.size() - 2);
  } else {
    field = {};
  }
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 1 < field.size() && field[i + 1] == '\'') {
      out += '\'';
      ++i;
    } else {
      out += field[i];
    }
  }
  return out;
}

[[noreturn]] void bad_line(std::string_view line) {
  throw ValueError(fmt::format("Bad line in package content file: {}", Value(std::string(line)).repr()));
}

void parse_line(std::string_view raw, std::string& path, PackageContentEntry& entry) {
  std::string_view line = strip(raw);
  size_t gap = 0;
  while (gap < line.size() && !is_space(line[gap])) ++gap;
  if (line.empty() || gap >= line.size()) bad_line(raw);
  entry.type.assign(line.substr(0, gap));
  size_t start = gap;
  while (start < line.size() && is_space(line[start])) ++start;
  std::string_view rest = line.substr(start);
  path.clear();
  size_t i = 0;
  for (; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '\'') {
      if (i == 0) continue;
      if (rest[i - 1] == '\\') {
        path.back() = '\'';
        continue;
      }
      break;
    }
    path += c;
  }
  // The closing quote and the blank after it.
  std::string_view remainder = i + 2 <= rest.size() ? rest.substr(i + 2) : std::string_view();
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
    auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), entry.size);
    if (ec != std::errc() || end != size_text.data() + size_text.size()) {
      throw ValueError(fmt::format("invalid literal for int() with base 10: {}",
                                   Value(std::string(size_text)).repr()));
    }
  }
  entry.md5sum.clear();
  entry.target.clear();
  if (entry.type == "f") entry.md5sum.assign(additional);
  if (entry.type == "l") entry.target = unquote_target(additional);
}

}  // namespace

Map PackageContentEntry::to_map() const {
  Map m;
  m.set("type", Value(type));
  m.set("size", Value(size));
  m.set("md5sum", Value(md5sum));
  m.set("target", Value(target));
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
  PackageContent out;
  out.resize(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) parse_line(lines[i], out[i].first, out[i].second);
  // A later line of the same path replaces the earlier one in its place.
  std::unordered_map<std::string_view, size_t> seen;
  seen.reserve(out.size());
  size_t kept = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    auto [it, fresh] = seen.emplace(out[i].first, kept);
    if (fresh) {
      if (kept != i) {
        out[kept] = std::move(out[i]);
        // The view must point at the string's new home.
        seen.erase(it);
        seen.emplace(out[kept].first, kept);
      }
      ++kept;
    } else {
      out[it->second].second = std::move(out[i].second);
    }
  }
  out.resize(kept);
  set_parsed(true);
  return out;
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
