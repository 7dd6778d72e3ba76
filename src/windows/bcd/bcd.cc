#include "windows/bcd/bcd.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "foundation/coding/compression.h"
#include "foundation/errors.h"
#include "foundation/text/utf8.h"
#include "windows/internal/binary.h"

namespace zorv::windows {

namespace {

using internal::le_bytes;

constexpr const char* kBootManager = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
constexpr int kRegSz = 1, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7;

const char* name_of(const std::vector<BcdCodeName>& table, int64_t code) {
  for (const auto& e : table)
    if (e.code == code) return e.name;
  return "unknown";
}

std::string strip_braces(std::string_view s) {
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
  return std::string(s);
}

std::string hex_pairs(std::string_view data) {
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out += ',';
    out += fmt::format("{:02x}", static_cast<uint8_t>(data[i]));
  }
  return out;
}

// A REG_SZ text up to its terminating NUL.
std::string registry_text(std::string_view data) {
  size_t nul = internal::find_utf16_nul(data, 0);
  return utf16le_to_utf8(data.substr(0, nul == std::string_view::npos ? data.size() : nul));
}

void require_length(std::string_view data, size_t length) {
  if (data.size() < length)
    throw ValueError(
        fmt::format("Device data too short: {} bytes, {} needed", data.size(), length));
}

std::string element_key(uint32_t id) { return fmt::format("{:x}", id); }

std::string base64_decode(std::string_view text) {
  std::string compact;
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ') compact += c;
  std::string out(compact.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(compact.data()),
                          static_cast<int>(compact.size()));
  if (n < 0) throw ValueError("Invalid base64 text");
  size_t padding = 0;
  if (!compact.empty() && compact.back() == '=') ++padding;
  if (compact.size() > 1 && compact[compact.size() - 2] == '=') ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

}  // namespace

const std::vector<BcdCodeName>& bcd_object_types() {
  static const std::vector<BcdCodeName> t = {
      {1, "application object"}, {2, "inherit object"}, {3, "device object"}};
  return t;
}

const std::vector<BcdCodeName>& bcd_image_types() {
  static const std::vector<BcdCodeName> t = {{1, "firmware application"},
                                             {2, "windows boot application"},
                                             {3, "legacy loader application"},
                                             {4, "real-mode application"}};
  return t;
}

const std::vector<BcdCodeName>& bcd_application_types() {
  static const std::vector<BcdCodeName> t = {
      {1, "fwbootmgr"}, {2, "bootmgr"},  {3, "osloader"},   {4, "resume"},       {5, "memdiag"},
      {6, "ntldr"},     {7, "setupldr"}, {8, "bootsector"}, {9, "startup\tall"}, {10, "bootapp"}};
  return t;
}

const std::vector<BcdCodeName>& bcd_inherit_types() {
  static const std::vector<BcdCodeName> t = {{1, "inheritable by any object"},
                                             {2, "inheritable by application objects"},
                                             {3, "inheritable by device objects"}};
  return t;
}

const std::vector<BcdCodeName>& bcd_device_types() {
  static const std::vector<BcdCodeName> t = {
      {0, "disk"}, {2, "legacy partition"}, {3, "serial"}, {4, "udp"},
      {5, "boot"}, {6, "partition"},        {8, "locate"}};
  return t;
}

const std::vector<BcdObject>& bcd_objects() {
  static const std::vector<BcdObject> t = {
      {"0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9", "GUID_EMS_SETTINGS_GROUP", "{emssettings}"},
      {"1afa9c49-16ab-4a5c-901b-212802da9460", "GUID_RESUME_LOADER_SETTINGS_GROUP",
       "{resumeloadersettings}"},
      {"1cae1eb7-a0df-4d4d-9851-4860e34ef535", "GUID_DEFAULT_BOOT_ENTRY", "{default}"},
      {"313e8eed-7098-4586-a9bf-309c61f8d449", "GUID_KERNEL_DEBUGGER_SETTINGS_GROUP",
       "{kerneldbgsettings}"},
      {"4636856e-540f-4170-a130-a84776f4c654", "GUID_DEBUGGER_SETTINGS_GROUP", "{eventsettings}"},
      {"466f5a88-0af2-4f76-9038-095b170dc21c", "GUID_WINDOWS_LEGACY_NTLDR", "{ntldr}"},
      {"5189b25c-5558-4bf2-bca4-289b11bd29e2", "GUID_BAD_MEMORY_GROUP", "{badmemory}"},
      {"6efb52bf-1766-41db-a6b3-0ee5eff72bd7", "GUID_BOOT_LOADER_SETTINGS_GROUP",
       "{bootloadersettings}"},
      {"7254a080-1510-4e85-ac0f-e7fb3d444736", "GUID_WINDOWS_SETUP_EFI", nullptr},
      {"7ea2e1ac-2e61-4728-aaa3-896d9d0a9f0e", "GUID_GLOBAL_SETTINGS_GROUP", "{globalsettings}"},
      {"7ff607e0-4395-11db-b0de-0800200c9a66", "GUID_HYPERVISOR_SETTINGS_GROUP",
       "{hypervisorsettings}"},
      {"9dea862c-5cdd-4e70-acc1-f32b344d4795", "GUID_WINDOWS_BOOTMGR", "{bootmgr}"},
      {"a1943bbc-ea85-487c-97c7-c9ede908a38a", "GUID_WINDOWS_OS_TARGET_TEMPLATE_PCAT", nullptr},
      {"a5a30fa2-3d06-4e9f-b5f4-a01df9d1fcba", "GUID_FIRMWARE_BOOTMGR", "{fwbootmgr}"},
      {"ae5534e0-a924-466c-b836-758539a3ee3a", "GUID_WINDOWS_SETUP_RAMDISK_OPTIONS",
       "{ramdiskoptions}"},
      {"b012b84d-c47c-4ed5-b722-c0c42163e569", "GUID_WINDOWS_OS_TARGET_TEMPLATE_EFI", nullptr},
      {"b2721d73-1db4-4c62-bf78-c548a880142d", "GUID_WINDOWS_MEMORY_TESTER", "{memdiag}"},
      {"cbd971bf-b7b8-4885-951a-fa03044f5d71", "GUID_WINDOWS_SETUP_PCAT", nullptr},
      {"fa926493-6f1c-4193-a414-58f0b2456d1e", "GUID_CURRENT_BOOT_ENTRY", "{current}"},
  };
  return t;
}

const std::vector<BcdElement>& osloader_elements() {
  static const std::vector<BcdElement> t = {
      {0x11000001, "BCDE_LIBRARY_TYPE_APPLICATION_DEVICE", "device"},
      {0x12000002, "BCDE_LIBRARY_TYPE_APPLICATION_PATH", "path"},
      {0x12000004, "BCDE_LIBRARY_TYPE_DESCRIPTION", "description"},
      {0x12000005, "BCDE_LIBRARY_TYPE_PREFERRED_LOCALE", "locale"},
      {0x14000006, "BCDE_LIBRARY_TYPE_INHERIT", "inherit"},
      {0x16000049, "BCDE_LIBRARY_TYPE_ALLOW_PRERELEASE_SIGNATURES", "testsigning"},
      {0x21000001, "BCDE_OSLOADER_TYPE_OS_DEVICE", "osdevice"},
      {0x22000002, "BCDE_OSLOADER_TYPE_SYSTEM_ROOT", "systemroot"},
      {0x26000090, "BCDE_OSLOADER_TYPE_LOG_INITIALIZATION", "bootlog"},
      {0x260000a0, "BCDE_OSLOADER_TYPE_KERNEL_DEBUGGER_ENABLED", "debug"},
  };
  return t;
}

std::string bcd_template_bytes() {
  return coding::decompress_data(base64_decode(kBcdTemplateBase64), "gzip");
}

BCD::BCD(std::string filename, bool create_from_template) : filename_(std::move(filename)) {
  if (create_from_template) write_template();
  struct stat st;
  if (::stat(filename_.c_str(), &st) != 0)
    throw OSError(ENOENT, "BCD not found: " + filename_, filename_);
  hive_ = std::make_unique<Hive>(filename_, true);
}

void BCD::write_template() const {
  std::string bytes = bcd_template_bytes();
  std::ofstream out(filename_, std::ios::binary | std::ios::trunc);
  if (!out) OSError::raise(errno ? errno : EIO, filename_);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) OSError::raise(errno ? errno : EIO, filename_);
}

