#include "windows/inf/inf_file.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/numbers.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/text/utf8.h"
#include "foundation/value.h"
#include "windows/internal/binary.h"

namespace zorv::windows {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.inf"); }

constexpr char32_t kCp1258High[128] = {
    0x20ac, 0x0,    0x201a, 0x192,  0x201e, 0x2026, 0x2020, 0x2021, 0x2c6,  0x2030, 0x0,    0x2039,
    0x152,  0x0,    0x0,    0x0,    0x0,    0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
    0x2dc,  0x2122, 0x0,    0x203a, 0x153,  0x0,    0x0,    0x178,  0xa0,   0xa1,   0xa2,   0xa3,
    0xa4,   0xa5,   0xa6,   0xa7,   0xa8,   0xa9,   0xaa,   0xab,   0xac,   0xad,   0xae,   0xaf,
    0xb0,   0xb1,   0xb2,   0xb3,   0xb4,   0xb5,   0xb6,   0xb7,   0xb8,   0xb9,   0xba,   0xbb,
    0xbc,   0xbd,   0xbe,   0xbf,   0xc0,   0xc1,   0xc2,   0x102,  0xc4,   0xc5,   0xc6,   0xc7,
    0xc8,   0xc9,   0xca,   0xcb,   0x300,  0xcd,   0xce,   0xcf,   0x110,  0xd1,   0x309,  0xd3,
    0xd4,   0x1a0,  0xd6,   0xd7,   0xd8,   0xd9,   0xda,   0xdb,   0xdc,   0x1af,  0x303,  0xdf,
    0xe0,   0xe1,   0xe2,   0x103,  0xe4,   0xe5,   0xe6,   0xe7,   0xe8,   0xe9,   0xea,   0xeb,
    0x301,  0xed,   0xee,   0xef,   0x111,  0xf1,   0x323,  0xf3,   0xf4,   0x1a1,  0xf6,   0xf7,
    0xf8,   0xf9,   0xfa,   0xfb,   0xfc,   0x1b0,  0x20ab, 0xff};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && ascii_isspace(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_isspace(s.back())) s.remove_suffix(1);
  return s;
}

std::string strip_chars(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return std::string(s);
}

// The line without its comment: ";" outside a quoted run ("..." or '...';
// a quote without a closing partner protects nothing).
std::string_view strip_comment(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '"' || c == '\'') {
      size_t close = line.find(c, i + 1);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    } else if (c == ';') {
      return line.substr(0, i);
    }
    ++i;
  }
  return line;
}

// Fields at "," outside double quotes, each trimmed.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> out;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || (text[i] == ',' && !quoted)) {
      out.push_back(trim(text.substr(start, i - start)));
      start = i + 1;
    } else if (text[i] == '"') {
      quoted = !quoted;
    }
  }
  return out;
}

// A section header: the trimmed line starts with "[" and has a later "]".
std::optional<std::string> header_name(std::string_view line) {
  if (line.empty() || line[0] != '[') return std::nullopt;
  size_t close = line.find(']', 1);
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  return ascii_lower(trim(line.substr(1, close - 1)));
}

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t strict_int(std::string_view text, const std::string& what) {
  std::string t(trim(text));
  const std::string error = "Invalid " + what + ": '" + std::string(text) + "'";
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) throw ValueError(error);
  return read_int64<ValueError>(t, error);
}

// The years a DriverVer date may name: from the start of the registry's
// time scale (1601) to the last year of four digits. Beyond them the day
// count and the registry time would not fit their integers.
constexpr int64_t kFirstDriverYear = 1601, kLastDriverYear = 9999;
// Each part of a driver version is a 16-bit word in the registry.
constexpr int64_t kMaxVersionPart = 65535;

