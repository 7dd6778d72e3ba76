#include "formats/member_check.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstring>
#include <limits>

#include "foundation/errors.h"
#include "foundation/numbers.h"

namespace zorv::formats::internal {

namespace {

constexpr uint64_t kMaxSize = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

uint64_t round_up(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

unsigned byte(char c) { return static_cast<unsigned char>(c); }

std::string c_string(std::string_view field) {
  size_t end = field.find('\0');
  return std::string(field.substr(0, end));
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A numeric field as tar reads it: GNU's base-256 form (first byte 0x80),
// or octal digits after blanks, followed by nothing, a NUL or a blank.
// Anything tar would refuse (so that it skips ahead looking for the next
// header) is refused here, and so is a value beyond what a file can hold.
uint64_t tar_number(std::string_view field) {
  auto bad = [] { return ValueError("Bad number in tar header"); };
  if (!field.empty() && (byte(field[0]) & 0x80)) {
    if (byte(field[0]) != 0x80) throw bad();  // negative, or beyond 2^63
    uint64_t value = 0;
    for (size_t i = 1; i < field.size(); ++i) {
      if (value > (kMaxSize >> 8)) throw bad();
      value = (value << 8) | byte(field[i]);
    }
    return value;
  }
  size_t i = 0;
  while (i < field.size() && is_space(field[i])) ++i;
  if (i == field.size()) throw bad();
  uint64_t value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value > (kMaxSize >> 3)) throw bad();
    value = value * 8 + static_cast<uint64_t>(field[i] - '0');
  }
  if (i < field.size() && field[i] != '\0' && !is_space(field[i])) throw bad();
  return value;
}

// Digits only (no sign, no blanks), within int64.
uint64_t digits(std::string_view field, int base, const char* what) {
  if (field.empty() || field[0] == '-' || field[0] == '+') throw ValueError(what);
  std::optional<int64_t> v = parse_int64(field, base);
  if (!v) throw ValueError(what);
  return static_cast<uint64_t>(*v);
}

bool tar_checksum_ok(std::string_view header) {
  uint64_t stored = tar_number(header.substr(148, 8));
  uint64_t sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : byte(header[i]);
  return sum == stored;
}

// Calls `take(key, value)` for each "<length> <key>=<value>\n" record of a
// pax extended header. The records must fill the data exactly, in the one
// form tar writes: a record tar would read differently (blanks around the
// length, no line end) or stop at is refused rather than guessed.
template <typename Take>
void pax_records(std::string_view data, Take take) {
  const char* bad = "Bad pax header";
  while (!data.empty()) {
    size_t space = data.find(' ');
    if (space == std::string_view::npos) throw ValueError(bad);
    uint64_t length = digits(data.substr(0, space), 10, bad);
    if (length <= space + 2 || length > data.size() || data[length - 1] != '\n')
      throw ValueError(bad);
    std::string_view record = data.substr(space + 1, length - space - 2);
    size_t eq = record.find('=');
    if (eq == std::string_view::npos || eq == 0) throw ValueError(bad);
    take(record.substr(0, eq), record.substr(eq + 1));
    data.remove_prefix(length);
  }
}

// Keywords of a pax header that change a member's name or the bytes its
// data takes, as tar reads them.
bool names_or_sizes(std::string_view key) {
  return key == "path" || key == "linkpath" || key == "size" || key.starts_with("GNU.sparse.");
}

}  // namespace

std::string unsafe_member_name(std::string_view name) {
  if (!name.empty() && name.front() == '/') return "has an absolute name";
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return "has a '..' part";
    start = end + 1;
  }
  return {};
}