Hive::Node BCD::get_node_by_path(const std::optional<std::string>& path) const {
  Hive::Node node = hive_->root();
  if (!path) return node;
  size_t pos = 0;
  const std::string& p = *path;
  while (pos <= p.size()) {
    size_t next = p.find('\\', pos);
    if (next == std::string::npos) next = p.size();
    std::string name = p.substr(pos, next - pos);
    pos = next + 1;
    if (name.empty()) continue;
    auto child = hive_->node_get_child(node, name);
    if (!child) throw ValueError("Node not found: " + name);
    node = *child;
  }
  return node;
}

void BCD::tree_lines(Hive::Node node, const std::string& shown, std::string& out,
                     std::unordered_set<Hive::Node>& seen, int depth) const {
  // Each key of a sound hive has one parent: a key met twice, or a chain
  // deeper than the registry allows, is a damaged or crafted file whose walk
  // would not end.
  if (!seen.insert(node).second || depth > kMaxKeyDepth)
    throw OSError(EINVAL, fmt::format("Key loop in {} at {}", filename_, shown), filename_);
  out += "[" + shown + "]\n";
  for (auto v : hive_->node_values(node)) out += format_value(v, true) + "\n";
  out += "\n";
  for (auto child : hive_->node_children(node)) {
    std::string path = shown + "\\" + hive_->node_name(child);
    std::string child_shown = path.rfind("\\\\", 0) == 0 ? path : "\\" + path;
    tree_lines(child, child_shown, out, seen, depth + 1);
  }
}