INFDriverVer parse_driver_ver(const std::string& text) {
  size_t comma = text.find(',');
  std::string date(trim(std::string_view(text).substr(0, comma)));
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = date.find('/', start);
    parts.push_back(
        date.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 3) throw ValueError("Invalid DriverVer: '" + text + "'");
  int64_t month = strict_int(parts[0], "DriverVer"), day = strict_int(parts[1], "DriverVer"),
          year = strict_int(parts[2], "DriverVer");
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < kFirstDriverYear ||
      year > kLastDriverYear)
    throw ValueError("Invalid DriverVer: '" + text + "'");
  INFDriverVer ver;
  ver.date = days_from_civil(year, month, day) * 86400;
  if (comma != std::string::npos) {
    std::string version(trim(std::string_view(text).substr(comma + 1)));
    size_t pos = 0;
    for (int i = 0; i < 4 && pos <= version.size() && !version.empty(); ++i) {
      size_t dot = version.find('.', pos);
      ver.version[i] =
          strict_int(version.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos),
                     "DriverVer");
      if (ver.version[i] > kMaxVersionPart) throw ValueError("Invalid DriverVer: '" + text + "'");
      if (dot == std::string::npos) break;
      pos = dot + 1;
    }
  }
  return ver;
}

constexpr int64_t kKnownFlagBits =
    0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x1000 | 0x2000 | 0x4000 | 0x10000 | 0x20000;

}  // namespace

std::string decode_inf_text(std::string_view bytes, std::string& encoding) {
  auto u8 = [](std::string_view b) {
    return b.size() >= 2 ? std::make_pair(static_cast<uint8_t>(b[0]), static_cast<uint8_t>(b[1]))
                         : std::make_pair<uint8_t, uint8_t>(0, 0);
  };
  auto [b0, b1] = u8(bytes);
  if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
    encoding = "utf-16";
    std::string units(bytes.substr(2));
    if (b0 == 0xFE)
      for (size_t i = 0; i + 1 < units.size(); i += 2) std::swap(units[i], units[i + 1]);
    if (units.size() % 2 == 0) {
      std::string text = utf16le_to_utf8(units);
      if (text.find("\xEF\xBF\xBD") == std::string::npos) return text;
    }
  }
  if (utf8_valid(bytes)) {
    encoding = "utf-8";
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return std::string(bytes);
  }
  bool cp1258 = true;
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    if (b >= 0x80 && kCp1258High[b - 0x80] == 0) {
      cp1258 = false;
      break;
    }
  }
  encoding = cp1258 ? "windows-1258" : "iso-8859-1";
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    append_utf8(out, b < 0x80 || !cp1258 ? char32_t(b) : kCp1258High[b - 0x80]);
  }
  return out;
}

// Working state of one parse; swapped into the object only on success.
struct INFFile::State {
  explicit State(const std::string& p) : path(p) {}
  const std::string& path;
  std::vector<std::shared_ptr<INFSection>> sections;
  std::unordered_map<std::string, size_t> index;
  std::unordered_map<std::string, std::vector<std::string>> raw;  // lines before substitution
  std::vector<std::pair<std::string, std::string>> strings;
  // Name to text (in `strings`, or a built-in directory id).
  std::unordered_map<std::string, const std::string*> table, table_lower;
  std::vector<INFManufacturer> manufacturers;
  std::vector<INFDevice> devices;
  std::optional<INFVersion> version;

  // The directives of each install section, read once however many model
  // lines name it, with the section typings and referrers the reading made,
  // replayed on every later use so the last user stays the referrer.
  struct Mark {
    std::shared_ptr<INFSection> section;
    INFSectionType type;
    std::shared_ptr<INFSection> referrer;
  };
  struct Directives {
    DirectiveList list;
    std::vector<Mark> marks;
  };
  std::unordered_map<std::string, Directives> directives_read;  // by install section
  std::vector<Mark>* marks = nullptr;

  void mark(const std::shared_ptr<INFSection>& sec, INFSectionType type,
            const std::shared_ptr<INFSection>& referrer) {
    sec->type = type;
    sec->ref_section = referrer;
    if (marks) marks->push_back({sec, type, referrer});
  }

  std::shared_ptr<INFSection> find(const std::string& lower_name) {
    auto it = index.find(lower_name);
    return it == index.end() ? nullptr : sections[it->second];
  }

  const std::string* lookup(const std::string& name) const {
    if (auto it = table.find(name); it != table.end()) return it->second;
    if (auto it = table_lower.find(ascii_lower(name)); it != table_lower.end()) return it->second;
    return nullptr;
  }

