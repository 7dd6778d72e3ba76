// Boot records, partition type bytes, file-system creation and NTFS resize.
#include <fcntl.h>
#include <unistd.h>

#include <array>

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

// Reads up to `n` bytes at `offset` of `path`.
std::string read_at(const std::string& path, off_t offset, size_t n) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) OSError::raise(errno, path);
  std::string buf(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, buf.data() + got, n - got, offset + static_cast<off_t>(got));
    if (r < 0) {
      const int err = errno;
      ::close(fd);
      OSError::raise(err, path);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  buf.resize(got);
  return buf;
}

void write_at(const std::string& path, off_t offset, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) OSError::raise(errno, path);
  const ssize_t w = ::pwrite(fd, data.data(), data.size(), offset);
  const int err = errno;
  const int s = ::fsync(fd);
  ::close(fd);
  if (w != static_cast<ssize_t>(data.size())) OSError::raise(w < 0 ? err : EIO, path);
  if (s != 0 && errno != EINVAL) OSError::raise(errno, path);
}

std::string hex_byte(unsigned char b) { return fmt::format("0x{:x}", b); }

int64_t primary_number(const Value& v) {
  const int64_t n = forceInt(v);
  if (n < 1 || n > 4) throw ValueError("Partition has to be int value between 1 and 4");
  return n;
}

// The partition boot-record kinds ms-sys knows (its "--<kind>" options).
bool known_boot_record_kind(const std::string& kind) {
  static const char* kKinds[] = {"fat12",       "fat16",     "fat16ntfs", "fat32nt", "fat32pe",
                                 "fat32",       "fat32free", "ntfs",      "exfat",   "mbr",
                                 "mbr95b",      "mbrdos",    "mbrvista",  "mbr7",    "mbrnt60",
                                 "mbrsyslinux", "mbrgpt",    "mbrzero"};
  for (const char* k : kKinds)
    if (kind == k) return true;
  return false;
}

}  // namespace

void Harddisk::getSignature() {
  const std::string b = read_at(device, 440, 4);
  if (b.size() < 4) throw OSError(EIO, "Short read", device);
  const auto u = [&](int i) { return static_cast<unsigned char>(b[i]); };
  logger().debug("Read signature from device '{}': {},{},{},{}", device, u(0), u(1), u(2), u(3));
  const int64_t sig = u(0) + (u(1) << 8) + (u(2) << 16) + (int64_t{u(3)} << 24);
  signature = Value(sig);
  logger().debug("Device Signature: '{}'", fmt::format("0x{:x}", sig));
}

void Harddisk::setPartitionId(const Value& partition, const Value& id) {
  HookRun run("Harddisk_setPartitionId", {self(), HookValue(partition), HookValue(id)}, Value(), 1);
  HookArgs& args = run.pre();
  int written = 0;
  try {
    const int64_t n = primary_number(args[1].value);
    std::string pid = lower(forceUnicode(args[2].value));
    static const Pattern hex2("^[0-9a-f]{2}$");
    std::string mapped;
    if (hex2.matches(pid)) {
      mapped = pid;
    } else if (pid == "linux" || pid == "ext2" || pid == "ext3" || pid == "ext4" || pid == "xfs" ||
               pid == "reiserfs" || pid == "reiser4") {
      mapped = "83";
    } else if (pid == "linux-swap") {
      mapped = "82";
    } else if (pid == "fat32") {
      mapped = "0c";
    } else if (pid == "ntfs") {
      mapped = "07";
    } else {
      throw ValueError(fmt::format("Partition type '{}' not supported!", pid));
    }
    written = std::stoi(mapped, nullptr, 16);
    write_at(device, 446 + 16 * (n - 1) + 4, std::string(1, static_cast<char>(written)));
    args[2] = HookValue(Value(written));
  } catch (...) {
    run.error(std::current_exception());
    throw;
  }
  run.post(HookValue());
}

void Harddisk::setPartitionBootable(const Value& partition, const Value& bootable) {
  run_hooked(
      "Harddisk_setPartitionBootable", {self(), HookValue(partition), HookValue(bootable)},
      [&](HookArgs& args) {
        const int64_t n = primary_number(args[1].value);
        const bool flag = forceBool(args[2].value);
        write_at(device, 446 + 16 * (n - 1), std::string(1, static_cast<char>(flag ? 0x80 : 0)));
        return HookValue();
      },
      nullptr, Value(), 1);
}

Value Harddisk::readMasterBootRecord() {
  return run_hooked(
             "Harddisk_readMasterBootRecord", {self()},
             [&](HookArgs&) { return HookValue(Value::bytes(read_at(device, 0, 512))); }, nullptr,
             Value(), 1)
      .value;
}

