#include "system/inventory/sources.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/legacy/formatting.h"
#include "foundation/logging/logger.h"
#include "foundation/text/pattern.h"
#include "system/internal/text.h"

namespace zorv::system::inventory {

using internal::lower;
using internal::trim;

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.system.inventory"); }

std::string g(const Pattern::Groups& m, size_t i) { return std::string(m[i].value_or("")); }

std::vector<std::string> sorted_entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Value parse_lspci(const std::vector<std::string>& lines) {
  static const Pattern dev_re(
      R"(([0-9.:a-f]+)[ \t\n\r\f\x0b]+([0-9a-f]+):[ \t\n\r\f\x0b]+([0-9a-f]+):([0-9a-f]+)[ \t\n\r\f\x0b]*(\(rev ([^\)]+)\)|))");
  static const Pattern sub_re(
      R"([ \t\n\r\f\x0b]*Subsystem:[ \t\n\r\f\x0b]+([0-9a-f]+):([0-9a-f]+)[ \t\n\r\f\x0b]*)");
  Value table = Value::map();
  Value* current = nullptr;
  for (const std::string& line : lines) {
    if (trim(line).empty()) continue;
    if (auto m = dev_re.search(line)) {
      Value rec = Value::map({{"vendorId", Value(forceHardwareVendorId(Value(g(*m, 3))))},
                              {"deviceId", Value(forceHardwareDeviceId(Value(g(*m, 4))))},
                              {"subsystemVendorId", Value("")},
                              {"subsystemDeviceId", Value("")},
                              {"revision", Value(g(*m, 6))}});
      current = &table.as_map().set(g(*m, 1), rec);
    } else if (auto m = sub_re.search(line)) {
      if (!current) continue;
      (*current)["subsystemVendorId"] = Value(forceHardwareVendorId(Value(g(*m, 1))));
      (*current)["subsystemDeviceId"] = Value(forceHardwareDeviceId(Value(g(*m, 2))));
    }
  }
  return table;
}

Value parse_codec(const std::vector<std::string>& lines) {
  Value rec = Value::map();
  const auto after = [](const std::string& l, char c) {
    const size_t p = l.find(c);
    return p == std::string::npos ? std::string() : trim(l.substr(p + 1));
  };
  for (const std::string& line : lines) {
    if (line.rfind("Codec:", 0) == 0) {
      rec["codec"] = Value(after(line, ':'));
    } else if (line.rfind("Address:", 0) == 0) {
      rec["address"] = Value(after(line, ':'));
    } else if (line.rfind("Vendor Id:", 0) == 0 || line.rfind("Subsystem Id:", 0) == 0) {
      const std::string hex = after(line, 'x');
      const bool sub = line[0] == 'S';
      rec[sub ? "subsystemVendorId" : "vendorId"] =
          Value(forceHardwareVendorId(Value(hex.substr(0, 4))));
      rec[sub ? "subsystemDeviceId" : "deviceId"] =
          Value(forceHardwareDeviceId(Value(hex.size() > 4 ? hex.substr(4, 4) : "")));
    } else if (line.rfind("Revision Id:", 0) == 0) {
      rec["revision"] = Value(after(line, 'x'));
    }
  }
  return rec;
}

Value read_hdaudio(const std::string& root) {
  Value table = Value::map();
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return table;
  static const Pattern card_re("^card[0-9]$");
  static const Pattern codec_re("^codec#[0-9]$");
  for (const std::string& card : sorted_entries(root)) {
    if (!card_re.matches(card)) continue;
    logger().debug("Found hdaudio card '{}'", card);
    for (const std::string& codec : sorted_entries(root + "/" + card)) {
      const std::string path = root + "/" + card + "/" + codec;
      if (!codec_re.matches(codec) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        continue;
      logger().debug("   Found hdaudio codec '{}'", codec);
      Value rec = parse_codec(internal::read_lines(path));
      logger().debug("      Codec info: '{}'", rec.str());
      table.as_map().set(card + codec, rec);
    }
  }
  return table;
}

Value parse_lsusb(const std::vector<std::string>& lines) {
  static const Pattern bus_re(
      R"(^Bus[ \t\n\r\f\x0b]+([0-9]+)[ \t\n\r\f\x0b]+Device[ \t\n\r\f\x0b]+([0-9]+):[ \t\n\r\f\x0b]+ID[ \t\n\r\f\x0b]+([0-9a-fA-F]{4}):([0-9a-fA-F]{4})[ \t\n\r\f\x0b]*(.*)$)");
  static const Pattern status_re(
      R"(^([ \t\n\r\f\x0b]*)Device[ \t\n\r\f\x0b]+Status:[ \t\n\r\f\x0b]+([^ \t\n\r\f\x0b]+)[ \t\n\r\f\x0b]*$)");
  static const Pattern qualifier_re(
      R"(^([ \t\n\r\f\x0b]*)Device[ \t\n\r\f\x0b]+Qualifier[ \t\n\r\f\x0b]+.*:[ \t\n\r\f\x0b]*$)");
  static const Pattern descriptor_re(
      R"(^([ \t\n\r\f\x0b]*)(.*)[ \t\n\r\f\x0b]+Descriptor:[ \t\n\r\f\x0b]*$)");
  static const Pattern heading_re(R"(^([ \t\n\r\f\x0b]*)([^\:]+):[ \t\n\r\f\x0b]*$)");
  static const Pattern keyline_re(R"(^([ \t\n\r\f\x0b]*)([^ \t\n\r\f\x0b]+)[ \t\n\r\f\x0b]+(.*)$)");
  static const char* kSections[] = {"device",     "configuration", "interface",
                                    "hid device", "hub",           "qualifier"};
  Value table = Value::map();
  Value* dev = nullptr;
  std::string descriptor, key;
  int64_t indent = -1;
  bool status_mode = false;
  try {
    for (const std::string& line : lines) {
      if (trim(line).empty() || line.find("** UNAVAILABLE **") != std::string::npos) continue;
      if (auto m = bus_re.search(line)) {
        logger().debug("Device: {}:{}", g(*m, 1), g(*m, 2));
        Value d = Value::map();
        for (const char* s : kSections) d[s] = Value::map();
        d["endpoint"] = Value::list();
        d["status"] = Value::list();
        dev = &table.as_map().set(g(*m, 1) + ":" + g(*m, 2), d);
        descriptor.clear();
        key.clear();
        indent = -1;
        status_mode = false;
        continue;
      }
      if (!dev) continue;
      if (status_mode) {
        (*dev)["status"].as_list().emplace_back(trim(line));
        continue;
      }
      if (auto m = status_re.search(line)) {
        (*dev)["status"] = Value::list({Value(g(*m, 2))});
        status_mode = true;
        continue;
      }
      if (qualifier_re.matches(line)) {
        logger().debug("Qualifier");
        descriptor = "qualifier";
        key.clear();
        indent = -1;
        continue;
      }
      if (auto m = descriptor_re.search(line)) {
        descriptor = lower(trim(g(*m, 2)));
        logger().debug("Descriptor: {}", descriptor);
        if (descriptor == "endpoint") (*dev)["endpoint"].as_list().push_back(Value::map());
        key.clear();
        indent = -1;
        continue;
      }
      if (descriptor.empty()) {
        logger().error("No descriptor");
        continue;
      }
      const bool known =
          descriptor == "endpoint" ||
          std::find(std::begin(kSections), std::end(kSections), descriptor) != std::end(kSections);
      if (!known) {
        logger().error("Unknown descriptor '{}'", descriptor);
        continue;
      }
      std::string k, v;
      if (auto m = heading_re.search(line)) {
        indent = static_cast<int64_t>(g(*m, 1).size());
        continue;
      } else if (auto m = keyline_re.search(line)) {
        const int64_t ind = static_cast<int64_t>(g(*m, 1).size());
        if (indent != -1 && ind > indent) {
          k = key;
          v = trim(line);
        } else {
          k = g(*m, 2);
          v = trim(g(*m, 3));
          indent = ind;
        }
      }
      logger().debug("key: '{}', value: '{}'", k, v);
      if (k.empty() || v.empty()) continue;
      key = k;
      Value& section =
          descriptor == "endpoint" ? (*dev)["endpoint"].as_list().back() : (*dev)[descriptor];
      Value& list = section[k];
      if (!list.is_list()) list = Value::list();
      list.as_list().emplace_back(v);
    }
  } catch (const std::exception& e) {
    logger().error("{}", e.what());
  }
  logger().trace("Parsed lsusb info: {}", table.str());
  return table;
}

Value parse_dmidecode(const std::vector<std::string>& lines) {
  static const Pattern kv_re(R"(([ \t\n\r\f\x0b]+)([^:]+):(.*))");
  Value table = Value::map();
  Value* record = nullptr;
  bool started = false, want_type = false;
  std::string key;
  for (const std::string& line : lines) {
    if (trim(line).empty()) continue;
    if (line.rfind("Handle", 0) == 0) {
      started = true;
      want_type = true;
      record = nullptr;
      key.clear();
      continue;
    }
    if (!started) continue;
    try {
      if (want_type) {
        want_type = false;
        const std::string type = trim(line);
        if (lower(type) == "end of table") break;
        Value& list = table[type];
        if (!list.is_list()) list = Value::list();
        list.as_list().push_back(Value::map());
        record = &list.as_list().back();
        continue;
      }
      if (!record) continue;
      if (auto m = kv_re.search(line)) {
        key = trim(g(*m, 2));
        (*record)[key] = legacy::removeUnit(Value(trim(g(*m, 3))));
      } else if (!key.empty()) {
        Value& v = (*record)[key];
        if (!v.is_list()) {
          Value former = v;
          v = Value::list();
          if (former.truthy()) v.as_list().push_back(former);
        }
        v.as_list().push_back(legacy::removeUnit(Value(trim(line))));
      }
    } catch (const std::exception& e) {
      logger().error("Error while parsing dmidecode output '{}': {}", line, e.what());
    }
  }
  logger().trace("Parsed dmidecode info: {}", table.str());
  return table;
}

std::string clean_lshw_xml(const std::vector<std::string>& lines) {
  std::string xml;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) xml += '\n';
    xml += lines[i];
  }
  std::string out;
  out.reserve(xml.size());
  for (size_t i = 0; i < xml.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(xml[i]);
    if (c <= 0x08) {
      out += '.';
    } else if (c == 0xC2 && i + 1 < xml.size() &&
               (static_cast<unsigned char>(xml[i + 1]) == 0xBD ||
                static_cast<unsigned char>(xml[i + 1]) == 0xBF)) {
      out += '.';
      ++i;
    } else if (c == 0xC3 && i + 1 < xml.size() &&
               (static_cast<unsigned char>(xml[i + 1]) == 0x9D ||
                static_cast<unsigned char>(xml[i + 1]) == 0xAF)) {
      out += '.';
      ++i;
    } else if (c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F)) {
      // Other control characters are not allowed in XML either.
      out += '.';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace zorv::system::inventory