  std::string substitute(std::string_view line) const {
    if (line.find('%') == std::string_view::npos) return std::string(line);
    std::string out;
    out.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
      if (line[i] != '%') {
        size_t next = std::min(line.find('%', i), line.size());
        out.append(line.substr(i, next - i));
        i = next;
        continue;
      }
      size_t j = line.find('%', i + 1);
      if (j == std::string_view::npos) {
        out.append(line.substr(i));
        break;
      }
      if (j == i + 1) {
        out += '%';
        ++i;
        continue;
      }
      const std::string* text = lookup(std::string(line.substr(i + 1, j - i - 1)));
      if (text)
        out += *text;
      else
        out.append(line.substr(i, j - i + 1));
      i = j + 1;
    }
    if (out.find("%%") == std::string::npos) return out;
    std::string result;
    result.reserve(out.size());
    for (size_t k = 0; k < out.size(); ++k) {
      result += out[k];
      if (out[k] == '%' && k + 1 < out.size() && out[k + 1] == '%') ++k;
    }
    return result;
  }

  std::vector<std::string> fields(std::string_view raw_text) const {
    std::vector<std::string> out;
    for (std::string_view f : split_fields(raw_text)) {
      std::string text = substitute(f);
      std::string_view kept = trim(text);
      out.push_back(kept.size() == text.size() ? std::move(text) : std::string(kept));
    }
    return out;
  }

  std::vector<INFAddRegDirective> add_reg(const std::string& data,
                                          const std::shared_ptr<INFSection>& referrer) {
    std::vector<INFAddRegDirective> out;
    for (const auto& field : fields(data)) {
      std::string name = ascii_lower(trim(field));
      if (name.empty()) continue;
      std::shared_ptr<INFSection> sec = find(name);
      if (!sec) {
        std::string list = "[";
        for (size_t i = 0; i < sections.size(); ++i)
          list += (i ? ", '" : "'") + sections[i]->name + "'";
        throw ValueError("AddReg section '" + name + "' not found in INF file '" + path +
                         "' (sections=" + list + "])");
      }
      mark(sec, INFSectionType::ADD_REGISTRY_SECTION, referrer);
      for (const auto& line : raw[name]) {
        auto f = fields(line);
        INFAddRegDirective d;
        d.section = sec;
        d.reg_root = f[0];
        if (f.size() > 1) d.subkey = strip_chars(f[1], '"');
        if (f.size() > 2) d.value_entry_name = strip_chars(f[2], '"');
        if (f.size() > 3) {
          std::string flags = strip_chars(f[3], '"');
          for (const auto& [k, v] : strings)
            if (k == flags) {
              flags = v;
              break;
            }
          flags = strip_chars(flags, '\\');
          d.flags = flags.empty() ? 0 : to_int(flags, 16);
          if (*d.flags & ~(kKnownFlagBits | 0xFFFF0000LL))
            logger().debug("Unrecognised AddReg flag bits {:#x} in '{}' of INF file '{}'",
                           *d.flags & ~(kKnownFlagBits | 0xFFFF0000LL), line, path);
        }
        for (size_t i = 4; i < f.size(); ++i) d.values.push_back(f[i]);
        out.push_back(std::move(d));
      }
    }
    return out;
  }

  INFServiceInstallDirective service(const std::string& data,
                                     const std::shared_ptr<INFSection>& install) {
    auto f = fields(data);
    if (f.size() < 2)
      throw ValueError("Invalid AddService directive '" + data + "' in INF file '" + path + "'");
    INFServiceInstallDirective d;
    d.section = install;
    d.ServiceName = f[0];
    if (!f[1].empty()) d.flags = to_int(f[1]);
    if (f.size() > 2 && !f[2].empty()) {
      std::string name = ascii_lower(f[2]);
      if (auto sec = find(name)) {
        mark(sec, INFSectionType::SERVICE_INSTALL, install);
        for (const auto& line : raw[name]) {
          size_t eq = line.find('=');
          if (eq == std::string::npos)
            throw ValueError("Invalid line '" + line + "' in section '" + name + "' of INF file '" +
                             path + "'");
          std::string key(trim(std::string_view(line).substr(0, eq)));
          std::string raw_value(trim(std::string_view(line).substr(eq + 1)));
          std::string value = std::string(trim(substitute(raw_value)));
          if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
          if (key == "AddReg") {
            auto regs = add_reg(raw_value, sec);
            d.AddReg.insert(d.AddReg.end(), regs.begin(), regs.end());
          } else if (key == "DelReg" || key == "BitReg") {
          } else if (key == "ServiceType")
            d.ServiceType = to_int(value);
          else if (key == "StartType")
            d.StartType = to_int(value);
          else if (key == "ErrorControl")
            d.ErrorControl = to_int(value);
          else if (key == "DisplayName")
            d.DisplayName = value;
          else if (key == "Description")
            d.Description = value;
          else if (key == "ServiceBinary")
            d.ServiceBinary = value;
          else if (key == "StartName")
            d.StartName = value;
          else if (key == "LoadOrderGroup")
            d.LoadOrderGroup = value;
          else if (key == "Security")
            d.Security = value;
          else if (key == "ServiceSidType")
            d.ServiceSidType = value;
          else if (key == "DelayedAutoStart")
            d.DelayedAutoStart = value;
          else if (key == "BootFlags")
            d.BootFlags = value;
          else if (key == "Dependencies")
            d.Dependencies = fields(raw_value);
          else if (key == "RequiredPrivileges")
            d.RequiredPrivileges = fields(raw_value);
        }
      }
    }
    return d;
  }

  void directives_of(const std::shared_ptr<INFSection>& sec, std::vector<INFDirective>& out) {
    for (std::string line : raw[sec->name]) {
      for (size_t p = line.find(",\\"); p != std::string::npos; p = line.find(",\\", p + 2))
        line.replace(p, 2, ", ");
      size_t eq = line.find('=');
      std::string name(trim(std::string_view(line).substr(0, eq)));
      std::optional<std::string> data;
      if (eq != std::string::npos) data = std::string(trim(std::string_view(line).substr(eq + 1)));
      if (name == "AddService") {
        if (!data || data->empty())
          throw ValueError("AddService without data in INF file '" + path + "'");
        out.emplace_back(service(*data, sec));
      } else if (name == "AddReg") {
        if (!data || data->empty())
          throw ValueError("AddReg without data in INF file '" + path + "'");
        for (auto& d : add_reg(*data, sec)) out.emplace_back(std::move(d));
      } else if (name == "Reboot") {
        out.emplace_back(INFRebootDirective{sec});
      }
    }
  }

  // The directives of install section `install` with its ".services" and ".hw" sections.
  DirectiveList install_directives(const std::string& install) {
    auto [it, fresh] = directives_read.try_emplace(install);
    Directives& d = it->second;
    if (fresh) {
      auto list = std::make_shared<std::vector<INFDirective>>();
      marks = &d.marks;
      directives_of(find(install), *list);
      if (auto s = find(install + ".services")) directives_of(s, *list);
      if (auto s = find(install + ".hw")) directives_of(s, *list);
      marks = nullptr;
      d.list = DirectiveList(std::move(list));
    } else {
      for (const auto& m : d.marks) {
        m.section->type = m.type;
        m.section->ref_section = m.referrer;
      }
    }
    return d.list;
  }
};