Value Harddisk::readPartitionBootRecord(const Value& partition) {
  return run_hooked(
             "Harddisk_readPartitionBootRecord", {self(), HookValue(partition)},
             [&](HookArgs& args) {
               const std::string dev = partitionDevice(forceInt(args[1].value));
               return HookValue(Value::bytes(read_at(dev, 0, 512)));
             },
             nullptr, Value(), 1)
      .value;
}

void Harddisk::writeMasterBootRecord(const Value& system) {
  run_hooked(
      "Harddisk_writeMasterBootRecord", {self(), HookValue(system)},
      [&](HookArgs& args) {
        const std::string sys = lower(forceUnicode(args[1].value));
        const std::string mssys = which("ms-sys");
        logger().debug("Try to determine ms-sys version");
        std::string version;
        try {
          auto lines = runTool({mssys, "-v"}, false, false);
          if (!lines.empty() && lines[0].size() > 14) version = trim(lines[0].substr(14));
        } catch (const std::exception&) {
        }
        if (version.empty()) version = "2.1.3";
        std::string option = "-w";
        if (sys == "win2000" || sys == "winxp" || sys == "win2003" || sys == "nt5") {
          option = "--mbr";
        } else if (sys == "vista") {
          option = version == "2.1.3" ? "--mbrnt60" : "--mbrvista";
        } else if (sys == "win7" || sys == "nt6") {
          option = version == "2.1.3" ? "--mbrnt60" : "--mbr7";
        } else if (sys == "win9x" || sys == "win95" || sys == "win98") {
          option = "--mbr95b";
        } else if (sys == "dos" || sys == "winnt") {
          option = "--mbrdos";
        }
        logger().info("Writing master boot record on '{}' (system: {})", device, sys);
        try {
          runTool({mssys, option, device}, false, false);
        } catch (const RuntimeError& e) {
          logger().error("Failed to write mbr: {}", e.what());
          // Keeps the class (a missing tool stays a CommandNotFoundException).
          rethrow_with_context("Failed to write mbr");
        } catch (const std::exception& e) {
          logger().error("Failed to write mbr: {}", e.what());
          throw RuntimeError(fmt::format("Failed to write mbr: {}", e.what()));
        }
        return HookValue();
      },
      nullptr, Value(), 1);
}

void Harddisk::writePartitionBootRecord(const Value& partition, const Value& fsType) {
  HookRun run("Harddisk_writePartitionBootRecord",
              {self(), HookValue(partition), HookValue(fsType)}, Value(), 1);
  HookArgs& args = run.pre();
  try {
    const int64_t n = forceInt(args[1].value);
    const std::string kind = lower(forceUnicode(args[2].value));
    const std::string dev = partitionDevice(n);
    logger().info("Writing partition boot record on '{}' (fs-type: {})", dev, kind);
    std::string option = "-w";
    if (kind != "auto") {
      // Only the kinds ms-sys knows become an option.
      if (!known_boot_record_kind(kind))
        throw ValueError(fmt::format("Unknown boot record type '{}'", kind));
      option = "--" + kind;
    }
    args[2] = HookValue(Value(option));
    const std::string mssys = which("ms-sys");
    disk_sleep(std::chrono::seconds(10));
    std::string err;
    try {
      auto lines = runTool({mssys, "-p", option, dev}, false, false);
      if (lines.empty() || lines[0].find("successfully") == std::string::npos) {
        for (const auto& l : lines) err += (err.empty() ? "" : "\n") + l;
        err = trim(err);
        if (err.empty()) err = "no output";
      }
    } catch (const std::exception& e) {
      err = e.what();
    }
    if (!err.empty()) {
      logger().error("Cannot write partition boot record: {}", err);
      throw RuntimeError(fmt::format("Cannot write partition boot record: {}", err));
    }
  } catch (...) {
    run.error(std::current_exception());
    throw;
  }
  run.post(HookValue());
}

