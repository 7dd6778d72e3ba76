#include "windows/legacy/legacy_files.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"
#include "foundation/text/pattern.h"
#include "foundation/text/text_file.h"
#include "foundation/text/unicode.h"
#include "foundation/text/utf8.h"
#include "windows/internal/binary.h"

namespace zorv::windows {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

// Code page 1250, bytes 0x80..0xFF; U+FFFD marks the five unused bytes.
constexpr std::array<char16_t, 128> kCp1250High = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021, 0xFFFD, 0x2030, 0x0160, 0x2039,
    0x015A, 0x0164, 0x017D, 0x0179, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141,
    0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB,
    0x013D, 0x02DD, 0x013E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3,
    0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB,
    0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9};

std::string lower(std::string_view text) { return unicode_lower(text); }

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// One pair of surrounding double quotes removed.
std::string_view unquote(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return text.substr(1, text.size() - 2);
  return text;
}

// The text between the first and a possible second "=".
std::string_view between_equals(std::string_view line) {
  size_t first = line.find('=');
  if (first == std::string_view::npos) return {};
  std::string_view rest = line.substr(first + 1);
  return rest.substr(0, rest.find('='));
}

// `text` split at its first `max_splits` commas.
std::vector<std::string_view> split_commas(std::string_view text, size_t max_splits = SIZE_MAX) {
  std::vector<std::string_view> parts;
  while (parts.size() < max_splits) {
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) break;
    parts.push_back(text.substr(0, comma));
    text = text.substr(comma + 1);
  }
  parts.push_back(text);
  return parts;
}

std::string_view strip_backslash(std::string_view text) {
  if (!text.empty() && text.front() == '\\') text.remove_prefix(1);
  return text;
}

std::string directory_of(const std::string& filename) {
  return std::filesystem::path(filename).parent_path().string();
}

// os.path.join of two parts.
std::string join_path(std::string_view a, std::string_view b) {
  if (a.empty() || (!b.empty() && b.front() == '/')) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

struct Section {
  std::string name;
  std::vector<std::string> lines;
};

// The content lines divided at their section headers; lines before the first
// header are dropped.
std::vector<Section> sections_of(const std::vector<std::string>& lines) {
  std::vector<Section> sections;
  for (const auto& line : lines) {
    if (auto name = section_header(line)) {
      sections.push_back({std::string(*name), {}});
    } else if (!sections.empty()) {
      sections.back().lines.push_back(line);
    }
  }
  return sections;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly four hexadecimal digits as a number, else -1.
int32_t hex4(std::string_view text) {
  if (text.size() != 4) return -1;
  int32_t v = 0;
  for (char c : text) {
    int d = hex_digit(c);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

uint32_t vendor_key(const Value& id) {
  return static_cast<uint32_t>(hex4(forceHardwareVendorId(id)));
}
uint32_t device_key(const Value& id) {
  return static_cast<uint32_t>(hex4(forceHardwareDeviceId(id)));
}

const Value& at(const Value& record, std::string_view key) {
  static const Value kNull;
  const Value* v = record.get(key);
  return v ? *v : kNull;
}

// A device record with the type (when given), the vendor, and no device or
// the same device.
bool device_matches(const Value& record, const std::string& vendor, const std::string& device,
                    const Value& type) {
  if (!type.is_null() && at(record, "type").str() != type.str()) return false;
  if (at(record, "vendor").as_string() != vendor) return false;
  return at(record, "device").is_null() || at(record, "device").as_string() == device;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view rstrip_line(std::string_view line) {
  while (!line.empty() && (is_blank(line.back()) || static_cast<unsigned char>(line.back()) < 0x20))
    line.remove_suffix(1);
  return line;
}

// Sorted by key (the file is nearly sorted already); of equal keys the last
// read stays, as a later line of the file replaces an earlier one.
template <typename Key>
void finish_entries(std::vector<std::pair<Key, std::string_view>>& entries) {
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(entries.begin(), entries.end(), by_key))
    std::stable_sort(entries.begin(), entries.end(), by_key);
  size_t out = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    entries[out++] = entries[i];
  }
  entries.resize(out);
}

template <typename Key>
std::optional<std::string> find_entry(const std::vector<std::pair<Key, std::string_view>>& entries,
                                      Key key) {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const auto& entry, Key k) { return entry.first < k; });
  if (it == entries.end() || it->first != key) return std::nullopt;
  return std::string(it->second);
}

// The first whitespace-separated word of `text` and the trimmed rest.
std::pair<std::string_view, std::string_view> first_word(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  size_t start = i;
  while (i < text.size() && !is_blank(text[i])) ++i;
  return {text.substr(start, i - start), ascii_strip(text.substr(i))};
}

}  // namespace

