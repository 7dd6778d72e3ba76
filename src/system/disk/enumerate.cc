// Disk enumeration, free space, bus type and storage controller look-ups.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/text/pattern.h"
#include "system/disk/disk_internal.h"
#include "system/disk/harddisk.h"
#include "system/internal/text.h"
#include "system/process/execute.h"

namespace zorv::system {

using disk_internal::logger;
using internal::lower;
using internal::trim;

namespace {

void log_found(const std::string& dev, int64_t kib) {
  logger().debug("Found disk =>>> dev: '{}', size: {:0.2f} GB", dev,
                 static_cast<double>(kib) / 1000000.0);
}

std::vector<std::string> size_listing(const std::string* dev) {
  std::vector<std::string> argv = {which("sfdisk"), "--no-reread", "-s"};
  if (dev) argv.push_back(*dev);
  ExecuteOptions o;
  o.ignoreExitCode.codes.insert(1);
  return execute_argv(argv, o);
}

}  // namespace

std::vector<HarddiskPtr> getHarddisks(const Value& data) {
  std::vector<HarddiskPtr> disks;
  std::vector<std::string> lines;
  if (!data.is_null()) {
    for (const Value& v : data.as_list()) lines.push_back(forceUnicode(v));
  } else {
    const std::string cciss = disk_environment().cciss;
    struct stat st;
    if (::stat(cciss.c_str(), &st) == 0) {
      logger().notice("HP Smart Array detected, trying to workarround scan problem.");
      if (DIR* d = ::opendir(cciss.c_str())) {
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
          const std::string name = e->d_name;
          if (name != "." && name != ".." && name.size() < 5) names.push_back(name);
        }
        ::closedir(d);
        for (const std::string& name : names) {
          const std::string dev = cciss + "/" + name;
          auto out = size_listing(&dev);
          const int64_t kib = out.empty() ? 0 : forceInt(Value(trim(out[0])));
          log_found(name, kib);
          disks.push_back(Harddisk::create(Value(dev)));
        }
      }
      if (disks.empty()) throw RuntimeError("No harddisks found!");
      return disks;
    }
    lines = size_listing(nullptr);
  }
  for (const std::string& line : lines) {
    if (trim(line).rfind("/dev", 0) != 0) continue;
    const std::vector<std::string> parts = internal::split(line, ':');
    if (parts.size() != 2) throw ValueError(fmt::format("Bad disk line '{}'", line));
    const int64_t kib = forceInt(Value(trim(parts[1])));
    log_found(parts[0], kib);
    disks.push_back(Harddisk::create(Value(trim(parts[0]))));
  }
  if (disks.empty()) throw RuntimeError("No harddisks found!");
  return disks;
}

Value getDiskSpaceUsage(const Value& path) {
  const std::string p = forceUnicode(path);
  struct statvfs st;
  if (::statvfs(p.c_str(), &st) != 0) OSError::raise(errno, p);
  const int64_t bs = static_cast<int64_t>(st.f_bsize);
  const int64_t total = static_cast<int64_t>(st.f_blocks);
  const int64_t avail = static_cast<int64_t>(st.f_bavail);
  Value info = Value::map(
      {{"capacity", Value(bs * total)},
       {"available", Value(bs * avail)},
       {"used", Value(bs * (total - avail))},
       {"usage",
        Value(total > 0 ? static_cast<double>(total - avail) / static_cast<double>(total) : 0.0)}});
  logger().info("Disk space usage for path '{}': {}", p, info.str());
  return info;
}