void Harddisk::setNTFSPartitionStartSector(const Value& partition, const Value& sector) {
  run_hooked(
      "Harddisk_setNTFSPartitionStartSector", {self(), HookValue(partition), HookValue(sector)},
      [&](HookArgs& args) {
        const int64_t n = forceInt(args[1].value);
        int64_t sec = forceInt(args[2].value);
        Value& rec = getPartition(Value(n));
        const std::string dev = partitionDevice(n);
        if (sec == 0) {
          const Value* s = rec.get("secStart");
          sec = s && s->is_int() ? s->as_int() : 0;
          if (sec == 0) {
            const std::string msg =
                fmt::format("Failed to get partition start sector of partition '{}'", dev);
            logger().error("{}", msg);
            throw RuntimeError(msg);
          }
        }
        logger().info("Setting Partition start sector to {} in NTFS boot record on partition '{}'",
                      sec, dev);
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((sec >> (8 * i)) & 0xff);
        const auto show = [](const std::string& b) {
          std::array<std::string, 4> h;
          for (size_t i = 0; i < 4; ++i)
            h[i] = i < b.size() ? hex_byte(static_cast<unsigned char>(b[i])) : "";
          return h;
        };
        auto old = show(read_at(dev, 28, 4));
        logger().debug("NTFS Boot Record currently using {} {} {} {} as partition start sector",
                       old[0], old[1], old[2], old[3]);
        logger().debug("Manipulating NTFS Boot Record!");
        auto nw = show(bytes);
        logger().info("Writing new value {} {} {} {} at 0x1c", nw[0], nw[1], nw[2], nw[3]);
        write_at(dev, 28, bytes);
        auto now = show(read_at(dev, 28, 4));
        logger().debug("NTFS Boot Record now using {} {} {} {} as partition start sector", now[0],
                       now[1], now[2], now[3]);
        return HookValue();
      },
      nullptr, Value(), 1);
}

void Harddisk::createFilesystem(const Value& partition, const Value& fs) {
  run_hooked(
      "Harddisk_createFilesystem", {self(), HookValue(partition), HookValue(fs)},
      [&](HookArgs& args) {
        const int64_t n = forceInt(args[1].value);
        Value& rec = getPartition(Value(n));
        std::string name =
            args[2].value.is_null() ? forceUnicode(*rec.get("fs")) : forceUnicode(args[2].value);
        name = lower(name);
        std::vector<std::string> argv;
        const std::string dev = partitionDevice(n);
        if (name == "fat32") {
          argv = {"mkfs.vfat", "-F", "32", dev};
        } else if (name == "linux-swap") {
          argv = {"mkswap", dev};
        } else if (name == "ext2" || name == "ext3" || name == "ext4") {
          argv = {"mkfs." + name, "-F", dev};
        } else if (name == "ntfs") {
          argv = {"mkfs.ntfs", "-F", "-Q", dev};
        } else if (name == "xfs" || name == "reiserfs" || name == "reiser4") {
          argv = {"mkfs." + name, "-f", dev};
        } else {
          throw ValueError(fmt::format("Creation of filesystem '{}' not supported!", name));
        }
        logger().info("Creating filesystem '{}' on '{}'.", name, dev);
        for (int check = 1; check <= 6; ++check) {
          if (::access(dev.c_str(), F_OK) == 0) break;
          disk_sleep(std::chrono::seconds(2));
          if (check == 2) {
            logger().debug("Forcing kernel to reread the partitiontable again");
            forceReread();
          }
        }
        // stdin is /dev/null: a tool that asks gets no answer from the console.
        runTool(argv, false, false);
        readPartitionTable();
        return HookValue();
      },
      nullptr, Value(), 1);
}

void Harddisk::resizeFilesystem(const Value& partition, const Value& size_, const Value& fs) {
  run_hooked(
      "Harddisk_resizeFilesystem", {self(), HookValue(partition), HookValue(size_), HookValue(fs)},
      [&](HookArgs& args) {
        const int64_t n = forceInt(args[1].value);
        int64_t bytes = forceInt(args[2].value);
        Value& rec = getPartition(Value(n));
        const std::string name = lower(args[3].value.is_null() ? forceUnicode(*rec.get("fs"))
                                                               : forceUnicode(args[3].value));
        if (name != "ntfs")
          throw ValueError(fmt::format("Resizing of filesystem '{}' not supported!", name));
        if (bytes <= 0) {
          const Value* ss = rec.get("secSize");
          if (blockAlignment && bytesPerSector > 0 && ss && ss->is_int()) {
            bytes = ss->as_int() * bytesPerSector;
          } else {
            const Value* sz = rec.get("size");
            bytes = (sz && sz->is_int() ? sz->as_int() : 0) - 10485760;
          }
        }
        if (bytes <= 0) {
          throw ValueError(fmt::format("New filesystem size of {:.2f} MB is not possible!",
                                       static_cast<double>(bytes) / 1048576.0));
        }
        runTool(
            {which("ntfsresize"), "--force", "--size", std::to_string(bytes), partitionDevice(n)},
            false, false, true, "y\n");
        return HookValue();
      },
      nullptr, Value(), 1);
}

}  // namespace zorv::system