std::string BCD::tree_text(const std::optional<std::string>& path) const {
  Hive::Node node = get_node_by_path(path);
  std::string shown;
  if (node == hive_->root()) {
    shown = "\\";
  } else {
    shown = path->rfind("\\\\", 0) == 0 ? *path : "\\" + *path;
  }
  std::string out;
  std::unordered_set<Hive::Node> seen;
  tree_lines(node, shown, out, seen, 0);
  return out;
}

Value BCD::get_value(Hive::ValueHandle value) const {
  int type = 0;
  std::string data = hive_->value_value(value, &type);
  if (type == kRegSz) return Value(registry_text(data));
  if (type == kRegDword) return Value(static_cast<int64_t>(hive_->value_dword(value)));
  return Value::bytes(std::move(data));
}

std::string BCD::format_value(Hive::ValueHandle value, bool with_key) const {
  int type = 0;
  std::string data = hive_->value_value(value, &type);
  std::string text;
  if (type == kRegSz) {
    text = "\"" + registry_text(data) + "\"";
  } else if (type == kRegBinary || type == kRegMultiSz) {
    text = fmt::format("hex({}):{}", type, hex_pairs(data));
  } else if (type == kRegDword) {
    uint32_t v = static_cast<uint32_t>(hive_->value_dword(value));
    text = fmt::format("dword:0x{:08x} ({})", v, v);
  } else {
    text = fmt::format("{}:{}", type, hex_pairs(data));
  }
  if (!with_key) return text;
  return "\"" + hive_->value_key(value) + "\"=" + text;
}

Value BCD::decode_object_type(int64_t type_word) {
  uint32_t word = static_cast<uint32_t>(type_word);
  int64_t object = word >> 28 & 0xF, upper = word >> 20 & 0xF, app = word & 0xFFFFF;
  Value out = Value::map();
  out["object_type_raw"] = object;
  out["object_type"] = name_of(bcd_object_types(), object);
  if (object == 1) {
    out["image_type_raw"] = upper;
    out["image_type"] = name_of(bcd_image_types(), upper);
    out["application_type_raw"] = app;
    out["application_type"] = name_of(bcd_application_types(), app);
  } else if (object == 2) {
    out["inherit_type_raw"] = upper;
    out["inherit_type"] = name_of(bcd_inherit_types(), upper);
  }
  return out;
}

int BCD::get_device_info_offset(std::string_view data) {
  require_length(data, 16);
  return std::all_of(data.begin(), data.begin() + 16, [](char c) { return c == 0; }) ? 0 : 52;
}