std::string normal_member_name(std::string_view name) {
  std::string out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

MemberCheck::MemberCheck(Format format, std::string target)
    : format_(format), target_(std::move(target)) {
  while (!target_.empty() && target_.back() == '/') target_.pop_back();
  // Empty now for the root directory: nothing lies outside it.
}

std::string MemberCheck::link_at(const std::string& path) {
  if (links_.count(path)) return fmt::format("the link '{}' of the same archive", path);
  if (target_.empty() || real_dirs_.count(path)) return {};
  // What is missing now is made by the tool as a directory, or is a
  // member of this archive, whose links are known above.
  struct stat st;
  if (::lstat((target_ + "/" + path).c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return fmt::format("the existing link '{}' in the target", path);
  if (S_ISDIR(st.st_mode)) real_dirs_.insert(path);
  return {};
}

std::string MemberCheck::link_above(const std::string& path) {
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string link = link_at(path.substr(0, slash));
    if (!link.empty()) return link;
  }
  return {};
}

void MemberCheck::check(const std::string& name, bool link) {
  std::string why = unsafe_member_name(name);
  if (!why.empty()) throw ValueError(fmt::format("Member '{}' {}", name, why));
  std::string path = normal_member_name(name);
  std::string above = link_above(path);
  if (!above.empty()) throw ValueError(fmt::format("Member '{}' lies below {}", name, above));
  if (link) links_.insert(path);
  ++members_;
}

void MemberCheck::check_link_target(const std::string& name, const std::string& target) {
  std::string why = unsafe_member_name(target);
  std::string path = normal_member_name(target);
  if (why.empty()) {
    std::string above = link_above(path);
    if (!above.empty()) why = "lies below " + above;
  }
  if (!why.empty())
    throw ValueError(fmt::format("Member '{}' links to '{}', which {}", name, target, why));
  // A hard link to a symbolic link is that link under a second name.
  struct stat st;
  if (links_.count(path) ||
      (!target_.empty() && ::lstat((target_ + "/" + path).c_str(), &st) == 0 &&
       S_ISLNK(st.st_mode)))
    links_.insert(normal_member_name(name));
}

std::string_view MemberCheck::held() const { return std::string_view(pending_).substr(start_); }

void MemberCheck::pass_header(size_t size, std::string& out) {
  out.append(pending_, start_, size);
  start_ += size;
}

void MemberCheck::feed(std::string_view data, std::string& out) {
  // Member data passes straight through; only headers are held back.
  while (!data.empty() && held().empty()) {
    if (ended_) {
      out.append(data);
      return;
    }
    if (data_left_ == 0) break;
    size_t n = static_cast<size_t>(std::min<uint64_t>(data_left_, data.size()));
    out.append(data.substr(0, n));
    data.remove_prefix(n);
    data_left_ -= n;
  }
  pending_.append(data);
  parse(out);
  pending_.erase(0, start_);  // once per piece, not once per member
  start_ = 0;
}

void MemberCheck::parse(std::string& out) {
  while (!held().empty()) {
    if (ended_) {
      pass_header(held().size(), out);
      return;
    }
    if (data_left_ > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(data_left_, held().size()));
      pass_header(n, out);
      data_left_ -= n;
      continue;
    }
    bool progressed = format_ == Format::kTar ? parse_tar(out) : parse_cpio(out);
    if (!progressed) return;
  }
}

void MemberCheck::reset_tar_member() {
  extension_ = 0;
  gnu_name_.reset();
  gnu_link_.reset();
  pax_path_.reset();
  pax_link_.reset();
  sparse_name_.reset();
  pax_size_.reset();
}

bool MemberCheck::parse_tar(std::string& out) {
  std::string_view p = held();
  if (p.size() < extension_ + 512) return false;
  std::string_view header = p.substr(extension_, 512);
  if (header.find_first_not_of('\0') == std::string_view::npos) {
    ended_ = true;  // tar stops at the first zero block; whatever follows is no member
    return true;
  }
  if (!tar_checksum_ok(header)) throw ValueError("Bad tar header checksum");
  char type = header[156];
  uint64_t size = tar_number(header.substr(124, 12));
  if (type == 'L' || type == 'K' || type == 'x' || type == 'X' || type == 'g') {
    uint64_t limit = (type == 'L' || type == 'K') ? kMaxMemberName : kMaxExtension;
    if (size > limit) {
      throw ValueError(
          fmt::format("Tar extension record of {} bytes (at most {} allowed)", size, limit));
    }
    uint64_t record = 512 + round_up(size, 512);
    if (extension_ + record > 2 * kMaxExtension)
      throw ValueError("Too many tar extension records before one member");
    if (p.size() < extension_ + record) return false;
    std::string_view data = p.substr(extension_ + 512, size);
    if (type == 'L') gnu_name_ = c_string(data);
    if (type == 'K') gnu_link_ = c_string(data);
    if (type == 'x' || type == 'X') {
      // A later extended header replaces an earlier one as a whole.
      pax_path_.reset();
      pax_link_.reset();
      sparse_name_.reset();
      pax_size_.reset();
      pax_records(data, [&](std::string_view key, std::string_view value) {
        if (key == "path") pax_path_ = c_string(value);
        if (key == "linkpath") pax_link_ = c_string(value);
        if (key == "GNU.sparse.name") sparse_name_ = c_string(value);
        if (key == "size") pax_size_ = digits(value, 10, "Bad pax header");
      });
    }
    if (type == 'g') {
      // Global records would rename (or resize) every later member.
      pax_records(data, [&](std::string_view key, std::string_view) {
        if (names_or_sizes(key))
          throw ValueError(fmt::format("Global pax header sets '{}' for later members", key));
      });
    }
    extension_ += static_cast<size_t>(record);
    return true;
  }
  // An old GNU sparse header may be followed by blocks of its sparse map,
  // each saying whether another follows.
  size_t header_end = extension_ + 512;
  if (type == 'S' && header[482] != '\0') {
    while (true) {
      if (header_end - extension_ > kMaxExtension)
        throw ValueError("Too many tar extension records before one member");
      if (p.size() < header_end + 512) return false;
      bool more = p[header_end + 504] != '\0';
      header_end += 512;
      if (!more) break;
    }
  }
  std::string name;
  if (sparse_name_) {
    name = *sparse_name_;
  } else if (pax_path_) {
    name = *pax_path_;
  } else if (gnu_name_) {
    name = *gnu_name_;
  } else {
    name = c_string(header.substr(0, 100));
    std::string prefix = c_string(header.substr(345, 155));
    if (header.substr(257, 6) == std::string_view("ustar\0", 6) && !prefix.empty())
      name = prefix + "/" + name;
  }
  if (pax_size_) size = *pax_size_;
  // Regular files and kinds tar does not know carry data; the others are
  // read as tar reads them: no data follows, so announced data would be
  // read as headers by tar and is refused.
  bool data = std::string_view("123456").find(type) == std::string_view::npos;
  if (!data && size != 0)
    throw ValueError(
        fmt::format("Member '{}' of a kind without data announces {} bytes", name, size));
  check(name, type == '2');
  if (type == '1') {
    // A hard link made through a link would share an outside file's inode
    // (and the access rights would then change it).
    std::string target;
    if (pax_link_)
      target = *pax_link_;
    else if (gnu_link_)
      target = *gnu_link_;
    else
      target = c_string(header.substr(157, 100));
    check_link_target(name, target);
  }
  pass_header(header_end, out);
  reset_tar_member();
  data_left_ = data ? round_up(size, 512) : 0;
  return true;
}

namespace {

const char* cpio_format_name(int format) {
  static const char* const names[] = {"unknown", "newc", "crc", "odc", "binary"};
  return names[format];
}

}  // namespace

bool MemberCheck::parse_cpio(std::string& out) {
  std::string_view p = held();
  if (p.size() < 6) return false;
  CpioFormat format;
  if (p.starts_with("070701")) {
    format = CpioFormat::kNewc;
  } else if (p.starts_with("070702")) {
    format = CpioFormat::kCrc;
  } else if (p.starts_with("070707")) {
    format = CpioFormat::kOdc;
  } else if ((byte(p[0]) == 0xC7 && byte(p[1]) == 0x71) ||
             (byte(p[0]) == 0x71 && byte(p[1]) == 0xC7)) {
    format = CpioFormat::kBinary;
  } else {
    throw ValueError("Bad cpio header");
  }
  // cpio takes the format from the first header and skips a header of any
  // other format as junk, byte by byte, up to the next one of its own: the
  // members it then finds would pass here unseen.
  if (cpio_format_ == CpioFormat::kUnknown) cpio_format_ = format;
  if (format != cpio_format_) {
    throw ValueError(fmt::format("Member header of the {} cpio format in a {} archive",
                                 cpio_format_name(static_cast<int>(format)),
                                 cpio_format_name(static_cast<int>(cpio_format_))));
  }
  const char* bad = "Bad number in cpio header";
  uint64_t mode = 0, namesize = 0, filesize = 0;
  size_t name_at = 0;
  uint64_t name_align = 1, data_align = 1;
  if (format == CpioFormat::kNewc || format == CpioFormat::kCrc) {
    if (p.size() < 110) return false;
    auto field = [&](int i) { return digits(p.substr(6 + 8 * i, 8), 16, bad); };
    mode = field(1);
    filesize = field(6);
    namesize = field(11);
    name_at = 110;
    name_align = data_align = 4;
  } else if (format == CpioFormat::kOdc) {
    if (p.size() < 76) return false;
    mode = digits(p.substr(18, 6), 8, bad);
    namesize = digits(p.substr(59, 6), 8, bad);
    filesize = digits(p.substr(65, 11), 8, bad);
    name_at = 76;
  } else {
    if (p.size() < 26) return false;
    bool little = byte(p[0]) == 0xC7;
    auto word = [&](size_t at) -> uint64_t {
      unsigned a = byte(p[at]), b = byte(p[at + 1]);
      return little ? (b << 8 | a) : (a << 8 | b);
    };
    mode = word(6);
    namesize = word(20);
    filesize = word(22) << 16 | word(24);
    name_at = 26;
    name_align = data_align = 2;
  }
  if (namesize == 0) throw ValueError("Bad cpio header");
  if (namesize > kMaxMemberName) {
    throw ValueError(fmt::format("Member name of {} bytes in cpio header (at most {} allowed)",
                                 namesize, kMaxMemberName));
  }
  size_t header_end = static_cast<size_t>(round_up(name_at + namesize, name_align));
  if (p.size() < header_end) return false;
  std::string name = c_string(p.substr(name_at, namesize));
  if (name == "TRAILER!!!") {
    ended_ = true;  // cpio reads no further
  } else {
    uint64_t kind = mode & 0170000;
    bool data = kind == 0100000 || kind == 0120000;  // a file's bytes, a link's target
    bool known = data || kind == 0040000 || kind == 0020000 || kind == 0060000 || kind == 0010000 ||
                 kind == 0140000;
    if (!known) throw ValueError(fmt::format("Member '{}' is of an unknown kind", name));
    // cpio reads no data for the other kinds: announced data would be read
    // as the next header.
    if (!data && filesize != 0) {
      throw ValueError(
          fmt::format("Member '{}' of a kind without data announces {} bytes", name, filesize));
    }
    // A link's target is its data, which cpio reads whole into memory.
    if (kind == 0120000 && filesize > kMaxMemberName) {
      throw ValueError(fmt::format("Member '{}' links to a target of {} bytes (at most {} allowed)",
                                   name, filesize, kMaxMemberName));
    }
    check(name, kind == 0120000);
  }
  pass_header(header_end, out);
  data_left_ = round_up(filesize, data_align);
  return true;
}

void MemberCheck::finish() {
  if (!held().empty() && !ended_) throw ValueError("Archive ends inside a member header");
}

}  // namespace zorv::formats::internal
