#include "formats/member_check.h"

#include <fmt/format.h>

#include <cstring>

#include "foundation/errors.h"

namespace zorv::formats::internal {

namespace {

uint64_t round_up(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

std::string c_string(std::string_view field) {
  size_t end = field.find('\0');
  return std::string(field.substr(0, end));
}

// A numeric field: octal text, or GNU's base-256 form (high bit of the first byte).
uint64_t tar_number(std::string_view field) {
  if (!field.empty() && (static_cast<unsigned char>(field[0]) & 0x80)) {
    uint64_t value = static_cast<unsigned char>(field[0]) & 0x7f;
    for (size_t i = 1; i < field.size(); ++i)
      value = (value << 8) | static_cast<unsigned char>(field[i]);
    return value;
  }
  uint64_t value = 0;
  for (char c : field) {
    if (c == ' ' || c == '\0') {
      if (value) break;
      continue;
    }
    if (c < '0' || c > '7') throw ValueError("Bad number in tar header");
    value = value * 8 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

uint64_t digits(std::string_view field, int base) {
  uint64_t value = 0;
  for (char c : field) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      throw ValueError("Bad number in cpio header");
    if (d >= base) throw ValueError("Bad number in cpio header");
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return value;
}

bool tar_checksum_ok(std::string_view header) {
  uint64_t stored = tar_number(header.substr(148, 8));
  uint64_t sum = 0;
  for (size_t i = 0; i < 512; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  return sum == stored;
}

// "<length> <key>=<value>\n" records of a pax extended header.
void pax_records(std::string_view data, std::string& path, std::string& linkpath,
                 std::optional<uint64_t>& size) {
  while (!data.empty()) {
    size_t space = data.find(' ');
    if (space == std::string_view::npos) break;
    uint64_t length = digits(data.substr(0, space), 10);
    if (length <= space || length > data.size()) throw ValueError("Bad pax header");
    std::string_view record = data.substr(space + 1, length - space - 2);  // without "\n"
    size_t eq = record.find('=');
    if (eq != std::string_view::npos) {
      std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
      if (key == "path") path = std::string(value);
      if (key == "linkpath") linkpath = std::string(value);
      if (key == "size") size = digits(value, 10);
    }
    data.remove_prefix(length);
  }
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

void MemberCheck::check(const std::string& name, bool link) {
  std::string why = unsafe_member_name(name);
  if (!why.empty()) throw ValueError(fmt::format("Member '{}' {}", name, why));
  std::string path = normal_member_name(name);
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (links_.count(prefix)) {
      throw ValueError(
          fmt::format("Member '{}' lies below the link '{}' of the same archive", name, prefix));
    }
  }
  if (link) links_.insert(path);
  ++members_;
}

void MemberCheck::check_link_target(const std::string& name, const std::string& target) {
  std::string why = unsafe_member_name(target);
  std::string path = normal_member_name(target);
  for (size_t slash = path.find('/'); why.empty() && slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (links_.count(path.substr(0, slash)))
      why = fmt::format("lies below the link '{}' of the same archive", path.substr(0, slash));
  }
  if (!why.empty())
    throw ValueError(fmt::format("Member '{}' links to '{}', which {}", name, target, why));
}

void MemberCheck::pass_header(size_t size, std::string& out) {
  out.append(pending_, 0, size);
  pending_.erase(0, size);
}

void MemberCheck::feed(std::string_view data, std::string& out) {
  // Member data passes straight through; only headers are held back.
  while (!data.empty() && pending_.empty()) {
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
}

void MemberCheck::parse(std::string& out) {
  while (!pending_.empty()) {
    if (ended_) {
      pass_header(pending_.size(), out);
      return;
    }
    if (data_left_ > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(data_left_, pending_.size()));
      pass_header(n, out);
      data_left_ -= n;
      continue;
    }
    bool progressed = format_ == Format::kTar ? parse_tar(out) : parse_cpio(out);
    if (!progressed) return;
  }
}

bool MemberCheck::parse_tar(std::string& out) {
  if (pending_.size() < extension_ + 512) return false;
  std::string_view header = std::string_view(pending_).substr(extension_, 512);
  if (header.find_first_not_of('\0') == std::string_view::npos) {
    ended_ = true;  // the end blocks; whatever follows is no member
    return true;
  }
  if (!tar_checksum_ok(header)) throw ValueError("Bad tar header checksum");
  char type = header[156];
  uint64_t size = tar_number(header.substr(124, 12));
  if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
    uint64_t record = 512 + round_up(size, 512);
    if (pending_.size() < extension_ + record) return false;
    std::string_view data = std::string_view(pending_).substr(extension_ + 512, size);
    if (type == 'L') long_name_ = c_string(data);
    if (type == 'K') long_link_ = c_string(data);
    if (type == 'x') pax_records(data, long_name_, long_link_, pax_size_);
    extension_ += record;
    return true;
  }
  std::string name = long_name_;
  if (name.empty()) {
    name = c_string(header.substr(0, 100));
    std::string prefix = c_string(header.substr(345, 155));
    if (header.substr(257, 6) == std::string_view("ustar\0", 6) && !prefix.empty())
      name = prefix + "/" + name;
  }
  check(name, type == '2');
  if (type == '1') {
    // A hard link made through a link of the archive would share an
    // outside file's inode (and the access rights would then change it).
    std::string target = long_link_.empty() ? c_string(header.substr(157, 100)) : long_link_;
    check_link_target(name, target);
  }
  if (pax_size_) size = *pax_size_;
  // Only regular files (and kinds tar does not know) carry data; the other
  // kinds are read as tar reads them, so both see the same next header.
  bool data =
      type == '0' || type == '\0' || type == '7' || type == 'S' || !std::strchr("123456", type);
  pass_header(extension_ + 512, out);
  extension_ = 0;
  long_name_.clear();
  long_link_.clear();
  pax_size_.reset();
  data_left_ = data ? round_up(size, 512) : 0;
  return true;
}

bool MemberCheck::parse_cpio(std::string& out) {
  if (pending_.size() < 6) return false;
  std::string_view p = pending_;
  uint64_t mode = 0, namesize = 0, filesize = 0;
  size_t name_at = 0, header_end = 0, data_align = 1;
  if (p.starts_with("070701") || p.starts_with("070702")) {
    if (p.size() < 110) return false;
    auto field = [&](int i) { return digits(p.substr(6 + 8 * i, 8), 16); };
    mode = field(1);
    filesize = field(6);
    namesize = field(11);
    name_at = 110;
    header_end = round_up(110 + namesize, 4);
    data_align = 4;
  } else if (p.starts_with("070707")) {
    if (p.size() < 76) return false;
    mode = digits(p.substr(18, 6), 8);
    namesize = digits(p.substr(59, 6), 8);
    filesize = digits(p.substr(65, 11), 8);
    name_at = 76;
    header_end = 76 + namesize;
  } else if ((static_cast<unsigned char>(p[0]) == 0xC7 &&
              static_cast<unsigned char>(p[1]) == 0x71) ||
             (static_cast<unsigned char>(p[0]) == 0x71 &&
              static_cast<unsigned char>(p[1]) == 0xC7)) {
    if (p.size() < 26) return false;
    bool little = static_cast<unsigned char>(p[0]) == 0xC7;
    auto word = [&](size_t at) -> uint64_t {
      unsigned a = static_cast<unsigned char>(p[at]), b = static_cast<unsigned char>(p[at + 1]);
      return little ? (b << 8 | a) : (a << 8 | b);
    };
    mode = word(6);
    namesize = word(20);
    filesize = word(22) << 16 | word(24);
    name_at = 26;
    header_end = round_up(26 + namesize, 2);
    data_align = 2;
  } else {
    throw ValueError("Bad cpio header");
  }
  if (namesize == 0) throw ValueError("Bad cpio header");
  if (p.size() < header_end) return false;
  std::string name = c_string(p.substr(name_at, namesize));
  if (name == "TRAILER!!!") {
    ended_ = true;
  } else {
    check(name, (mode & 0170000) == 0120000);
  }
  pass_header(header_end, out);
  data_left_ = round_up(filesize, data_align);
  return true;
}

void MemberCheck::finish() {
  if (!pending_.empty() && !ended_) throw ValueError("Archive ends inside a member header");
}

}  // namespace zorv::formats::internal