std::optional<std::string_view> section_header(std::string_view line) {
  line = ascii_strip(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  size_t close = line.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(1, close - 1);
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  return name;
}

std::string encode_cp1250(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const Utf8Step step = utf8_step(utf8, i);
    if (step.status != Utf8Status::kValid)
      throw ValueError("Invalid UTF-8 text at byte " + std::to_string(i));
    const char32_t cp = step.code_point;
    const size_t len = step.length;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      auto it = std::find(kCp1250High.begin(), kCp1250High.end(), cp);
      if (cp == 0xFFFD || it == kCp1250High.end()) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
        throw ValueError(std::string("Character ") + buf + " '" + std::string(utf8.substr(i, len)) +
                         "' cannot be written in code page 1250");
      }
      out += static_cast<char>(0x80 + (it - kCp1250High.begin()));
    }
    i += len;
  }
  return out;
}

std::string decode_cp1250(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      out += ch;
    else
      append_utf8(out, kCp1250High[c - 0x80]);
  }
  return out;
}

// ---------------------------------------------------------------- InfFile

InfFile::InfFile(const Value& filename, int64_t lockFailTimeout)
    : ConfigFile(filename, lockFailTimeout) {}

void InfFile::parse(const std::vector<std::string>& given) {
  set_parsed(false);
  devices_.clear();
  source_disks_names_.clear();
  logger().debug("Parsing inf file {}", getFilename());

  // Continuation lines joined.
  std::vector<std::string> lines;
  for (auto& line : content_lines(lines_for_parse(given))) {
    if (!lines.empty() && !lines.back().empty() && lines.back().back() == '\\') {
      lines.back().pop_back();
      lines.back() += line;
    } else {
      lines.push_back(std::move(line));
    }
  }
  const std::vector<Section> sections = sections_of(lines);

  std::unordered_map<std::string, std::string> strings;
  for (const auto& section : sections) {
    if (lower(section.name) != "strings") continue;
    for (const auto& line : section.lines) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      strings.emplace(lower(ascii_strip(std::string_view(line).substr(0, eq))),
                      std::string(unquote(ascii_strip(std::string_view(line).substr(eq + 1)))));
    }
    break;
  }

  for (const auto& section : sections) {
    if (!lower(section.name).starts_with("sourcedisksnames")) continue;
    for (const auto& line : section.lines) {
      if (line.find('=') == std::string::npos) continue;
      std::string name(ascii_strip(split_commas(between_equals(line), 1)[0]));
      std::string key = name;
      key.erase(std::remove(key.begin(), key.end(), '%'), key.end());
      if (auto it = strings.find(lower(key)); it != strings.end()) name = it->second;
      if (std::find(source_disks_names_.begin(), source_disks_names_.end(), name) ==
          source_disks_names_.end())
        source_disks_names_.push_back(name);
    }
  }

  static const Pattern class_line("^class[ \\t\\n\\r\\f\\x0b]*=",
                                  PatternOptions{.ignore_case = true});
  static const Pattern placeholder("%([^%]*)%");
  std::string device_class = "???";
  std::set<std::string> parts;
  for (const auto& section : sections) {
    std::string name = lower(section.name);
    if (name == "version") {
      for (const auto& line : section.lines) {
        if (!class_line.matches(line)) continue;
        device_class = lower(ascii_strip(between_equals(line)));
        if (auto m = placeholder.search(device_class)) {
          if (auto it = strings.find(lower(*(*m)[1])); it != strings.end()) {
            size_t at = static_cast<size_t>((*m)[0]->data() - device_class.data());
            device_class.replace(at, (*m)[0]->size(), it->second);
          }
        }
      }
    } else if (name == "manufacturer") {
      for (const auto& line : section.lines) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        for (auto field : split_commas(std::string_view(line).substr(eq + 1))) {
          std::string_view model = ascii_strip(field);
          size_t start = 0;
          while (true) {
            size_t dot = model.find('.', start);
            parts.emplace(model.substr(start, dot == std::string_view::npos ? dot : dot - start));
            if (dot == std::string_view::npos) break;
            start = dot + 1;
          }
        }
      }
      break;
    }
  }

  auto is_device_section = [&](const std::string& name) {
    if (parts.count(name)) return true;
    size_t start = 0;
    while (true) {
      size_t dot = name.find('.', start);
      if (!parts.count(name.substr(start, dot == std::string::npos ? dot : dot - start)))
        return false;
      if (dot == std::string::npos) return true;
      start = dot + 1;
    }
  };

  static const PatternOptions icase{.ignore_case = true};
  static const Pattern hdaudio("HDAUDIO\\\\.*VEN_([0-9a-fA-F]+)&DEV_([0-9a-fA-F]+)", icase);
  static const Pattern pci("VEN_([0-9a-fA-F]+)&DEV_([0-9a-fA-F]+)", icase);
  static const Pattern usb("USB.*VID_([0-9a-fA-F]+)&PID_([0-9a-fA-F]+)", icase);
  static const Pattern acpi("ACPI\\\\([^ \\t\\n\\r\\f\\x0b]+)_-_([^ \\t\\n\\r\\f\\x0b]+)", icase);
  const std::string path = directory_of(getFilename());
  std::set<std::string> seen_sections;
  std::set<std::tuple<std::string, std::string, std::string>> seen_devices;
  for (const auto& section : sections) {
    if (!is_device_section(section.name) || !seen_sections.insert(section.name).second) continue;
    for (const auto& line : section.lines) {
      if (line.find('=') == std::string::npos || line.find(',') == std::string::npos) continue;
      try {
        auto fields = split_commas(between_equals(line));
        if (fields.size() < 2) {
          logger().warning("Skipping bad line '{}' in file {}", line, getFilename());
          continue;
        }
        std::string_view device_string = ascii_strip(fields[1]);
        std::string type, vendor, device;
        if (auto m = hdaudio.search(device_string)) {
          type = "HDAUDIO", vendor = forceHardwareVendorId(Value(*(*m)[1])),
          device = forceHardwareDeviceId(Value(*(*m)[2]));
        } else if (auto m = pci.search(device_string)) {
          type = "PCI", vendor = forceHardwareVendorId(Value(*(*m)[1])),
          device = forceHardwareDeviceId(Value(*(*m)[2]));
        } else if (auto m = usb.search(device_string)) {
          type = "USB", vendor = forceHardwareVendorId(Value(*(*m)[1])),
          device = forceHardwareDeviceId(Value(*(*m)[2]));
        } else if (auto m = acpi.search(device_string)) {
          type = "ACPI", vendor = std::string(*(*m)[1]), device = std::string(*(*m)[2]);
        } else {
          continue;
        }
        if (!seen_devices.emplace(type, vendor, device).second) continue;
        devices_.push_back(Value::map({{"path", Value(path)},
                                       {"class", Value(device_class)},
                                       {"vendor", Value(vendor)},
                                       {"device", Value(device)},
                                       {"type", Value(type)}}));
      } catch (const std::exception& e) {
        logger().error("Parse error in inf file '{}' line '{}': {}", getFilename(), line, e.what());
      }
    }
  }
  set_parsed(true);
}

