#include "windows/inf/inf_model.h"

#include <chrono>
#include <cstdio>

#include "foundation/errors.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/text/utf8.h"
#include "windows/internal/binary.h"

namespace zorv::windows {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Digits (underscores between digits allowed, as Python's int() does) in
// `base`; nullopt when malformed.
std::optional<int64_t> parse_digits(std::string_view s, int base) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  bool last_digit = false;
  for (char c : s) {
    if (c == '_') {
      if (!last_digit) return std::nullopt;
      last_digit = false;
      continue;
    }
    int d = digit_value(c);
    if (d >= base) return std::nullopt;
    uint64_t next = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (next / static_cast<uint64_t>(base) != v)
      throw ValueError("Integer out of range: " + std::string(s));
    v = next;
    last_digit = true;
  }
  if (!last_digit) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Python int(text, base) for the forms INF files use: blanks around, a sign,
// the prefix of base 16/8/2 where it matches the base.
std::optional<int64_t> python_int(std::string_view text, int base) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  auto prefixed = [&](char p) {
    return s.size() >= 2 && s[0] == '0' && (s[1] == p || s[1] == p - 32);
  };
  std::optional<int64_t> v;
  if (base == 0) {
    if (prefixed('x'))
      v = parse_digits(s.substr(2), 16);
    else if (prefixed('o'))
      v = parse_digits(s.substr(2), 8);
    else if (prefixed('b'))
      v = parse_digits(s.substr(2), 2);
    else {
      v = parse_digits(s, 10);
      // Decimal without prefix has no leading zeros (a lone zero run is fine).
      if (v && s.size() > 1 && s[0] == '0' && *v != 0) v.reset();
    }
  } else {
    if (base == 16 && prefixed('x'))
      s.remove_prefix(2);
    else if (base == 8 && prefixed('o'))
      s.remove_prefix(2);
    else if (base == 2 && prefixed('b'))
      s.remove_prefix(2);
    v = parse_digits(s, base);
  }
  if (v && negative) v = -*v;
  return v;
}

std::string format_optional(const std::optional<int64_t>& v) {
  return v ? std::to_string(*v) : std::string();
}

}  // namespace

std::string_view architecture_value(InfArchitecture a) {
  switch (a) {
    case InfArchitecture::X86:
      return "x86";
    case InfArchitecture::X64:
      return "x64";
    case InfArchitecture::IA64:
      return "ia64";
    case InfArchitecture::ARM:
      return "arm";
    case InfArchitecture::ARM64:
      return "arm64";
  }
  return "x64";
}

std::string_view architecture_inf_value(InfArchitecture a) {
  return a == InfArchitecture::X64 ? "amd64" : architecture_value(a);
}

InfArchitecture architecture_from_string(std::string_view text) {
  std::string t = ascii_lower(text);
  if (t == "x86_64" || t == "amd64") return InfArchitecture::X64;
  for (auto a : {InfArchitecture::X86, InfArchitecture::X64, InfArchitecture::IA64,
                 InfArchitecture::ARM, InfArchitecture::ARM64})
    if (t == architecture_value(a)) return a;
  throw ValueError("'" + t + "' is not a valid Architecture");
}

std::string_view section_type_value(INFSectionType t) {
  switch (t) {
    case INFSectionType::STRINGS:
      return "strings";
    case INFSectionType::VERSION:
      return "version";
    case INFSectionType::MANUFACTURER:
      return "manufacturer";
    case INFSectionType::DD_INSTALL:
      return "DDInstall";
    case INFSectionType::DD_INSTALL_HW:
      return "DDInstall.HW";
    case INFSectionType::SERVICE_INSTALL:
      return "service-install-section";
    case INFSectionType::EVENT_LOG_INSTALL:
      return "event-log-install";
    case INFSectionType::ADD_REGISTRY_SECTION:
      return "add-registry-section";
    case INFSectionType::ADD_INTERFACE_SECTION:
      return "add-interface-section";
  }
  return "";
}

INFSection::INFSection(std::string_view n, std::optional<INFSectionType> t)
    : name(ascii_lower(trim(n))), type(t) {
  if (type) return;
  if (name == "strings")
    type = INFSectionType::STRINGS;
  else if (name == "version")
    type = INFSectionType::VERSION;
  else if (ends_with(name, ".hw"))
    type = INFSectionType::DD_INSTALL_HW;
  else if (ends_with(name, ".services"))
    type = INFSectionType::SERVICE_INSTALL;
}