Value BCD::decode_device_data(std::string_view data) {
  size_t d = static_cast<size_t>(get_device_info_offset(data));
  require_length(data, d + 88);
  Value out = Value::map();
  out["options_id"] = internal::guid_from_windows_bytes(data.substr(0, 16));
  int64_t kind = static_cast<uint8_t>(data[d + 16]);
  out["device_type_raw"] = kind;
  out["device_type"] = name_of(bcd_device_types(), kind);
  std::string ramdisk = utf16le_to_utf8(data.substr(d + 88));
  while (!ramdisk.empty() && ramdisk.back() == '\0') ramdisk.pop_back();
  out["ramdisk_path"] = ramdisk;
  if (kind == 6) {
    bool mbr =
        std::all_of(data.begin() + d + 60, data.begin() + d + 72, [](char c) { return c == 0; });
    if (mbr) {
      out["disk_id"] = static_cast<int64_t>(internal::read_u32(data, d + 56));
      out["partition_offset"] = static_cast<int64_t>(internal::read_u64(data, d + 32));
    } else {
      out["disk_id"] = internal::guid_from_windows_bytes(data.substr(d + 56, 16));
      out["partition_id"] = internal::guid_from_windows_bytes(data.substr(d + 32, 16));
    }
  }
  return out;
}

