#include "windows/storage/storage_device.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "foundation/coding/json.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "system/mount/mount.h"
#include "windows/storage/partition_table.h"
#include "windows/storage/storage_runner.h"

namespace zorv::windows::storage {

namespace {

logging::Logger& logger() { return logging::get_logger("zorvsystem.storage"); }

Value text_or_null(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

// The top-level entries of `lsblk --json --paths --bytes --output-all`.
std::vector<Value> block_devices() {
  ToolOutput result = run_tool({"lsblk", "--json", "--paths", "--bytes", "--output-all"});
  Value parsed = coding::json_decode(result.out);
  const Value* list = parsed.is_map() ? parsed.get("blockdevices") : nullptr;
  if (!list || !list->is_list()) return {};
  return list->as_list();
}

std::optional<std::string> optional_text(const Value& entry, const char* key) {
  const Value* v = entry.get(key);
  if (!v || v->is_null()) return std::nullopt;
  return v->is_string() ? v->as_string() : v->str();
}

// Splits a path into components, dropping empty ones and ".".
std::vector<std::string> components(const std::string& path, char separator) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find(separator, pos);
    if (next == std::string::npos) next = path.size();
    std::string part = path.substr(pos, next - pos);
    if (!part.empty() && part != ".") out.push_back(part);
    pos = next + 1;
  }
  return out;
}

}  // namespace

std::shared_ptr<StorageDevice> StorageDevice::create(std::optional<std::string> path, Probe probe) {
  std::shared_ptr<StorageDevice> device(new StorageDevice());
  device->path = std::move(path);
  if (probe == Probe::kYes && device->path) device->probe();
  return device;
}

void StorageDevice::probe() {
  struct stat st;
  if (::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    size = st.st_size;
  } else {
    try {
      for (const auto& entry : block_devices()) {
        if (!entry.is_map() || optional_text(entry, "name") != dev()) continue;
        if (const Value* s = entry.get("size"); s && s->is_int()) size = s->as_int();
        if (entry.get("model")) model = optional_text(entry, "model");
        if (entry.get("serial")) serial = optional_text(entry, "serial");
      }
    } catch (const Exception& e) {
      logger().debug("Failed to read block device information of {}: {}", dev(), e.what());
      return;
    }
  }
  try {
    (void)read_partition_table();
  } catch (const Exception& e) {
    logger().debug("No partition table read from {}: {}", dev(), e.what());
  }
}

std::string StorageDevice::repr() const {
  return fmt::format("{}(path={}, size={}, model='{}', serial='{}')", class_name(),
                     text_or_null(path).str(), size, text_or_null(model).str(),
                     text_or_null(serial).str());
}

void StorageDevice::set_windows_drive(const std::string& letter) {
  if (letter.empty()) throw ValueError("Invalid windows drive ''");
  windows_drive =
      std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(letter[0])))) +
      ":\\";
}

void StorageDevice::set_mount_point(const std::string& path) { mount_point = path; }

void StorageDevice::mount(const std::optional<std::string>& mount_point) {
  if (mount_point) this->mount_point = mount_point;
  if (!this->mount_point) throw RuntimeError("mount_point not defined");
  logger().info("Mounting device {} to '{}'", repr(), *this->mount_point);
  std::filesystem::create_directories(*this->mount_point);
  system::mount(dev(), *this->mount_point);
}

void StorageDevice::umount() {
  if (!mount_point) throw RuntimeError("Not mounted");
  logger().info("Umounting '{}'", *mount_point);
  system::umount(*mount_point, 1);
}

std::string StorageDevice::abs_path(const std::string& path) const {
  if (!mount_point) throw ValueError("mount_point not set");
  if (path.empty()) return *mount_point;
  std::filesystem::path rel(path);
  if (rel.is_absolute()) rel = rel.lexically_relative("/");
  return (std::filesystem::path(*mount_point) / rel).string();
}

std::string StorageDevice::win_path(const std::string& path) const {
  if (!windows_drive) throw ValueError("windows_drive not set");
  if (!mount_point) throw ValueError("mount_point not set");
  if (path.empty()) return *windows_drive;
  std::vector<std::string> parts = components(path, '/');
  std::vector<std::string> base = components(*mount_point, '/');
  if (!path.empty() && path[0] == '/' && parts.size() >= base.size() &&
      std::equal(base.begin(), base.end(), parts.begin()))
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(base.size()));
  std::string out = *windows_drive;
  for (size_t i = 0; i < parts.size(); ++i) {
    for (const auto& piece : components(parts[i], '\\')) {
      if (out.back() != '\\') out += '\\';
      out += piece;
    }
  }
  return out;
}

void StorageDevice::wipe_metadata() {
  int fd = ::open(dev().c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) OSError::raise(errno, dev());
  std::string zeros(1024, '\0');
  ssize_t n = ::pwrite(fd, zeros.data(), zeros.size(), 0);
  int saved = errno;
  int closed = ::close(fd);
  if (n < 0) OSError::raise(saved, dev());
  if (static_cast<size_t>(n) != zeros.size()) OSError::raise(EIO, dev());
  if (closed != 0) OSError::raise(errno, dev());
}

std::shared_ptr<PartitionTable> StorageDevice::create_partition_table(const std::string& type,
                                                                      const Value& id) {
  std::shared_ptr<PartitionTable> table;
  if (type == "GPT") {
    table = std::make_shared<GPTPartitionTable>(shared_from_this());
  } else if (type == "MBR") {
    table = std::make_shared<MBRPartitionTable>(shared_from_this());
  } else {
    throw ValueError(
        fmt::format("Invalid partition table type {}, valid types are GPT and MBR", type));
  }
  table->set_id_value(id);
  table->create();
  table->read();
  partition_table = table;
  return table;
}

std::shared_ptr<PartitionTable> StorageDevice::read_partition_table() {
  partition_table = PartitionTable::from_device(shared_from_this());
  return partition_table;
}

void StorageDevice::create_filesystem(const std::string& type,
                                      const std::optional<std::string>& label) {
  std::string kind = type;
  std::transform(kind.begin(), kind.end(), kind.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::vector<std::string> argv;
  bool vfat = kind == "fat32" || kind == "vfat";
  if (vfat) {
    argv = {"mkfs.vfat", "-F", "32"};
  } else if (kind == "ntfs") {
    argv = {"mkfs.ntfs", "--fast", "--force"};
  } else {
    argv = {"mkfs." + kind};
  }
  if (label) {
    argv.push_back(vfat ? "-n" : "-L");
    argv.push_back(*label);
  }
  argv.push_back(dev());
  (void)run_tool(argv);
}

std::vector<StorageDevicePtr> get_disks() {
  std::vector<StorageDevicePtr> disks;
  for (const auto& entry : block_devices()) {
    if (!entry.is_map()) continue;
    if (optional_text(entry, "type") != "disk") continue;
    if (auto name = optional_text(entry, "name")) disks.push_back(StorageDevice::create(*name));
  }
  return disks;
}

}  // namespace zorv::windows::storage