INFTargetOSVersion INFTargetOSVersion::from_string(std::string_view text) {
  std::string t = ascii_lower(text);
  if (t.rfind("nt", 0) != 0) throw ValueError("Invalid TargetOSVersion: " + std::string(text));
  std::vector<std::string> parts;
  size_t start = 2;
  while (true) {
    size_t dot = t.find('.', start);
    parts.push_back(t.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  INFTargetOSVersion v;
  v.Architecture = architecture_from_string(parts[0]);
  std::optional<int64_t>* fields[] = {&v.OSMajorVersion, &v.OSMinorVersion, &v.ProductType,
                                      &v.SuiteMask, &v.BuildNumber};
  for (size_t i = 1; i < parts.size() && i <= 5; ++i)
    if (!parts[i].empty()) *fields[i - 1] = to_int(parts[i]);
  return v;
}

std::string INFTargetOSVersion::to_string() const {
  std::string s = "NT" + std::string(architecture_inf_value(Architecture));
  for (const auto* f : {&OSMajorVersion, &OSMinorVersion, &ProductType, &SuiteMask, &BuildNumber})
    s += "." + format_optional(*f);
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string INFTargetOSVersion::repr() const { return "INFTargetOSVersion(" + to_string() + ")"; }

int INFTargetOSVersion::compare_version(const INFTargetOSVersion& other) const {
  std::pair<int64_t, int64_t> pairs[] = {
      {OSMajorVersion.value_or(0), other.OSMajorVersion.value_or(0)},
      {OSMinorVersion.value_or(0), other.OSMinorVersion.value_or(0)},
      {BuildNumber.value_or(0), other.BuildNumber.value_or(0)}};
  for (auto [a, b] : pairs)
    if (a != b) return a > b ? 1 : -1;
  return 0;
}

bool INFTargetOSVersion::matches_platform(const INFTargetOSVersion& other) const {
  if (Architecture != other.Architecture) return false;
  if (other.ProductType && ProductType != other.ProductType) return false;
  if (other.SuiteMask && SuiteMask != other.SuiteMask) return false;
  return true;
}

bool is_device_type(std::string_view type) {
  for (std::string_view t : {"ROOT", "PCI", "USB", "HDAUDIO", "INTELAUDIO", "ACPI", "Monitor", "*"})
    if (type == t) return true;
  return false;
}

std::optional<std::string> INFHardwareID::subsystem_id() const {
  if (!subsystem_vendor_id && !subsystem_device_id) return std::nullopt;
  return subsystem_device_id.value_or("0000") + subsystem_vendor_id.value_or("0000");
}

INFHardwareID INFHardwareID::from_string(std::string_view text) {
  INFHardwareID id;
  std::string_view rest;
  if (!text.empty() && text[0] == '*') {
    id.device_type = "*";
    rest = text.substr(1);
  } else if (size_t bs = text.find('\\'); bs != std::string_view::npos) {
    id.device_type = std::string(text.substr(0, bs));
    rest = text.substr(bs + 1);
  } else {
    id.device_type = std::string(text);
  }
  if (!is_device_type(id.device_type) || id.device_type == "Monitor") {
    id.custom_id = std::string(rest);
    return id;
  }
  bool usb = id.device_type == "USB";
  auto set = [](std::optional<std::string>& f, std::string v) {
    if (v.empty())
      f.reset();
    else
      f = std::move(v);
  };
  size_t start = 0;
  while (start <= rest.size()) {
    size_t amp = rest.find('&', start);
    std::string token = upper(
        rest.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start));
    start = amp == std::string_view::npos ? rest.size() + 1 : amp + 1;
    if (token.empty()) continue;
    size_t us = token.find('_');
    if (us == std::string::npos) {
      size_t n = token.size() < 8 ? 3 : 4;
      set(id.vendor_id, token.substr(0, n));
      set(id.device_id, token.size() > n ? token.substr(n) : std::string());
      continue;
    }
    std::string key = token.substr(0, us), value = token.substr(us + 1);
    if (key == (usb ? "VID" : "VEN"))
      set(id.vendor_id, value);
    else if (key == (usb ? "PID" : "DEV"))
      set(id.device_id, value);
    else if (key == "SUBSYS") {
      set(id.subsystem_device_id, value.substr(0, 4));
      set(id.subsystem_vendor_id, value.size() > 4 ? value.substr(4) : std::string());
    } else if (key == "REV")
      set(id.revision, value);
    else if (key == "CC") {
      id.base_class_code = value.substr(0, 2);
      if (value.size() > 2) id.subclass_code = value.substr(2, 2);
      if (value.size() > 4) id.programming_interface_code = value.substr(4, 2);
    } else if (key == "FUNC")
      set(id.hdaudio_function_group_type, value);
  }
  return id;
}

std::string INFHardwareID::to_string() const {
  if (custom_id) return device_type + "\\" + *custom_id;
  bool usb = device_type == "USB";
  std::vector<std::string> parts;
  if (hdaudio_function_group_type) parts.push_back("FUNC_" + *hdaudio_function_group_type);
  auto subsys = subsystem_id();
  if (device_type == "ACPI" && !subsys && !revision) {
    if (vendor_id || device_id) parts.push_back(vendor_id.value_or("") + device_id.value_or(""));
  } else {
    if (vendor_id) parts.push_back(std::string(usb ? "VID_" : "VEN_") + *vendor_id);
    if (device_id) parts.push_back(std::string(usb ? "PID_" : "DEV_") + *device_id);
  }
  if (subsys) parts.push_back("SUBSYS_" + *subsys);
  if (revision) parts.push_back("REV_" + *revision);
  if (base_class_code) {
    std::string cc = "CC_" + *base_class_code;
    if (subclass_code) {
      cc += *subclass_code;
      if (programming_interface_code) cc += *programming_interface_code;
    }
    parts.push_back(cc);
  }
  if (parts.empty()) return device_type;
  std::string out = device_type + "\\";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "&" : "") + parts[i];
  return out;
}

std::string INFHardwareID::repr() const { return "INFHardwareID(" + to_string() + ")"; }

std::string INFAddRegDirective::repr() const {
  std::string s = "INFAddRegDirective(reg_root=" + reg_root;
  s += ", subkey=" + subkey.value_or("None");
  s += ", value_entry_name=" + value_entry_name.value_or("None");
  s += ", flags=" + (flags ? std::to_string(*flags) : std::string("None"));
  s += ", values=[";
  for (size_t i = 0; i < values.size(); ++i) s += (i ? ", " : "") + values[i];
  return s + "])";
}

std::vector<INFHardwareID> INFDevice::hardware_ids() const {
  std::vector<INFHardwareID> out;
  if (hardware_id) out.push_back(*hardware_id);
  out.insert(out.end(), compatible_ids.begin(), compatible_ids.end());
  return out;
}

std::string reg_dword(int64_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "dword:%08llx", static_cast<unsigned long long>(value));
  return buf;
}