const std::vector<Value>& InfFile::getDevices() {
  requiresParsing();
  return devices_;
}

const std::vector<std::string>& InfFile::getSourceDisksNames() {
  requiresParsing();
  return source_disks_names_;
}

bool InfFile::isDeviceKnown(const Value& vendorId, const Value& deviceId, const Value& deviceType) {
  std::string vendor, device;
  try {
    vendor = forceHardwareVendorId(vendorId);
    device = forceHardwareDeviceId(deviceId);
  } catch (const std::exception& e) {
    logger().error("{}", e.what());
    return false;
  }
  requiresParsing();
  for (const auto& d : devices_) {
    if (device_matches(d, vendor, device, deviceType)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- PciidsFile

PciidsFile::PciidsFile(const Value& filename, int64_t lockFailTimeout)
    : ConfigFile(filename, lockFailTimeout) {}

void PciidsFile::parse(const std::vector<std::string>& given) {
  set_parsed(false);
  vendors_.clear();
  devices_.clear();
  sub_devices_.clear();
  logger().debug("Parsing ids file {}", getFilename());
  const formats::TextLines& lines = lines_for_parse(given);
  text_ = lines.text_owner();

  auto bad_line = [&](std::string_view line) {
    logger().error("Parse error in file '{}': {}", getFilename(), line);
  };
  int32_t vendor = -1;
  int32_t device = -1;
  const size_t count = lines.size();
  for (size_t i = 0; i < count; ++i) {
    std::string_view line = rstrip_line(lines[i]);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() >= 2 && line[0] == 'C' && line[1] == ' ') break;
    if (line.size() >= 2 && line[0] == '\t' && line[1] == '\t') {
      auto [sv_text, rest] = first_word(line.substr(2));
      auto [sd_text, name] = first_word(rest);
      int32_t sv = hex4(sv_text), sd = hex4(sd_text);
      if (vendor < 0 || device < 0 || sv < 0 || sd < 0 || name.empty()) {
        bad_line(line);
        continue;
      }
      uint64_t key = (static_cast<uint64_t>(vendor) << 48) | (static_cast<uint64_t>(device) << 32) |
                     (static_cast<uint64_t>(sv) << 16) | static_cast<uint64_t>(sd);
      sub_devices_.emplace_back(key, name);
    } else if (line[0] == '\t') {
      auto [id_text, name] = first_word(line.substr(1));
      int32_t id = hex4(id_text);
      if (vendor < 0 || id < 0 || name.empty()) {
        bad_line(line);
        continue;
      }
      device = id;
      devices_.emplace_back((static_cast<uint32_t>(vendor) << 16) | static_cast<uint32_t>(id),
                            name);
    } else {
      auto [id_text, name] = first_word(line);
      int32_t id = hex4(id_text);
      if (id < 0 || name.empty()) {
        // The current vendor stays unset, so its device lines are errors too.
        vendor = -1, device = -1;
        bad_line(line);
        continue;
      }
      vendor = id, device = -1;
      vendors_.emplace_back(static_cast<uint32_t>(id), name);
    }
  }
  finish_entries(vendors_);
  finish_entries(devices_);
  finish_entries(sub_devices_);
  set_parsed(true);
}

std::optional<std::string> PciidsFile::getVendor(const Value& vendorId) {
  uint32_t v = vendor_key(vendorId);
  requiresParsing();
  return find_entry(vendors_, v);
}

std::optional<std::string> PciidsFile::getDevice(const Value& vendorId, const Value& deviceId) {
  uint32_t v = vendor_key(vendorId), d = device_key(deviceId);
  requiresParsing();
  return find_entry(devices_, (v << 16) | d);
}

std::optional<std::string> PciidsFile::getSubDevice(const Value& vendorId, const Value& deviceId,
                                                    const Value& subVendorId,
                                                    const Value& subDeviceId) {
  uint64_t v = vendor_key(vendorId), d = device_key(deviceId);
  uint64_t sv = vendor_key(subVendorId), sd = device_key(subDeviceId);
  requiresParsing();
  return find_entry(sub_devices_, (v << 48) | (d << 32) | (sv << 16) | sd);
}

// ---------------------------------------------------------------- TxtSetupOemFile

TxtSetupOemFile::TxtSetupOemFile(const Value& filename, int64_t lockFailTimeout)
    : ConfigFile(filename, lockFailTimeout) {}

void TxtSetupOemFile::clear() {
  component_names_.clear();
  component_options_.clear();
  default_component_ids_.clear();
  devices_.clear();
  service_names_.clear();
  driver_disks_.clear();
  files_.clear();
  configs_.clear();
}

namespace {

bool is_component_section(std::string_view name) {
  static const std::set<std::string> kComponents = {"computer", "display", "keyboard", "mouse",
                                                    "scsi"};
  return kComponents.count(lower(name)) > 0;
}

Value optional_text(std::string_view text, bool null_when_empty = true) {
  if (null_when_empty && text.empty()) return Value();
  return Value(std::string(text));
}

}  // namespace

void TxtSetupOemFile::parse(const std::vector<std::string>& given) {
  set_parsed(false);
  clear();
  logger().debug("Parsing txtsetup file {}", getFilename());
  auto bad_line = [&](std::string_view line) {
    return ValueError("Bad line '" + std::string(line) + "' in txtsetup file '" + getFilename() +
                      "'");
  };

  // A later section of the same name replaces the earlier one, in its place.
  std::vector<Section> sections;
  for (auto& s : sections_of(content_lines(lines_for_parse(given)))) {
    auto it = std::find_if(sections.begin(), sections.end(),
                           [&](const Section& o) { return o.name == s.name; });
    if (it != sections.end())
      it->lines = std::move(s.lines);
    else
      sections.push_back(std::move(s));
  }

  static const PatternOptions icase{.ignore_case = true};
  static const Pattern hardware_ids("^hardwareids\\.(computer|display|keyboard|mouse|scsi)\\.(.+)$",
                                    icase);
  static const Pattern files_section("^files\\.(computer|display|keyboard|mouse|scsi)\\.(.+)$",
                                     icase);
  static const Pattern config_section("^config\\.(.+)$", icase);
  static const Pattern id_line("id[ \\t\\n\\r\\f\\x0b]*=", icase);
  static const Pattern id_value(
      "VEN_([0-9a-fA-F]+)(&DEV_([0-9a-fA-F]+))?([^ \\t\\n\\r\\f\\x0b]*)[ \\t\\n\\r\\f\\x0b]*$");

  for (const auto& section : sections) {
    const std::string name = lower(section.name);
    if (is_component_section(section.name)) {
      for (const auto& line : section.lines) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto rest = split_commas(std::string_view(line).substr(eq + 1), 1);
        component_options_.push_back(Value::map(
            {{"componentName", Value(section.name)},
             {"description", Value(std::string(unquote(ascii_strip(rest[0]))))},
             {"componentId", Value(std::string(ascii_strip(std::string_view(line).substr(0, eq))))},
             {"optionName",
              rest.size() > 1 ? Value(std::string(ascii_strip(rest[1]))) : Value()}}));
        if (std::find(component_names_.begin(), component_names_.end(), section.name) ==
            component_names_.end())
          component_names_.push_back(section.name);
      }
    } else if (name == "defaults") {
      for (const auto& line : section.lines) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) throw bad_line(line);
        default_component_ids_.push_back(
            Value::map({{"componentName",
                         Value(std::string(ascii_strip(std::string_view(line).substr(0, eq))))},
                        {"componentId",
                         Value(std::string(ascii_strip(std::string_view(line).substr(eq + 1))))}}));
      }
    } else if (auto m = hardware_ids.search(section.name)) {
      const std::string component_name(*(*m)[1]), component_id(*(*m)[2]);
      for (const auto& line : section.lines) {
        if (!id_line.matches(line)) continue;
        std::string_view value = ascii_strip(std::string_view(line).substr(line.find('=') + 1));
        auto fields = split_commas(value, 1);
        if (fields.size() < 2) throw bad_line(line);
        std::string_view id_string = unquote(ascii_strip(fields[0]));
        std::string service(unquote(ascii_strip(fields[1])));
        auto id = id_value.search(id_string);
        if (!id) continue;
        Value device = (*id)[3] ? Value(forceHardwareDeviceId(Value(*(*id)[3]))) : Value();
        devices_.push_back(Value::map({{"vendor", Value(forceHardwareVendorId(Value(*(*id)[1])))},
                                       {"device", device},
                                       {"extra", optional_text((*id)[4].value_or(""))},
                                       {"type", Value("PCI")},
                                       {"serviceName", Value(service)},
                                       {"componentName", Value(component_name)},
                                       {"componentId", Value(component_id)}}));
        if (std::find(service_names_.begin(), service_names_.end(), service) ==
            service_names_.end())
          service_names_.push_back(service);
      }
    } else if (name == "disks") {
      for (const auto& line : section.lines) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto fields = split_commas(std::string_view(line).substr(eq + 1), 2);
        if (fields.size() < 3) throw bad_line(line);
        driver_disks_.push_back(Value::map(
            {{"diskName", Value(std::string(ascii_strip(std::string_view(line).substr(0, eq))))},
             {"description", Value(std::string(unquote(ascii_strip(fields[0]))))},
             {"tagfile", Value(std::string(strip_backslash(ascii_strip(fields[1]))))},
             {"driverDir", Value(std::string(strip_backslash(ascii_strip(fields[2]))))}}));
      }
    } else if (auto m = files_section.search(section.name)) {
      const std::string component_name(*(*m)[1]), component_id(*(*m)[2]);
      for (const auto& line : section.lines) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) throw bad_line(line);
        auto fields = split_commas(std::string_view(line).substr(eq + 1));
        if (fields.size() < 2) throw bad_line(line);
        files_.push_back(Value::map(
            {{"fileType", Value(std::string(ascii_strip(std::string_view(line).substr(0, eq))))},
             {"diskName", Value(std::string(ascii_strip(fields[0])))},
             {"filename", Value(std::string(ascii_strip(fields[1])))},
             {"componentName", Value(component_name)},
             {"componentId", Value(component_id)},
             {"optionName",
              fields.size() > 2 ? Value(std::string(ascii_strip(fields[2]))) : Value()}}));
      }
    } else if (auto m = config_section.search(section.name)) {
      const std::string component_id(*(*m)[1]);
      for (const auto& line : section.lines) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) throw bad_line(line);
        auto fields = split_commas(std::string_view(line).substr(eq + 1), 3);
        if (fields.size() < 4) throw bad_line(line);
        configs_.push_back(Value::map({{"keyName", Value(std::string(ascii_strip(fields[0])))},
                                       {"valueName", Value(std::string(ascii_strip(fields[1])))},
                                       {"valueType", Value(std::string(ascii_strip(fields[2])))},
                                       {"value", Value(std::string(ascii_strip(fields[3])))},
                                       {"componentId", Value(component_id)}}));
      }
    }
  }
  if (devices_.empty())
    throw RuntimeError("No devices found in txtsetup file '" + getFilename() + "'");
  if (driver_disks_.empty())
    throw RuntimeError("No driver disks found in txtsetup file '" + getFilename() + "'");
  set_parsed(true);
}

