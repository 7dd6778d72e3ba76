#include "windows/inf/registry_text.h"

#include <algorithm>
#include <cmath>

#include "foundation/errors.h"
#include "windows/internal/binary.h"

namespace zorv::windows {

namespace {

std::string strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

std::string value_prefix(const std::optional<std::string>& name) {
  if (!name || name->empty()) return "@=";
  return reg_string(*name) + "=";
}

std::string hardware_id_text(const std::optional<INFHardwareID>& id) {
  return id ? id->repr() : std::string("None");
}

std::vector<INFDevice> devices_for(INFFile& inf, const INFTargetOSVersion& target,
                                   const std::optional<INFHardwareID>& hardware_id) {
  auto devices = inf.get_devices(target, std::nullopt, hardware_id);
  if (devices.empty())
    throw ValueError("No devices found for " + target.repr() + " and " +
                     hardware_id_text(hardware_id));
  return devices;
}

const std::vector<std::string> kEmpty;

}  // namespace

void RegistryMap::enter(const std::string& key) {
  if (entries_.emplace(key, Entry{}).second) order_.push_back(key);
}

void RegistryMap::add(const std::string& key, const std::string& line) {
  enter(key);
  Entry& e = entries_[key];
  if (e.seen.insert(line).second) e.lines.push_back(line);
}

void RegistryMap::set(const std::string& key, std::vector<std::string> lines) {
  enter(key);
  Entry& e = entries_[key];
  e.lines.clear();
  e.seen.clear();
  for (auto& l : lines)
    if (e.seen.insert(l).second) e.lines.push_back(std::move(l));
}

void RegistryMap::merge(const RegistryMap& other) {
  for (const auto& key : other.order_) {
    enter(key);
    for (const auto& l : other.lines(key)) add(key, l);
  }
}

void RegistryMap::replace_from(const RegistryMap& other) {
  for (const auto& key : other.order_) set(key, other.lines(key));
}

const std::vector<std::string>& RegistryMap::lines(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? kEmpty : it->second.lines;
}

std::string RegistryMap::text() const {
  std::vector<const std::string*> keys;
  keys.reserve(order_.size());
  for (const auto& k : order_) keys.push_back(&k);
  std::sort(keys.begin(), keys.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  std::string out;
  for (const auto* k : keys) {
    out += "[" + *k + "]\r\n";
    for (const auto& l : entries_.at(*k).lines) out += l + "\r\n";
    out += "\r\n";
  }
  return out;
}

std::string reg_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

RegistryMap render_add_reg(const std::vector<INFAddRegDirective>& directives,
                           const std::string& reference_key) {
  RegistryMap map;
  for (const auto& d : directives) {
    std::string key;
    if (d.reg_root == "HKR")
      key = reference_key;
    else if (d.reg_root == "HKCR")
      key = "HKEY_CLASSES_ROOT";
    else if (d.reg_root == "HKCU")
      key = "HKEY_CURRENT_USER";
    else if (d.reg_root == "HKLM")
      key = "HKEY_LOCAL_MACHINE";
    else if (d.reg_root == "HKU")
      key = "HKEY_USERS";
    else
      throw NotImplementedError("Root not implemented: " + d.repr());
    if (d.subkey && !d.subkey->empty()) key += "\\" + *d.subkey;
    map.enter(key);
    // A line with only root and subkey enters the key.
    if (!d.value_entry_name || d.flags == FLG_ADDREG_KEYONLY) continue;
    int64_t type = d.flags.value_or(0) & FLG_ADDREG_TYPE_MASK;
    std::string first = d.values.empty() ? std::string() : strip_quotes(d.values[0]);
    std::string value;
    if (type == FLG_ADDREG_TYPE_SZ) {
      value = reg_string(first);
    } else if (type == FLG_ADDREG_TYPE_MULTI_SZ) {
      std::vector<std::string> strings;
      for (const auto& v : d.values) strings.push_back(strip_quotes(v));
      value = strings.empty() ? "hex(7):00,00" : reg_multi_sz(strings);
    } else if (type == FLG_ADDREG_TYPE_EXPAND_SZ) {
      value = reg_expand_sz(first);
    } else if (type == FLG_ADDREG_TYPE_DWORD) {
      value = reg_dword(to_int(d.values.empty() ? std::string("0") : d.values[0], 0));
    } else if (type == FLG_ADDREG_TYPE_BINARY) {
      value = "hex:";
      for (size_t i = 0; i < d.values.size(); ++i) value += (i ? "," : "") + d.values[i];
    } else if (type == FLG_ADDREG_TYPE_NONE) {
      throw NotImplementedError("Type NONE not implemented: " + d.repr());
    } else {
      throw NotImplementedError("Flag not implemented: " + d.repr());
    }
    map.add(key, value_prefix(d.value_entry_name) + value);
  }
  return map;
}

std::string filetime_bytes(double seconds) {
  auto ticks = static_cast<uint64_t>(std::llround((seconds + 11644473600.0) * 1e7));
  return internal::le_bytes(ticks, 8);
}

std::string driver_package_version(const INFVersion& version) {
  std::string out("\x00\xff\x09\x00\x00\x00\x00\x00", 8);
  out += internal::guid_to_windows_bytes(version.ClassGUID);
  out += internal::le_bytes(
      (static_cast<uint64_t>(version.DriverVer.date) + 11644473600ull) * 10000000ull, 8);
  for (int i = 3; i >= 0; --i)
    out += internal::le_bytes(static_cast<uint64_t>(version.DriverVer.version[i]), 2);
  out.append(8, '\0');
  return out;
}

std::string get_driver_database_dir_name(INFFile& inf, InfArchitecture architecture) {
  return inf.inf_name() + "_" + std::string(architecture_inf_value(architecture)) + "_" +
         hash_text(inf.hash());
}

std::string get_services_reg(INFFile& inf, const INFTargetOSVersion& target,
                             const std::optional<INFHardwareID>& hardware_id,
                             const std::string& oem_inf_name, const std::string& services_root) {
  RegistryMap map;
  for (const auto& device : devices_for(inf, target, hardware_id)) {
    for (const auto& directive : device.install_directives) {
      const auto* svc = std::get_if<INFServiceInstallDirective>(&directive);
      if (!svc) continue;
      std::string key = services_root + "\\" + svc->ServiceName;
      std::vector<std::string> lines;
      // Without a service binary Windows takes its default driver path.
      if (svc->ServiceBinary)
        lines.push_back("\"ImagePath\"=" + reg_expand_sz(*svc->ServiceBinary));
      std::string display = svc->DisplayName.value_or("");
      std::string placeholder = inf.placeholder_of(display).value_or("");
      lines.push_back("\"DisplayName\"=" +
                      reg_string("@" + oem_inf_name + "," + placeholder + ";" + display));
      lines.push_back("\"Type\"=" + reg_dword(svc->ServiceType.value_or(0)));
      lines.push_back("\"Start\"=" + reg_dword(svc->StartType.value_or(0)));
      lines.push_back("\"ErrorControl\"=" + reg_dword(svc->ErrorControl.value_or(0)));
      lines.push_back("\"Owners\"=" + reg_multi_sz({oem_inf_name}));
      if (svc->LoadOrderGroup) lines.push_back("\"Group\"=" + reg_string(*svc->LoadOrderGroup));
      map.set(key, std::move(lines));
      map.merge(render_add_reg(svc->AddReg, key));
    }
  }
  return map.text();
}

std::string get_driver_database_reg(INFFile& inf, const INFTargetOSVersion& target,
                                    const std::optional<INFHardwareID>& hardware_id,
                                    const std::string& oem, const std::string& root,
                                    std::optional<double> now) {
  auto devices = devices_for(inf, target, hardware_id);
  std::vector<std::pair<std::string, std::vector<const INFDevice*>>> configurations;
  for (const auto& d : devices) {
    auto it = std::find_if(configurations.begin(), configurations.end(),
                           [&](const auto& c) { return c.first == d.configuration; });
    if (it == configurations.end())
      configurations.push_back({d.configuration, {&d}});
    else
      it->second.push_back(&d);
  }
  RegistryMap map;
  const std::string oem_name = reg_string(oem) + "=";
  for (const auto& d : devices) {
    if (d.hardware_id)
      map.set(root + "\\DeviceIds\\" + d.hardware_id->to_string(), {oem_name + "hex:01,ff,00,00"});
    for (const auto& c : d.compatible_ids)
      map.set(root + "\\DeviceIds\\" + c.to_string(), {oem_name + "hex:02,ff,00,00"});
  }
  std::string dir = get_driver_database_dir_name(inf, target.Architecture);
  std::vector<std::string> config_names;
  for (const auto& c : configurations) config_names.push_back(c.first);
  map.set(root + "\\DriverInfFiles\\" + oem,
          {"@=" + reg_multi_sz({dir}), "\"Active\"=" + reg_string(dir),
           "\"Configurations\"=" + reg_multi_sz(config_names)});
  const INFVersion& version = *inf.version();
  std::string package = root + "\\DriverPackages\\" + dir;
  map.set(package, {"\"Version\"=hex:" + reg_hex_bytes(driver_package_version(version), false),
                    "\"Provider\"=" + reg_string(version.Provider),
                    "\"InfName\"=" + reg_string(inf.inf_name()), "\"OemPath\"=\"zorv\"",
                    "\"ImportDate\"=hex:" +
                        reg_hex_bytes(filetime_bytes(now.value_or(current_timestamp())), false),
                    "\"SignerName\"=\"Microsoft Windows Hardware Compatibility Publisher\"",
                    "\"SignerScore\"=" + reg_dword(0x0D000005),
                    "\"StatusFlags\"=" + reg_dword(0x12), "@=" + reg_string(oem)});
  map.enter(package + "\\Configurations");
  for (const auto& [name, devs] : configurations) {
    std::vector<const INFServiceInstallDirective*> services;
    std::vector<INFAddRegDirective> device_regs;
    for (const auto* d : devs)
      for (const auto& directive : d->install_directives) {
        if (const auto* s = std::get_if<INFServiceInstallDirective>(&directive))
          services.push_back(s);
        if (const auto* r = std::get_if<INFAddRegDirective>(&directive)) {
          auto ref = r->section ? r->section->ref_section : nullptr;
          if (ref && (ref->type == INFSectionType::DD_INSTALL ||
                      ref->type == INFSectionType::DD_INSTALL_HW))
            device_regs.push_back(*r);
        }
      }
    std::string ckey = package + "\\Configurations\\" + name;
    std::vector<std::string> lines;
    if (!services.empty()) lines.push_back("\"Service\"=" + reg_string(services[0]->ServiceName));
    lines.push_back("\"ConfigScope\"=" + reg_dword(7));
    lines.push_back("\"ConfigFlags\"=" + reg_dword(0));
    map.set(ckey, std::move(lines));
    map.enter(ckey + "\\Device");
    map.replace_from(render_add_reg(device_regs, ckey + "\\Device"));
    map.enter(ckey + "\\Services");
    for (const auto* s : services) {
      std::string skey = ckey + "\\Services\\" + s->ServiceName;
      bool empty_subkey =
          std::any_of(s->AddReg.begin(), s->AddReg.end(),
                      [](const INFAddRegDirective& r) { return !r.subkey || r.subkey->empty(); });
      if (!empty_subkey) map.enter(skey);
      map.replace_from(render_add_reg(s->AddReg, skey));
    }
  }
  map.enter(package + "\\Descriptors");
  std::string previous_parent;
  for (const auto& d : devices) {
    for (const auto& id : d.hardware_ids()) {
      std::string key = package + "\\Descriptors\\" + id.to_string();
      std::string parent = key.substr(0, key.rfind('\\'));
      if (parent != previous_parent) map.enter(parent);
      previous_parent = parent;
      map.set(key, {"\"Configuration\"=" + reg_string(d.configuration),
                    "\"Manufacturer\"=" + reg_string(d.manufacturer),
                    "\"Description\"=" + reg_string(d.description)});
    }
  }
  return map.text();
}

}  // namespace zorv::windows
