#include "windows/legacy/windows_driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "foundation/common/temp_dir.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/model/class_info.h"
#include "foundation/model/model_object.h"
#include "foundation/model/wire.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/text/unicode.h"
#include "system/file_tree.h"
#include "windows/legacy/legacy_files.h"

namespace zorv::windows {

namespace {

namespace fs = std::filesystem;

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

void set_message(MessageSubject* subject, const std::string& message) {
  if (subject) subject->setMessage(message);
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_dir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The names in a directory, sorted; none when it cannot be listed.
std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }
std::string dir_name(const std::string& path) { return fs::path(path).parent_path().string(); }

bool names_txtsetup_oem(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& name) { return ascii_lower(name) == "txtsetup.oem"; });
}

bool ends_with_inf(const std::string& name) {
  return name.size() >= 4 && ascii_lower(name.substr(name.size() - 4)) == ".inf";
}

// Files below `root` whose names pass `wanted`, in sorted walk order. With
// `follow_links` linked directories are entered, each directory (by device
// and inode) once, so link cycles end.
template <typename Wanted>
void find_files(const std::string& dir, bool follow_links, const Wanted& wanted,
                std::set<std::pair<dev_t, ino_t>>& visited, std::vector<std::string>& out) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !visited.emplace(st.st_dev, st.st_ino).second) return;
  for (const auto& name : list_dir(dir)) {
    const std::string path = join(dir, name);
    struct stat entry;
    if (::lstat(path.c_str(), &entry) != 0) continue;
    if (S_ISLNK(entry.st_mode)) {
      if (!follow_links || ::stat(path.c_str(), &entry) != 0) continue;
    }
    if (S_ISDIR(entry.st_mode)) {
      find_files(path, follow_links, wanted, visited, out);
    } else if (S_ISREG(entry.st_mode) && wanted(name)) {
      out.push_back(path);
    }
  }
}

std::vector<std::string> find_inf_files(const std::string& root) {
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<std::string> out;
  find_files(root, true, ends_with_inf, visited, out);
  return out;
}

// Deeper than this a walk through a repository is taken for a link cycle
// (a repository tells no inode that would show the cycle).
constexpr int kMaxRepositoryDepth = 40;

// The driver source tree: the local file system, or a depot repository.
// INF files of a repository are read from a local copy in a private
// directory.
class Source {
 public:
  explicit Source(DriverSourceTree* repository) : repository_(repository) {}

  bool exists(const std::string& path) const {
    return repository_ ? repository_->exists(path) : windows::exists(path);
  }
  bool is_dir(const std::string& path) const {
    return repository_ ? repository_->isdir(path) : windows::is_dir(path);
  }
  // The names in a directory, sorted; nullopt when it cannot be listed.
  std::optional<std::vector<std::string>> try_list(const std::string& path) const {
    if (!repository_) {
      std::error_code ec;
      fs::directory_iterator probe(path, ec);
      if (ec) return std::nullopt;
      return list_dir(path);
    }
    try {
      std::vector<std::string> names = repository_->listdir(path);
      std::sort(names.begin(), names.end());
      return names;
    } catch (const std::exception& e) {
      logger().debug("Failed to list '{}': {}", path, e.what());
      return std::nullopt;
    }
  }
  std::vector<std::string> list(const std::string& path) const {
    return try_list(path).value_or(std::vector<std::string>());
  }
  bool has_txtsetup_oem(const std::string& dir) const { return names_txtsetup_oem(list(dir)); }
  // The ".inf" files below `root`, links followed.
  std::vector<std::string> find_infs(const std::string& root) const {
    if (!repository_) return find_inf_files(root);
    std::vector<std::string> out;
    find_in_repository(root, 0, out);
    return out;
  }
  Value inf_devices(const std::string& path) const {
    if (!repository_) return Value(InfFile(Value(path)).getDevices());
    common::TempDir local;
    const std::string copy = local.path() + "/temp.inf";
    repository_->copy(path, copy);
    return Value(InfFile(Value(copy)).getDevices());
  }
  // The content of `source` into the local directory `destination`.
  void copy_content(const std::string& source, const std::string& destination) const {
    if (repository_)
      repository_->copy(join(source, "*"), destination);
    else
      system::copy(Value(join(source, "*")), Value(destination));
  }