Value getBlockDeviceBusType(const Value& device) {
  std::string dev = forceUnicode(device);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(dev.c_str(), target, sizeof(target) - 1);
  if (n > 0) {
    std::string t(target, static_cast<size_t>(n));
    if (t[0] != '/') t = dev.substr(0, dev.rfind('/') + 1) + t;
    dev = t;
  }
  static const Pattern files_re(R"(^[ \t\n\r\f\x0b]+Device Files*:(.*)$)");
  static const Pattern attached_re(
      R"(^[ \t\n\r\f\x0b]+Attached to:[ \t\n\r\f\x0b]+[^\(]+\(([^ \t\n\r\f\x0b]+)[ \t\n\r\f\x0b]*)");
  std::vector<std::string> devs;
  std::string type;
  for (const std::string& line : execute_argv({which("hwinfo"), "--disk", "--cdrom"})) {
    // A blank line ends a device's block (an empty one too: a type must
    // not carry over into the next block).
    if (trim(line).empty()) {
      devs.clear();
      type.clear();
    } else if (auto m = files_re.search(line)) {
      std::string text(*(*m)[1]);
      devs.clear();
      if (text.find(',') != std::string::npos) {
        devs = internal::split(text, ',');
      } else if (text.find('(') != std::string::npos) {
        for (char& c : text)
          if (c == ')') c = ' ';
        devs = internal::split(text, '(');
      } else {
        devs = {text};
      }
      for (auto& d : devs) d = trim(d);
    } else if (auto m = attached_re.search(line)) {
      type = std::string(*(*m)[1]);
    }
    if (!type.empty() && std::find(devs.begin(), devs.end(), dev) != devs.end()) {
      logger().info("Bus type of device '{}' is '{}'", dev, type);
      return Value(type);
    }
  }
  return Value();
}

Value getBlockDeviceContollerInfo(const Value& device, const Value& lshwoutput) {
  const std::string dev = forceUnicode(device);
  std::vector<std::string> lines;
  if (lshwoutput.is_list() && !lshwoutput.as_list().empty()) {
    for (const Value& v : lshwoutput.as_list()) lines.push_back(forceUnicode(v));
  } else {
    ExecuteOptions o;
    o.captureStderr = false;
    o.env = get_subprocess_environment(nullptr, true, true);
    lines = execute_argv({"lshw", "-short", "-numeric"}, o);
  }
  const auto pad = [](std::string_view id) {
    return std::string(4 - std::min<size_t>(4, id.size()), '0') + std::string(id);
  };
  const auto controller = [&](const std::string& path, const std::string& d,
                              const std::string& desc, std::string_view v, std::string_view i) {
    return Value::map({{"hwPath", Value(path)},
                       {"device", Value(d)},
                       {"description", Value(desc)},
                       {"vendorId", Value(forceHardwareVendorId(Value(pad(v))))},
                       {"deviceId", Value(forceHardwareDeviceId(Value(pad(i))))}});
  };
  static const Pattern storage_re(
      R"(^(/[^ \t\n\r\f\x0b]+)[ \t\n\r\f\x0b]+([^ \t\n\r\f\x0b]+)[ \t\n\r\f\x0b]+storage[ \t\n\r\f\x0b]+([^ \t\n\r\f\x0b]+.*)[ \t\n\r\f\x0b]\[([a-fA-F0-9]{1,4}):([a-fA-F0-9]{1,4})\]$)");
  std::vector<Value> found;
  for (const std::string& line : lines) {
    if (auto m = storage_re.search(line)) {
      found.push_back(controller(std::string(*(*m)[1]), std::string(*(*m)[2]),
                                 std::string(*(*m)[3]), *(*m)[4], *(*m)[5]));
      continue;
    }
    const std::vector<std::string> cols = internal::split_ws(line);
    if (cols.size() < 4 || lower(cols[1]) != dev) continue;
    for (const Value& c : found) {
      if (cols[0].rfind(c.get("hwPath")->as_string() + "/", 0) == 0) return c;
    }
  }
  static const Pattern ahci_re(
      R"(^(/[^ \t\n\r\f\x0b]+)[ \t\n\r\f\x0b]+storage[ \t\n\r\f\x0b]+([^ \t\n\r\f\x0b]+.*[Aa][Hh][Cc][Ii].*)[ \t\n\r\f\x0b]\[([a-fA-F0-9]{1,4}):([a-fA-F0-9]{1,4})\]$)");
  static const Pattern raid_re(
      R"(^(/[^ \t\n\r\f\x0b]+)[ \t\n\r\f\x0b]+storage[ \t\n\r\f\x0b]+([^ \t\n\r\f\x0b]+.*[Rr][Aa][Ii][Dd].*)[ \t\n\r\f\x0b]\[([a-fA-F0-9]{1,4}):([a-fA-F0-9]{1,4})\]$)");
  for (const std::string& line : lines) {
    auto m = ahci_re.search(line);
    if (!m) m = raid_re.search(line);
    if (m) {
      return controller(std::string(*(*m)[1]), dev, std::string(*(*m)[2]), *(*m)[3], *(*m)[4]);
    }
  }
  return Value();
}

}  // namespace zorv::system