std::optional<Hive::ValueHandle> BCD::first_value(Hive::Node node) const {
  auto values = hive_->node_values(node);
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::string BCD::first_text(Hive::Node node) const {
  auto v = first_value(node);
  if (!v) throw ValueError("No value in " + hive_->node_name(node));
  return registry_text(hive_->value_value(*v));
}

std::string BCD::get_default_boot_entry_guid() const {
  return first_text(
      get_node_by_path(std::string("\\Objects\\") + kBootManager + "\\Elements\\23000003"));
}

std::vector<Hive::Node> BCD::get_application_object_node_ids(
    const std::optional<std::vector<std::string>>& filter) const {
  std::string default_id = get_default_boot_entry_guid();
  std::vector<Hive::Node> out;
  for (auto object : hive_->node_children(get_node_by_path(std::string("Objects")))) {
    auto description = hive_->node_get_child(object, "Description");
    if (!description) continue;
    auto type = first_value(*description);
    if (!type) continue;
    uint32_t word = static_cast<uint32_t>(hive_->value_dword(*type));
    if ((word >> 28) != 1) continue;
    if (filter && !filter->empty()) {
      std::string identifier = hive_->node_name(object);
      auto wanted = [&](const std::string& s) {
        return std::find(filter->begin(), filter->end(), s) != filter->end();
      };
      bool keep = wanted(identifier);
      std::string bare = strip_braces(identifier);
      for (const auto& o : bcd_objects())
        if (!keep && o.friendly && bare == o.guid) keep = wanted(o.friendly);
      if (!keep) {
        if (auto elements = hive_->node_get_child(object, "Elements"))
          if (auto desc = hive_->node_get_child(*elements, "12000004"))
            if (first_value(*desc)) keep = wanted(first_text(*desc));
      }
      if (!keep && identifier == default_id) keep = wanted("{default}");
      if (!keep) continue;
    }
    out.push_back(object);
  }
  return out;
}

Value BCD::boot_entry(Hive::Node node, const std::string& default_id) const {
  Value entry = Value::map();
  std::string identifier = hive_->node_name(node);
  entry["identifier"] = identifier;
  Value friendly;
  std::string bare = strip_braces(identifier);
  for (const auto& o : bcd_objects())
    if (bare == o.guid && o.friendly) friendly = Value(o.friendly);
  entry["friendly_name"] = friendly;
  entry["default"] = identifier == default_id;
  auto elements = hive_->node_get_child(node, "Elements");
  if (!elements) return entry;
  for (const auto& element : osloader_elements()) {
    if (element.id == 0x14000006) continue;
    auto key = hive_->node_get_child(*elements, element_key(element.id));
    if (!key) continue;
    auto v = first_value(*key);
    if (!v) continue;
    std::string data = hive_->value_value(*v);
    Value value;
    switch (element.id) {
      case 0x11000001:
      case 0x21000001:
        value = decode_device_data(data);
        break;
      case 0x16000049:
      case 0x26000090:
        value = Value(data == std::string(1, '\x01'));
        break;
      case 0x260000a0:
        value = Value::bytes(data);
        break;
      default:
        value = Value(registry_text(data));
    }
    entry[element.friendly] = std::move(value);
  }
  return entry;
}

std::vector<Value> BCD::get_boot_entries() const {
  std::string default_id = get_default_boot_entry_guid();
  std::vector<Value> out;
  for (auto node : get_application_object_node_ids()) out.push_back(boot_entry(node, default_id));
  return out;
}

Value BCD::get_boot_entry_by_id(const std::string& identifier) const {
  for (auto& entry : get_boot_entries())
    if (entry.as_map().at("identifier").as_string() == identifier) return entry;
  throw KeyError(fmt::format("Entry with identifier '{}' not found", identifier));
}

namespace {

std::string device_text(const Value& device) {
  const Map& d = device.as_map();
  int64_t kind = d.at("device_type_raw").as_int();
  std::string text;
  if (kind == 5) {
    text = "boot";
  } else if (kind == 6) {
    const Value& disk = d.at("disk_id");
    text = disk.is_int() ? fmt::format("0x{:08x}", disk.as_int()) : disk.as_string();
    text += ":";
    if (const Value* id = d.get("partition_id")) {
      text += id->as_string();
    } else if (const Value* offset = d.get("partition_offset")) {
      text += std::to_string(offset->as_int());
    } else {
      text += "?";
    }
  } else {
    text = fmt::format("Unsupported device type: {}/{}", kind, d.at("device_type").as_string());
  }
  const std::string& ramdisk = d.at("ramdisk_path").as_string();
  if (!ramdisk.empty())
    text = "ramdisk=[" + text + "]\\" + ramdisk + ",{" + d.at("options_id").as_string() + "}";
  return text;
}

}  // namespace

std::string BCD::boot_entries_text() const {
  static const char* const kKeys[] = {"friendly_name", "default", "description", "locale",
                                      "device",        "path",    "osdevice",    "systemroot",
                                      "testsigning",   "bootlog"};
  std::string out;
  for (const auto& entry : get_boot_entries()) {
    const Map& e = entry.as_map();
    out += e.at("identifier").as_string() + "\n";
    for (const char* key : kKeys) {
      const Value* v = e.get(key);
      if (!v) continue;
      std::string text;
      if (v->is_null()) {
        text = "";
      } else if (v->is_bool()) {
        text = v->as_bool() ? "yes" : "no";
      } else if (v->is_map()) {
        text = device_text(*v);
      } else {
        text = v->str();
      }
      out += fmt::format("{}: {}\n", key, text);
    }
    out += "\n";
  }
  return out;
}

void BCD::update_boot_entry(const std::optional<std::string>& entry,
                            const std::optional<std::string>& path,
                            const std::optional<std::string>& description,
                            const std::optional<std::string>& locale,
                            const std::optional<std::string>& system_root,
                            std::optional<bool> testsigning, std::optional<bool> bootlog) {
  std::optional<std::vector<std::string>> filter;
  if (entry && !entry->empty()) filter = std::vector<std::string>{*entry};
  struct Update {
    uint32_t id;
    int type;
    std::string data;
  };
  std::vector<Update> updates;
  auto text = [&](uint32_t id, const std::optional<std::string>& v) {
    if (v) updates.push_back({id, kRegSz, utf8_to_utf16le(*v)});
  };
  auto flag = [&](uint32_t id, std::optional<bool> v) {
    if (v) updates.push_back({id, kRegBinary, std::string(1, *v ? '\x01' : '\x00')});
  };
  text(0x12000002, path);
  text(0x12000004, description);
  text(0x12000005, locale);
  text(0x22000002, system_root);
  flag(0x16000049, testsigning);
  flag(0x26000090, bootlog);
  for (auto node : get_application_object_node_ids(filter)) {
    auto elements = hive_->node_get_child(node, "Elements");
    Hive::Node el = elements ? *elements : hive_->node_add_child(node, "Elements");
    for (const auto& u : updates) {
      std::string key = element_key(u.id);
      auto child = hive_->node_get_child(el, key);
      Hive::Node k = child ? *child : hive_->node_add_child(el, key);
      hive_->node_set_value(k, "Element", u.type, u.data);
    }
  }
  hive_->commit(filename_);
}

void BCD::delete_boot_entry(const std::optional<std::string>& entry) {
  std::optional<std::vector<std::string>> filter;
  if (entry && !entry->empty()) filter = std::vector<std::string>{*entry};
  for (auto node : get_application_object_node_ids(filter)) hive_->node_delete_child(node);
  hive_->commit(filename_);
}

void BCD::update_device_info(const Value& device_type, const Value& disk_id,
                             std::optional<uint64_t> partition_offset,
                             const std::optional<std::string>& partition_id,
                             const std::optional<std::string>& ramdisk_path,
                             const std::optional<std::string>& options_id,
                             const std::optional<std::vector<std::string>>& entries) {
  std::optional<int64_t> kind;
  if (!device_type.is_null()) {
    int64_t number = -1;
    if (device_type.is_string()) {
      for (const auto& t : bcd_device_types())
        if (device_type.as_string() == t.name) number = t.code;
    } else if (device_type.is_int() && !device_type.is_bool()) {
      number = device_type.as_int();
    }
    bool known = std::any_of(bcd_device_types().begin(), bcd_device_types().end(),
                             [&](const BcdCodeName& t) { return t.code == number; });
    if (!known) throw ValueError(fmt::format("Invalid device type '{}'", device_type.str()));
    kind = number;
  }
  std::string partition_guid, disk_guid, options_guid;
  if (partition_id) partition_guid = internal::guid_to_windows_bytes(strip_braces(*partition_id));
  if (options_id) options_guid = internal::guid_to_windows_bytes(strip_braces(*options_id));
  if (disk_id.is_string()) {
    disk_guid = internal::guid_to_windows_bytes(strip_braces(disk_id.as_string()));
  } else if (!disk_id.is_null() && (!disk_id.is_int() || disk_id.is_bool() ||
                                    disk_id.as_int() < 0 || disk_id.as_int() > 0xFFFFFFFFll)) {
    throw ValueError(fmt::format("Invalid disk id {}", disk_id.repr()));
  }

  for (auto node : get_application_object_node_ids(entries)) {
    auto elements = hive_->node_get_child(node, "Elements");
    if (!elements) continue;
    for (uint32_t id : {0x11000001u, 0x21000001u}) {
      auto key = hive_->node_get_child(*elements, element_key(id));
      if (!key) continue;
      auto v = first_value(*key);
      if (!v) continue;
      int type = 0;
      std::string data = hive_->value_value(*v, &type);
      std::string name = hive_->value_key(*v);
      size_t d = static_cast<size_t>(get_device_info_offset(data));
      if ((options_id || ramdisk_path) && d == 0) {
        require_length(data, 16);
        std::string header(16, '\x01');
        for (uint32_t word : {0u, 1u, 160u, 0u, 3u, 0u, 0u, 0u, 0u, 0u, 1u, 120u, 5u})
          header += le_bytes(word, 4);
        data = header + data.substr(16);
        d = 52;
      }
      require_length(data, d + 88);
      if (options_id && d == 52) data.replace(0, 16, options_guid);
      if (kind) data[d + 16] = static_cast<char>(*kind);
      if (partition_id) {
        data.replace(d + 32, 16, partition_guid);
      } else if (partition_offset) {
        data.replace(d + 32, 16, le_bytes(*partition_offset, 8) + std::string(8, '\0'));
      }
      if (disk_id.is_int()) {
        data[d + 52] = '\x01';
        data.replace(d + 56, 16,
                     le_bytes(static_cast<uint64_t>(disk_id.as_int()), 4) + std::string(12, '\0'));
      } else if (disk_id.is_string()) {
        data[d + 52] = '\x00';
        data.replace(d + 56, 16, disk_guid);
      }
      if (ramdisk_path && d == 52)
        data = data.substr(0, d + 88) + utf8_to_utf16le(*ramdisk_path) + std::string(2, '\0');
      hive_->node_set_value(*key, name, type, data);
    }
  }
  hive_->commit(filename_);
}

}  // namespace zorv::windows