 private:
  void find_in_repository(const std::string& dir, int depth, std::vector<std::string>& out) const {
    if (depth > kMaxRepositoryDepth) throw OSError(ELOOP, "Too many levels of symbolic links", dir);
    for (const auto& name : list(dir)) {
      const std::string path = join(dir, name);
      if (repository_->isdir(path))
        find_in_repository(path, depth + 1, out);
      else if (ends_with_inf(name))
        out.push_back(path);
    }
  }

  DriverSourceTree* repository_;
};

std::vector<ObjectPtr> audit_records(const Value& records) {
  if (records.is_null()) return {};
  try {
    return model::forceObjectClassList(records, model::get_object_type("AuditHardware"));
  } catch (const std::exception&) {
    return model::forceObjectClassList(records, model::get_object_type("AuditHardwareOnHost"));
  }
}

std::string text_of(const ModelObject& o, std::string_view attribute) {
  const Value& v = o.has(attribute) ? o.get(attribute) : Value();
  return v.is_null() ? std::string() : v.str();
}

// type -> vendor -> device ids
using DeviceIndex = std::map<std::string, std::map<std::string, std::set<std::string>>>;

void index_devices(DeviceIndex& index, const Value& devices) {
  for (const auto& d : devices.as_list())
    index[d.get("type")->str()][d.get("vendor")->str()].insert(d.get("device")->str());
}

}  // namespace