INFFile::INFFile(const std::string& path, std::optional<std::string> inf_name) {
  std::error_code ec;
  path_ = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec || !std::filesystem::exists(path_, ec))
    throw OSError(ENOENT, "INF file not found: '" + path + "'", path);
  inf_name_ = inf_name ? *inf_name : ascii_lower(std::filesystem::path(path_).filename().string());
}

uint64_t INFFile::hash() {
  if (!hash_) hash_ = calc_hash(zorv::internal::read_file(path_));
  return *hash_;
}

const INFSection* INFFile::section(const std::string& lower_name) const {
  auto it = section_index_.find(lower_name);
  return it == section_index_.end() ? nullptr : sections_[it->second].get();
}

void INFFile::ensure_parsed() {
  if (!parsed_) parse();
}

void INFFile::parse() {
  parsed_ = false;
  std::string encoding;
  std::string text = decode_inf_text(zorv::internal::read_file(path_), encoding);
  if (text.empty()) throw ValueError("Failed to parse inf file '" + path_ + "'");
  State st(path_);

  // Lines and sections.
  std::shared_ptr<INFSection> current;
  std::vector<std::string>* current_lines = nullptr;
  bool continues = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = pos;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    if (end == text.size()) end = std::string::npos;
    std::string_view raw_line(text.data() + pos,
                              (end == std::string::npos ? text.size() : end) - pos);
    if (end == std::string::npos)
      pos = text.size() + 1;
    else
      pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);

    bool is_continuation = continues;
    std::string_view trimmed_raw = trim(raw_line);
    continues = !trimmed_raw.empty() && trimmed_raw.back() == '\\';
    std::string_view line = trim(strip_comment(raw_line));
    if (line.empty()) continue;
    if (auto name = header_name(line)) {
      auto sec = std::make_shared<INFSection>(*name);
      if (auto it = st.index.find(*name); it != st.index.end()) {
        st.sections[it->second] = std::move(sec);
      } else {
        st.index.emplace(*name, st.sections.size());
        st.sections.push_back(std::move(sec));
      }
      current = st.sections[st.index[*name]];
      current_lines = &st.raw[*name];  // elements of an unordered_map stay where they are
      current_lines->clear();
      continue;
    }
    if (!current) continue;
    auto& lines = *current_lines;
    if (is_continuation) {
      if (lines.empty())
        throw ValueError("Continuation line after section header in INF file '" + path_ + "'");
      lines.back().append(line);
    } else {
      lines.emplace_back(line);
    }
  }

  // Strings section.
  std::shared_ptr<INFSection> strings = st.find("strings");
  if (!strings) {
    std::unordered_map<std::string, bool> used;
    for (const auto& sec : st.sections)
      for (const auto& l : st.raw[sec->name])
        for (size_t i = l.find('%'); i != std::string::npos;) {
          size_t j = l.find('%', i + 1);
          if (j == std::string::npos) break;
          if (j > i + 1) {
            used[l.substr(i + 1, j - i - 1)] = true;
            i = l.find('%', j + 1);
          } else {
            i = j;
          }
        }
    for (const auto& sec : st.sections) {
      const auto& lines = st.raw[sec->name];
      if (lines.size() < 2) continue;
      bool all = std::all_of(lines.begin(), lines.end(), [&](const std::string& l) {
        size_t eq = l.find('=');
        return eq != std::string::npos &&
               used.count(std::string(trim(std::string_view(l).substr(0, eq))));
      });
      if (all) {
        strings = sec;
        break;
      }
    }
    if (!strings) throw ValueError("INF file '" + path_ + "' has no strings section");
    strings->type = INFSectionType::STRINGS;
  }
  for (const auto& l : st.raw[strings->name]) {
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string name(trim(std::string_view(l).substr(0, eq)));
    std::string value = strip_chars(trim(std::string_view(l).substr(eq + 1)), '"');
    st.strings.emplace_back(name, value);
  }
  for (const auto& [k, v] : st.strings) {
    st.table[k] = &v;
    st.table_lower.emplace(ascii_lower(k), &v);  // the first spelling wins a case-blind lookup
  }
  static const std::string kSystem32 = "system32", kDrivers = "system32\\drivers";
  for (auto* t : {&st.table, &st.table_lower}) {
    t->emplace("11", &kSystem32);
    t->emplace("12", &kDrivers);
  }
  for (const auto& sec : st.sections)
    for (const auto& l : st.raw[sec->name]) sec->lines.push_back(st.substitute(l));

  // Version.
  std::shared_ptr<INFSection> version = st.find("version");
  if (!version) throw ValueError("INF file '" + path_ + "' has no version section");
  std::optional<std::string> cls, guid, provider, driver_ver;
  for (const auto& l : version->lines) {
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string key(trim(std::string_view(l).substr(0, eq)));
    std::string value(trim(std::string_view(l).substr(eq + 1)));
    if (iequals(key, "Class"))
      cls = value;
    else if (iequals(key, "ClassGUID"))
      guid = value;
    else if (iequals(key, "Provider"))
      provider = value;
    else if (iequals(key, "DriverVer"))
      driver_ver = value;
  }
  for (auto [field, name] : {std::pair{&cls, "Class"}, std::pair{&guid, "ClassGUID"},
                             std::pair{&provider, "Provider"}, std::pair{&driver_ver, "DriverVer"}})
    if (!*field)
      throw ValueError("INF file '" + path_ + "' has no " + name + " in its version section");
  INFVersion ver;
  ver.Class = *cls;
  std::string g = *guid;
  if (!g.empty() && g.front() == '{') g.erase(0, 1);
  if (!g.empty() && g.back() == '}') g.pop_back();
  for (char& c : g)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  ver.ClassGUID = g;
  ver.Provider = *provider;
  ver.DriverVer = parse_driver_ver(*driver_ver);
  st.version = ver;

  // Manufacturers.
  if (auto mfg = st.find("manufacturer")) {
    for (const auto& l : st.raw["manufacturer"]) {
      size_t eq = l.find('=');
      if (eq == std::string::npos)
        throw ValueError("Invalid manufacturer line '" + l + "' in INF file '" + path_ + "'");
      INFManufacturer m;
      m.name = std::string(trim(st.substitute(trim(std::string_view(l).substr(0, eq)))));
      std::vector<std::string> entries;
      for (auto& e : st.fields(std::string_view(l).substr(eq + 1)))
        if (e != "NT") entries.push_back(e);
      if (!entries.empty()) m.models_section_name = entries[0];
      for (size_t i = 1; i < entries.size(); ++i)
        if (!entries[i].empty())
          m.target_os_version.push_back(INFTargetOSVersion::from_string(entries[i]));
      st.manufacturers.push_back(std::move(m));
    }
    (void)mfg;
  } else {
    INFManufacturer m;
    m.name = st.version->Provider;
    bool any = false;
    for (const auto& sec : st.sections) {
      const std::string& n = sec->name;
      if (n.rfind("defaultinstall.", 0) != 0 || std::count(n.begin(), n.end(), '.') != 1) continue;
      any = true;
      try {
        m.target_os_version.push_back(INFTargetOSVersion::from_string(n.substr(15)));
      } catch (const ValueError&) {
        // DefaultInstall.Services, DefaultInstall.NT and the like are no decorations.
      }
    }
    if (!any)
      throw ValueError("INF file '" + path_ +
                       "' has no manufacturer section and no defaultinstall section");
    st.manufacturers.push_back(std::move(m));
  }

  // Models.
  size_t model_lines = 0;
  auto count_lines = [&](const std::string& name) {
    auto it = st.raw.find(ascii_lower(name));
    if (it != st.raw.end()) model_lines += it->second.size();
  };
  for (const auto& m : st.manufacturers) {
    count_lines(m.models_section_name);
    for (const auto& dec : m.target_os_version)
      count_lines(m.models_section_name + "." + dec.to_string());
  }
  st.devices.reserve(model_lines);
  for (const auto& m : st.manufacturers) {
    std::vector<std::pair<std::string, std::optional<INFTargetOSVersion>>> models{
        {ascii_lower(m.models_section_name), std::nullopt}};
    for (const auto& dec : m.target_os_version)
      models.emplace_back(ascii_lower(m.models_section_name + "." + dec.to_string()), dec);
    for (const auto& [models_name, decoration] : models) {
      if (!st.find(models_name)) continue;
      for (const auto& l : st.raw[models_name]) {
        size_t eq = l.find('=');
        if (eq == std::string::npos)
          throw ValueError("Invalid model line '" + l + "' in INF file '" + path_ + "'");
        std::string description(trim(st.substitute(trim(std::string_view(l).substr(0, eq)))));
        auto f = st.fields(std::string_view(l).substr(eq + 1));
        std::string install = ascii_lower(f[0]);
        std::optional<INFHardwareID> hwid;
        if (f.size() > 1 && !f[1].empty()) hwid = INFHardwareID::from_string(f[1]);
        std::vector<INFHardwareID> compatible;
        for (size_t i = 2; i < f.size(); ++i)
          if (!f[i].empty()) compatible.push_back(INFHardwareID::from_string(f[i]));
        std::vector<std::string> candidates;
        if (decoration)
          candidates.push_back(install + ".nt" +
                               std::string(architecture_inf_value(decoration->Architecture)));
        candidates.push_back(install + ".nt");
        candidates.push_back(install);
        std::vector<std::pair<const std::string*, std::shared_ptr<INFSection>>> found;
        for (const auto& c : candidates)
          if (auto sec = st.find(c)) found.emplace_back(&c, std::move(sec));
        for (size_t k = 0; k < found.size(); ++k) {
          const bool last = k + 1 == found.size();  // the last device takes the parsed parts
          found[k].second->type = INFSectionType::DD_INSTALL;
          INFDevice& dev = st.devices.emplace_back();
          if (last) {
            dev.description = std::move(description);
            dev.hardware_id = std::move(hwid);
            dev.compatible_ids = std::move(compatible);
          } else {
            dev.description = description;
            dev.hardware_id = hwid;
            dev.compatible_ids = compatible;
          }
          dev.manufacturer = m.name;
          dev.configuration = *found[k].first;
          dev.target_os_version = decoration;
          dev.install_directives = st.install_directives(*found[k].first);
        }
        if (found.empty())
          throw ValueError("Install section '" + install + "' not found in INF file '" + path_ +
                           "'");
      }
    }
  }

  encoding_ = encoding;
  sections_ = std::move(st.sections);
  section_index_ = std::move(st.index);
  strings_ = std::move(st.strings);
  manufacturers_ = std::move(st.manufacturers);
  devices_ = std::move(st.devices);
  version_ = std::move(st.version);
  parsed_ = true;
}