const std::vector<Value>& TxtSetupOemFile::getDevices() {
  requiresParsing();
  return devices_;
}

bool TxtSetupOemFile::isDeviceKnown(const Value& vendorId, const Value& deviceId,
                                    const Value& deviceType) {
  const std::string vendor = forceHardwareVendorId(vendorId);
  const std::string device = forceHardwareDeviceId(deviceId);
  requiresParsing();
  for (const auto& d : devices_) {
    if (device_matches(d, vendor, device, deviceType)) return true;
  }
  return false;
}

Value TxtSetupOemFile::getDevice(const Value& vendorId, const Value& deviceId,
                                 const Value& deviceType, const Value& architecture) {
  const std::string vendor = forceHardwareVendorId(vendorId);
  const std::string device = forceHardwareDeviceId(deviceId);
  const std::string arch = forceArchitecture(architecture);
  requiresParsing();
  for (const auto& d : devices_) {
    if (!device_matches(d, vendor, device, deviceType)) continue;
    const std::string id = lower(at(d, "componentId").as_string());
    auto has = [&](const char* s) { return id.find(s) != std::string::npos; };
    if (arch == "x86" && (has("amd64") || has("x64"))) continue;
    if (arch == "x64" && (has("i386") || has("x86"))) continue;
    return d;
  }
  throw ValueError("Device '" + vendor + ":" + device + "' not found in txtsetup.oem file '" +
                   getFilename() + "'");
}