std::vector<Value> searchWindowsDrivers(const std::string& driverDir, const Value& auditHardwares,
                                        MessageSubject* messageSubject,
                                        DriverSourceTree* srcRepository) {
  const Source tree(srcRepository);
  static const std::map<std::string, std::string> kBase = {
      {"PCI_DEVICE", "pciids"}, {"USB_DEVICE", "usbids"}, {"HDAUDIO_DEVICE", "hdaudioids"}};
  std::vector<Value> records;
  for (const auto& hw : audit_records(auditHardwares)) {
    const std::string hardware_class = text_of(*hw, "hardwareClass");
    auto base = kBase.find(hardware_class);
    if (base == kBase.end()) continue;
    const std::string vendor_id = text_of(*hw, "vendorId"), device_id = text_of(*hw, "deviceId");
    if (vendor_id.empty() || device_id.empty()) continue;
    std::string name = text_of(*hw, "name");
    std::replace(name.begin(), name.end(), '/', '_');
    if (name.empty()) name = "unknown";
    set_message(messageSubject, "Searching driver for " + hardware_class + " '" + name + "', id '" +
                                    vendor_id + ":" + device_id + "'");
    // Ids are single directory names; anything else cannot name a driver.
    if (vendor_id.find('/') != std::string::npos || device_id.find('/') != std::string::npos ||
        vendor_id == ".." || device_id == "..")
      continue;
    const std::string vendor_dir = join(join(driverDir, base->second), vendor_id);
    if (!tree.exists(vendor_dir)) {
      logger().error("{} vendor directory '{}' not found", hardware_class, vendor_dir);
      continue;
    }
    const std::string device_dir = join(vendor_dir, device_id);
    if (!tree.exists(device_dir)) {
      logger().error("{} device directory '{}' not found", hardware_class, device_dir);
      continue;
    }
    Value record = Value::map({{"directory", Value()},
                               {"buildin", Value(false)},
                               {"textmode", Value(false)},
                               {"vendorId", Value(vendor_id)},
                               {"deviceId", Value(device_id)},
                               {"hardwareInfo", Value(hw)}});
    if (tree.exists(join(device_dir, "WINDOWS_BUILDIN"))) {
      record["buildin"] = Value(true);
    } else {
      record["directory"] = Value(device_dir);
      if (tree.has_txtsetup_oem(device_dir)) {
        record["textmode"] = Value(true);
      } else if (tree.has_txtsetup_oem(vendor_dir)) {
        record["directory"] = Value(vendor_dir);
        record["textmode"] = Value(true);
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<Value> integrateWindowsDrivers(const Value& driverSourceDirectories,
                                           const std::string& driverDestinationDirectory,
                                           MessageSubject* messageSubject,
                                           DriverSourceTree* srcRepository, const Value& drivers,
                                           bool checkDups) {
  const Source tree(srcRepository);
  std::vector<std::string> sources;
  if (driverSourceDirectories.is_string()) {
    sources.push_back(driverSourceDirectories.as_string());
  } else if (!driverSourceDirectories.is_null()) {
    const Value list = forceUnicodeList(driverSourceDirectories);
    for (const auto& s : list.as_list()) sources.push_back(s.as_string());
  }
  if (sources.empty()) {
    logger().warning("No driver source directories passed");
    return {};
  }

  std::map<std::string, std::set<std::string>> machine_devices;
  if (!drivers.is_null()) {
    const Value list = forceList(drivers);
    for (const auto& d : list.as_list()) {
      const Value* v = d.get("vendorId");
      const Value* id = d.get("deviceId");
      if (v && id && v->truthy() && id->truthy()) machine_devices[v->str()].insert(id->str());
    }
  }
  set_message(messageSubject, "Integrating drivers");
  system::mkdir(Value(driverDestinationDirectory));

  int64_t number = 0;
  for (const auto& name : list_dir(driverDestinationDirectory)) {
    if (name.empty() || name.size() > 18 || !std::all_of(name.begin(), name.end(), ::isdigit))
      continue;
    if (!is_dir(join(driverDestinationDirectory, name))) continue;
    number = std::max<int64_t>(number, std::stoll(name));
  }

  DeviceIndex integrated;
  for (const auto& inf : find_inf_files(driverDestinationDirectory))
    index_devices(integrated, Value(InfFile(Value(inf)).getDevices()));

  std::vector<Value> result;
  for (const auto& source : sources) {
    set_message(messageSubject, "Integrating driver dir '" + base_name(source) + "'");
    if (!tree.exists(source)) {
      logger().error("Driver directory '{}' not found", source);
      set_message(messageSubject, "Driver directory '" + source + "' not found");
      continue;
    }
    std::vector<std::pair<std::string, Value>> infs;
    bool needed = true;
    for (const auto& inf : tree.find_infs(source)) {
      Value devices = tree.inf_devices(inf);
      infs.emplace_back(inf, devices);
      if (!checkDups) continue;
      // The first of the INF's devices the machine has decides; a device
      // already integrated makes the whole source unneeded.
      const Value* machine = nullptr;
      for (const auto& d : devices.as_list()) {
        auto it = machine_devices.find(d.get("vendor")->str());
        if (it != machine_devices.end() && it->second.count(d.get("device")->str())) {
          machine = &d;
          break;
        }
      }
      if (!machine) continue;
      const std::string type = machine->get("type")->str(), vendor = machine->get("vendor")->str(),
                        device = machine->get("device")->str();
      if (integrated[type][vendor].count(device)) {
        logger().notice("Driver for {} device {}:{} already integrated", type, vendor, device);
        needed = false;
        break;
      }
      needed = true;
    }
    if (!needed) continue;
    ++number;
    const std::string directory = join(driverDestinationDirectory, std::to_string(number));
    if (!is_dir(directory)) system::mkdir(Value(directory));
    tree.copy_content(source, directory);
    for (const auto& [inf, devices] : infs) {
      result.push_back(Value::map({{"devices", devices},
                                   {"infFile", Value(join(directory, base_name(inf)))},
                                   {"driverNumber", Value(number)},
                                   {"directory", Value(directory)}}));
      index_devices(integrated, devices);
    }
  }
  return result;
}

std::vector<Value> integrateWindowsHardwareDrivers(const std::string& driverSourceDirectory,
                                                   const std::string& driverDestinationDirectory,
                                                   const Value& auditHardwares,
                                                   MessageSubject* messageSubject,
                                                   DriverSourceTree* srcRepository) {
  logger().info("Adding drivers for detected hardware");
  std::vector<Value> records =
      searchWindowsDrivers(driverSourceDirectory, auditHardwares, messageSubject, srcRepository);
  std::vector<Value> directories;
  for (const auto& r : records) {
    if (r.get("buildin")->truthy() || r.get("directory")->is_null()) continue;
    const auto& hw = *r.get("hardwareInfo")->as_object();
    std::string name = "[" + r.get("vendorId")->str() + ":" + r.get("deviceId")->str() + "]";
    if (!text_of(hw, "vendor").empty()) name += " " + text_of(hw, "vendor");
    if (!text_of(hw, "name").empty()) name += " : " + text_of(hw, "name");
    set_message(messageSubject, "Integrating driver for device " + name);
    if (std::find(directories.begin(), directories.end(), *r.get("directory")) == directories.end())
      directories.push_back(*r.get("directory"));
  }
  if (directories.empty()) return {};
  return integrateWindowsDrivers(Value(std::move(directories)), driverDestinationDirectory,
                                 messageSubject, srcRepository, Value(records), true);
}

namespace {

std::string safe_name(std::string text) {
  for (char& c : text)
    if (std::string_view("<>?\":|\\/*").find(c) != std::string_view::npos) c = '_';
  return text;
}

// A name not among `names` that ends in "." or " " gets "_" there instead.
std::string adjust_name(std::string name, const std::vector<std::string>& names) {
  if (std::find(names.begin(), names.end(), name) == names.end() && !name.empty() &&
      (name.back() == '.' || name.back() == ' '))
    name.back() = '_';
  return name;
}

bool iequals(const std::string& a, const std::string& b) {
  return unicode_lower(a) == unicode_lower(b);
}

ObjectPtr first_of_class(const std::vector<ObjectPtr>& records, const std::string& hardware_class) {
  for (const auto& r : records)
    if (text_of(*r, "hardwareClass") == hardware_class) return r;
  return nullptr;
}

bool safe_relative(const std::string& entry) {
  if (entry.empty() || entry.front() == '/') return false;
  for (const auto& part : fs::path(entry))
    if (part == "..") return false;
  return true;
}

}  // namespace

std::vector<Value> integrateAdditionalWindowsDrivers(const std::string& driverSourceDirectory,
                                                     const std::string& driverDestinationDirectory,
                                                     const Value& additionalDrivers,
                                                     MessageSubject* messageSubject,
                                                     DriverSourceTree* srcRepository,
                                                     const Value& auditHardwareOnHosts) {
  const Source tree(srcRepository);
  std::vector<std::string> entries;
  if (additionalDrivers.is_list()) {
    const Value list = forceUnicodeList(additionalDrivers);
    for (const auto& e : list.as_list()) entries.push_back(e.as_string());
  } else if (!additionalDrivers.is_null()) {
    for (const auto& part : internal::split(forceUnicode(additionalDrivers), ','))
      entries.emplace_back(ascii_strip(part));
  }
  set_message(messageSubject, "Adding additional drivers");

  const std::string rules_dir = join(driverSourceDirectory, "byAudit");
  const auto hardware = audit_records(auditHardwareOnHosts);
  const ObjectPtr computer = first_of_class(hardware, "COMPUTER_SYSTEM");
  const ObjectPtr board = first_of_class(hardware, "BASE_BOARD");
  bool by_audit_added = false;

  if (tree.is_dir(rules_dir) && computer) {
    std::string vendor = safe_name(text_of(*computer, "vendor"));
    std::string model = safe_name(text_of(*computer, "model"));
    if (!vendor.empty() && !model.empty()) {
      logger().notice(
          "Additional drivers for integration found using byAudit (System) for vendor: '{}' model "
          ": '{}' Check "
          "if drivers are available.",
          vendor, model);
      const auto vendor_dirs = tree.list(rules_dir);
      vendor = adjust_name(vendor, vendor_dirs);
      for (const auto& vendor_dir : vendor_dirs) {
        if (!iequals(vendor_dir, vendor)) continue;
        const std::string sku = text_of(*computer, "sku");
        const std::string sku_label =
            !sku.empty() && model.find(sku) != std::string::npos ? "(" + sku + ")" : "";
        const auto model_dirs = tree.list(join(rules_dir, vendor_dir));
        model = adjust_name(model, model_dirs);
        std::string without_sku = model;
        if (!sku_label.empty()) {
          for (size_t at = without_sku.find(sku_label); at != std::string::npos;
               at = without_sku.find(sku_label))
            without_sku.erase(at, sku_label.size());
        }
        without_sku = std::string(ascii_strip(without_sku));
        std::string chosen, fallback;
        for (const auto& model_dir : model_dirs) {
          if (iequals(model_dir, model)) {
            chosen = model_dir;
            break;
          }
          if (iequals(model_dir, without_sku)) fallback = model_dir;
        }
        if (chosen.empty()) chosen = fallback;
        if (!chosen.empty()) {
          entries.push_back("byAudit/" + vendor_dir + "/" + chosen);
          by_audit_added = true;
        }
        break;
      }
    }
  }
  if (!by_audit_added && tree.is_dir(rules_dir) && board) {
    std::string vendor = safe_name(text_of(*board, "vendor"));
    const std::string product = safe_name(text_of(*board, "product"));
    if (!vendor.empty() && !product.empty()) {
      logger().notice(
          "Additional drivers for integration found using byAudit (Board) for vendor: '{}' model : "
          "'{}' Check "
          "if drivers are available.",
          vendor, product);
      const auto vendor_dirs = tree.list(rules_dir);
      vendor = adjust_name(vendor, vendor_dirs);
      for (const auto& vendor_dir : vendor_dirs) {
        if (!iequals(vendor_dir, vendor)) continue;
        const auto product_dirs = tree.list(join(rules_dir, vendor_dir));
        const std::string adjusted = adjust_name(product, product_dirs);
        for (const auto& product_dir : product_dirs)
          if (iequals(product_dir, adjusted))
            entries.push_back("byAudit/" + vendor_dir + "/" + product_dir);
      }
    }
  }

  std::vector<Value> directories;
  for (const auto& entry : entries) {
    if (entry.empty()) continue;
    if (!safe_relative(entry)) {
      logger().error("Additional drivers dir '{}' refused: not a path below '{}'", entry,
                     driverSourceDirectory);
      set_message(messageSubject, "Additional drivers dir '" + entry + "' refused");
      continue;
    }
    const std::string dir = join(driverSourceDirectory, entry);
    if (!tree.exists(dir)) {
      logger().error("Additional drivers dir '{}' not found", dir);
      set_message(messageSubject, "Additional drivers dir '" + dir + "' not found");
      continue;
    }
    const auto infs = tree.find_infs(dir);
    if (infs.empty()) {
      logger().error("No drivers found in dir '{}'", dir);
      set_message(messageSubject, "No drivers found in dir '" + dir + "'");
      continue;
    }
    for (const auto& inf : infs) {
      std::string driver_dir = dir_name(inf);
      const std::string parent = dir_name(driver_dir);
      const auto siblings = tree.try_list(parent);
      if (!siblings) {
        logger().debug("Failed to list '{}'", parent);
      } else if (names_txtsetup_oem(*siblings)) {
        driver_dir = parent;
      }
      if (std::find(directories.begin(), directories.end(), Value(driver_dir)) != directories.end())
        continue;
      set_message(messageSubject, "Adding additional driver dir '" + driver_dir + "'");
      directories.push_back(Value(driver_dir));
    }
  }
  if (directories.empty()) return {};
  return integrateWindowsDrivers(Value(std::move(directories)), driverDestinationDirectory,
                                 messageSubject, srcRepository, Value(), false);
}

namespace {

// Path components a txtsetup.oem lists must stay below the destination.
void check_listed_path(const std::string& path, const std::string& file) {
  if (!safe_relative(path))
    throw ValueError("File '" + path + "' of txtsetup.oem file '" + file +
                     "' is not a relative path");
}

void copy_file_to(const std::string& src, const std::string& dst) {
  // The system copy passes over a missing source; a listed driver file must be there.
  if (!exists(src)) throw OSError(ENOENT, "No such file or directory", src);
  system::mkdir(Value(dir_name(dst)));
  system::copy(Value(src), Value(dst));
}

// The lines of `text` with their line ends.
std::vector<std::string> lines_with_ends(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    end += (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
    lines.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

void update_sif(const std::string& sif_file, const std::string& description,
                const std::vector<std::string>& oem_boot_files) {
  const std::string text = decode_cp1250(internal::read_file(sif_file));
  std::vector<std::string> kept, mass_storage, boot_files;
  std::vector<std::string>* target = &kept;
  for (auto& line : lines_with_ends(text)) {
    std::string_view trimmed = ascii_strip(line);
    if (!trimmed.empty() && trimmed.front() == '[') {
      std::string name =
          unicode_lower(trimmed.substr(1, trimmed.size() >= 2 ? trimmed.size() - 2 : 0));
      target = name == "massstoragedrivers" ? &mass_storage
               : name == "oembootfiles"     ? &boot_files
                                            : &kept;
    }
    target->push_back(std::move(line));
  }
  if (mass_storage.empty()) mass_storage = {"\r\n", "[MassStorageDrivers]\r\n"};
  mass_storage.push_back("\"" + description + "\" = \"OEM\"\r\n");
  if (boot_files.empty()) boot_files = {"\r\n", "[OEMBootFiles]\r\n"};
  for (const auto& f : oem_boot_files) boot_files.push_back(f + "\r\n");
  std::string out;
  for (const auto* part : {&kept, &mass_storage, &boot_files})
    for (const auto& line : *part) out += line;
  internal::replace_file(sif_file, encode_cp1250(out), 0644);
}

}  // namespace

void integrateWindowsTextmodeDrivers(const std::string& driverDirectory,
                                     const std::string& destination, const Value& devices,
                                     const Value& sifFile, MessageSubject* messageSubject) {
  if (!exists(driverDirectory)) {
    logger().notice("Driver directory '{}' does not exist", driverDirectory);
    return;
  }
  set_message(messageSubject, "Integrating textmode drivers");
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<std::string> oems;
  find_files(
      driverDirectory, false,
      [](const std::string& name) { return ascii_lower(name) == "txtsetup.oem"; }, visited, oems);
  const std::vector<Value> device_list =
      devices.is_null() ? std::vector<Value>() : forceList(devices).as_list();
  const std::string textmode_dir = join(destination, "$/textmode");
  const std::string oem_dir = join(destination, "$win_nt$.~bt/$oem$");

  for (const auto& oem : oems) {
    TxtSetupOemFile file{Value(oem)};
    const Value* supported = nullptr;
    for (const auto& d : device_list) {
      try {
        if (file.isDeviceKnown(*d.get("vendorId"), *d.get("deviceId"))) {
          supported = &d;
          break;
        }
      } catch (const std::exception& e) {
        logger().critical("Error by integrating TextMode driver, error was: {}", e.what());
      }
    }
    if (!supported) continue;
    const Value vendor = *supported->get("vendorId"), device = *supported->get("deviceId");
    const std::string driver_path = dir_name(oem);
    logger().notice("Integrating textmode driver '{}'", driver_path);
    set_message(messageSubject, "Integrating textmode driver '" + driver_path + "'");

    std::vector<std::string> oem_boot_files;
    for (const auto& listed : file.getFilesForDevice(
             vendor, device, Value(), {"inf", "driver", "catalog", "dll"}, Value("x86"))) {
      check_listed_path(listed, oem);
      const std::string src = join(driver_path, listed);
      copy_file_to(src, join(textmode_dir, base_name(listed)));
      copy_file_to(src, join(oem_dir, listed));
      oem_boot_files.push_back(listed);
    }
    file.applyWorkarounds();
    file.generate();
    oem_boot_files.push_back(base_name(oem));
    system::mkdir(Value(textmode_dir));
    system::mkdir(Value(oem_dir));
    system::copy(Value(oem), Value(join(textmode_dir, base_name(oem))));
    system::copy(Value(oem), Value(join(oem_dir, base_name(oem))));

    const std::string description =
        file.getComponentOptionsForDevice(vendor, device).get("description")->str();
    if (!sifFile.is_null()) update_sif(forceUnicode(sifFile), description, oem_boot_files);
  }
}

std::string getOemPnpDriversPath(const std::string& driverDirectory, const std::string& target,
                                 const std::string& separator, const std::string& prePath,
                                 const std::string& postPath) {
  std::string root = target;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const bool inside = driverDirectory == root || root == "/" ||
                      (driverDirectory.starts_with(root) && driverDirectory[root.size()] == '/');
  if (!inside)
    throw TypeError("Driver directory '" + driverDirectory + "' not on target '" + target + "'");
  std::string relative = driverDirectory.substr(root == "/" ? 0 : root.size());
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  std::replace(relative.begin(), relative.end(), '/', '\\');

  std::string value;
  for (const auto& entry : list_dir(driverDirectory)) {
    std::string item = relative + "\\" + entry;
    if (!prePath.empty()) item = prePath + "\\" + item;
    if (!postPath.empty()) item = postPath + "\\" + item;
    if (!value.empty()) value += separator;
    value += item;
  }
  logger().info("Returning oemPnpDriversPath '{}'", value);
  return value;
}

}  // namespace zorv::windows