std::string reg_hex_bytes(std::string_view bytes, bool null_terminated) {
  static const char* digits = "0123456789abcdef";
  std::string data(bytes);
  if (null_terminated) data.append(2, '\0');
  std::string out;
  out.reserve(data.size() * 3);
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out += ',';
    auto b = static_cast<uint8_t>(data[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string reg_hex_text(std::string_view utf8, bool null_terminated) {
  return reg_hex_bytes(utf8_to_utf16le(utf8), null_terminated);
}

std::string reg_multi_sz_bytes(const std::vector<std::string>& values) {
  if (values.empty()) throw ValueError("No values given");
  std::string out = "hex(7):";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + reg_hex_bytes(values[i]);
  return out + ",00,00";
}

std::string reg_multi_sz(const std::vector<std::string>& utf8_values) {
  std::vector<std::string> raw;
  raw.reserve(utf8_values.size());
  for (const auto& v : utf8_values) raw.push_back(utf8_to_utf16le(v));
  return reg_multi_sz_bytes(raw);
}

std::string reg_expand_sz_bytes(std::string_view bytes) { return "hex(2):" + reg_hex_bytes(bytes); }

std::string reg_expand_sz(std::string_view utf8) {
  return reg_expand_sz_bytes(utf8_to_utf16le(utf8));
}

double current_timestamp() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

int64_t to_int(std::string_view text, std::optional<int> base) {
  if (text.empty()) return 0;
  std::optional<int64_t> v = python_int(text, base.value_or(0));
  if (!v && !base) v = python_int(text, 16);
  if (!v) {
    throw ValueError("invalid literal for int() with base " + std::to_string(base.value_or(16)) +
                     ": '" + std::string(text) + "'");
  }
  return *v;
}

uint64_t calc_hash(std::string_view data) {
  uint64_t h = 0;
  for (char c : data) h = h * 39 + static_cast<uint8_t>(c);
  return __builtin_bswap64(h);
}

std::string hash_text(uint64_t hash) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08llx", static_cast<unsigned long long>(hash));
  return buf;
}

}  // namespace zorv::windows