std::vector<std::string> TxtSetupOemFile::getFilesForDevice(
    const Value& vendorId, const Value& deviceId, const Value& deviceType,
    const std::vector<std::string>& fileTypes, const Value& architecture) {
  std::vector<std::string> types;
  for (const auto& t : fileTypes) types.push_back(lower(t));
  const Value device = getDevice(vendorId, deviceId, deviceType, architecture);
  std::vector<std::string> out;
  for (const auto& f : files_) {
    if (at(f, "componentName") != at(device, "componentName") ||
        at(f, "componentId") != at(device, "componentId"))
      continue;
    if (!types.empty() &&
        std::find(types.begin(), types.end(), at(f, "fileType").as_string()) == types.end())
      continue;
    auto disk = std::find_if(driver_disks_.begin(), driver_disks_.end(), [&](const Value& d) {
      return at(d, "diskName") == at(f, "diskName");
    });
    if (disk == driver_disks_.end())
      throw ValueError("Driver disk for file " + f.repr() + " not found in txtsetup.oem file '" +
                       getFilename() + "'");
    out.push_back(join_path(at(*disk, "driverDir").as_string(), at(f, "filename").as_string()));
  }
  return out;
}

Value TxtSetupOemFile::getComponentOptionsForDevice(const Value& vendorId, const Value& deviceId,
                                                    const Value& deviceType,
                                                    const Value& architecture) {
  const Value device = getDevice(vendorId, deviceId, deviceType, architecture);
  const std::string& name = at(device, "componentName").as_string();
  const std::string& id = at(device, "componentId").as_string();
  for (const auto& o : component_options_)
    if (at(o, "componentName").as_string() == name && at(o, "componentId").as_string() == id)
      return o;
  for (const auto& o : component_options_)
    if (iequals(at(o, "componentName").as_string(), name) &&
        iequals(at(o, "componentId").as_string(), id))
      return o;
  throw ValueError("Component options for device " + device.repr() +
                   " not found in txtsetup.oem file '" + getFilename() + "'");
}