std::optional<std::string> INFFile::placeholder_of(const std::string& text) const {
  for (const auto& [k, v] : strings_)
    if (v == text) return "%" + k + "%";
  return std::nullopt;
}

namespace {

bool id_matches(const INFHardwareID& q, const INFHardwareID& id) {
  if (!q.device_type.empty() && q.device_type != id.device_type) return false;
  auto both = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return !a || !b || *a == *b;
  };
  return both(q.device_id, id.device_id) && both(q.vendor_id, id.vendor_id) &&
         both(q.subsystem_id(), id.subsystem_id()) && both(q.revision, id.revision);
}

bool not_above(const INFTargetOSVersion& dev, const INFTargetOSVersion& target) {
  if (dev.OSMajorVersion && target.OSMajorVersion) {
    if (*dev.OSMajorVersion > *target.OSMajorVersion) return false;
    if (*dev.OSMajorVersion < *target.OSMajorVersion) return true;
    if (dev.OSMinorVersion && target.OSMinorVersion) {
      if (*dev.OSMinorVersion > *target.OSMinorVersion) return false;
      if (*dev.OSMinorVersion < *target.OSMinorVersion) return true;
      if (dev.BuildNumber && target.BuildNumber && *dev.BuildNumber > *target.BuildNumber)
        return false;
    }
  }
  return true;
}

}  // namespace