void TxtSetupOemFile::applyWorkarounds() {
  requiresParsing();
  if (default_component_ids_.empty()) {
    if (component_options_.empty())
      throw RuntimeError("No default component id and no component options in txtsetup file '" +
                         getFilename() + "'");
    const Value& first = component_options_.front();
    logger().info("Adding default component id {} = {}", at(first, "componentName").str(),
                  at(first, "componentId").str());
    default_component_ids_.push_back(Value::map({{"componentName", at(first, "componentName")},
                                                 {"componentId", at(first, "componentId")}}));
  }
  std::erase_if(files_, [](const Value& f) { return at(f, "fileType").str() == "dll"; });
}

std::string TxtSetupOemFile::generate_text() const {
  std::string out;
  auto line = [&](std::string text) {
    out += text;
    out += "\r\n";
  };
  line("[Disks]");
  for (const auto& d : driver_disks_)
    line(at(d, "diskName").str() + " = \"" + at(d, "description").str() + "\", \\" +
         at(d, "tagfile").str() + ", \\" + at(d, "driverDir").str());
  line("");
  line("[Defaults]");
  for (const auto& d : default_component_ids_)
    line(at(d, "componentName").str() + " = " + at(d, "componentId").str());
  for (const auto& name : component_names_) {
    line("");
    line("[" + name + "]");
    for (const auto& o : component_options_) {
      if (at(o, "componentName").str() != name) continue;
      std::string text = at(o, "componentId").str() + " = \"" + at(o, "description").str() + "\"";
      if (!at(o, "optionName").is_null()) text += ", " + at(o, "optionName").str();
      line(text);
    }
  }
  // One section per component name and component option of that name,
  // holding the records of that name and id.
  auto option_sections = [&](const std::string& kind, const std::vector<Value>& records,
                             auto&& record_line) {
    for (const auto& name : component_names_) {
      for (const auto& o : component_options_) {
        if (at(o, "componentName").str() != name) continue;
        const std::string id = at(o, "componentId").str();
        line("");
        line("[" + kind + "." + name + "." + id + "]");
        for (const auto& r : records)
          if (at(r, "componentName").str() == name && at(r, "componentId").str() == id)
            line(record_line(r));
      }
    }
  };
  option_sections("Files", files_, [](const Value& f) {
    std::string text =
        at(f, "fileType").str() + " = " + at(f, "diskName").str() + ", " + at(f, "filename").str();
    if (!at(f, "optionName").is_null()) text += ", " + at(f, "optionName").str();
    return text;
  });
  option_sections("HardwareIds", devices_, [](const Value& d) {
    std::string text = at(d, "type").str() + "\\VEN_" + at(d, "vendor").str();
    if (!at(d, "device").is_null()) text += "&DEV_" + at(d, "device").str();
    if (!at(d, "extra").is_null()) text += at(d, "extra").str();
    if (at(d, "type").str() == "USB") {
      for (auto [from, to] : {std::pair{"VEN_", "VID_"}, std::pair{"DEV_", "PID_"}}) {
        for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + 4))
          text.replace(pos, 4, to);
      }
    }
    return "id = \"" + text + "\", \"" + at(d, "serviceName").str() + "\"";
  });
  std::vector<std::string> groups;
  for (const auto& c : configs_)
    if (std::find(groups.begin(), groups.end(), at(c, "componentId").str()) == groups.end())
      groups.push_back(at(c, "componentId").str());
  for (const auto& group : groups) {
    line("");
    line("[Config." + group + "]");
    for (const auto& c : configs_) {
      if (at(c, "componentId").str() != group) continue;
      line("value = " + at(c, "keyName").str() + ", " + at(c, "valueName").str() + ", " +
           at(c, "valueType").str() + ", " + at(c, "value").str());
    }
  }
  return out;
}

void TxtSetupOemFile::generate() {
  // Without the parsed records the file would be written empty.
  requiresParsing();
  // Encoding first: a character the code page lacks leaves the file as it was.
  const std::string data = encode_cp1250(generate_text());
  logger().debug("Writing txtsetup file {}", getFilename());
  zorv::internal::replace_file(getFilename(), data, 0644);
}

}  // namespace zorv::windows