std::vector<INFDevice> INFFile::get_devices(const INFTargetOSVersion& target,
                                            const std::optional<std::string>& manufacturer,
                                            const std::optional<INFHardwareID>& hardware_id) {
  ensure_parsed();
  std::vector<INFDevice> kept;
  std::unordered_map<std::string, size_t> by_key;
  for (const auto& dev : devices_) {
    if (manufacturer && !iequals(*manufacturer, dev.manufacturer)) continue;
    if (hardware_id) {
      auto ids = dev.hardware_ids();
      if (std::none_of(ids.begin(), ids.end(),
                       [&](const INFHardwareID& id) { return id_matches(*hardware_id, id); }))
        continue;
    }
    if (dev.target_os_version && (!dev.target_os_version->matches_platform(target) ||
                                  !not_above(*dev.target_os_version, target)))
      continue;
    std::string key = dev.hardware_id ? dev.hardware_id->to_string() : std::string();
    auto it = by_key.find(key);
    if (it == by_key.end()) {
      by_key.emplace(key, kept.size());
      kept.push_back(dev);
    } else if (dev.target_os_version) {
      const auto& old = kept[it->second].target_os_version;
      if (!old || old->compare_version(*dev.target_os_version) < 0) kept[it->second] = dev;
    }
  }
  return kept;
}

bool INFFile::is_compatible(const INFTargetOSVersion& target,
                            const std::optional<INFHardwareID>& hardware_id) {
  return !get_devices(target, std::nullopt, hardware_id).empty();
}

}  // namespace zorv::windows
