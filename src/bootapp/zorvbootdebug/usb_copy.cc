// The USB copy of the diagnostics: find and mount the stick, zip the work
// directory's report and raw logs onto it, unmount.
#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "bootapp/zorvbootdebug/collector.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/text/text_file.h"

namespace zorv::bootapp::bootdebug {

namespace fs = std::filesystem;

namespace {

logging::Logger& log() { return logging::get_logger("zorvbootdebug"); }

std::vector<std::string> output_lines(Commands& commands, const std::vector<std::string>& argv) {
  std::vector<std::string> lines;
  for (auto& line : internal::split_lines(commands.output(argv)))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> usb_devices(Commands& commands, const Paths& paths) {
  std::vector<std::string> devices;
  std::error_code error;
  // Directory order, as the file system lists it.
  for (fs::directory_iterator it(paths.sys_block, error), end; !error && it != end;
       it.increment(error)) {
    const std::string properties =
        commands.output({"udevadm", "info", "--query=property", "--path=" + it->path().string()});
    if (properties.find("ID_BUS=usb") != std::string::npos)
      devices.push_back("/dev/" + it->path().filename().string());
  }
  if (devices.empty() && fs::exists(paths.dev_disk_by_id, error)) {
    for (fs::directory_iterator it(paths.dev_disk_by_id, error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().filename().string().rfind("usb", 0) != 0) continue;
      std::error_code resolve_error;
      fs::path device = fs::canonical(it->path(), resolve_error);
      if (resolve_error) {
        log().debug("Failed to resolve {}: {}", it->path().string(), resolve_error.message());
        continue;
      }
      devices.push_back(device.string());
    }
  }
  return devices;
}

std::string mount_point_of(Commands& commands, const std::string& partition) {
  auto lines = output_lines(commands, {"lsblk", "-no", "MOUNTPOINT", partition});
  return lines.empty() ? "" : lines.front();
}

// The first partition of the first USB device: its mount point when it is
// mounted, else the partition itself.
std::optional<std::string> find_usb_partition(Commands& commands, const Paths& paths) {
  for (const auto& device : usb_devices(commands, paths)) {
    std::optional<std::string> partition;
    for (const auto& line : output_lines(commands, {"lsblk", "-ln", "-o", "NAME,TYPE", device})) {
      auto words = internal::split_whitespace(line);
      if (words.size() >= 2 && words[1] == "part") {
        partition = "/dev/" + words[0];
        break;
      }
    }
    if (!partition) continue;
    std::string mounted = mount_point_of(commands, *partition);
    return mounted.empty() ? *partition : mounted;
  }
  log().warning("No USB device found or no partition on USB");
  return std::nullopt;
}

bool is_directory(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

std::optional<std::string> mount_usb(Commands& commands, const Paths& paths,
                                     const std::string& wanted) {
  std::optional<std::string> found = find_usb_partition(commands, paths);
  if (!found) {
    log().warning("No USB device found. Please insert a USB stick.");
    return std::nullopt;
  }
  if (found->rfind("/dev/", 0) != 0) return found;  // mounted already
  // Only the mount point itself is made: its parent must exist.
  if (::mkdir(wanted.c_str(), 0755) != 0 && errno != EEXIST) OSError::raise(errno, wanted);
  std::string mounted = mount_point_of(commands, *found);
  if (!mounted.empty()) {
    log().info("USB device {} already mounted at {}", *found, mounted);
    return mounted;
  }
  if (commands.success({"mount", *found, wanted})) {
    log().info("USB device {} successfully mounted at {}", *found, wanted);
    return wanted;
  }
  log().warning("Failed to mount {} at {}. Please mount manually.", *found, wanted);
  return std::nullopt;
}

void zip_check(bool ok, zip_t* archive, const std::string& what) {
  if (!ok) throw RuntimeError(what + ": " + zip_strerror(archive));
}

void add_file(zip_t* archive, const fs::path& file, const std::string& name) {
  zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
  zip_check(source != nullptr, archive, "Failed to read " + file.string());
  zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    zip_check(false, archive, "Failed to add " + name);
  }
  zip_check(zip_set_file_compression(archive, index, ZIP_CM_DEFLATE, 0) == 0, archive,
            "Failed to compress " + name);
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) zip_file_set_mtime(archive, index, st.st_mtime, 0);
}

// The zip of "logs" (with its whole tree) and "diagnostics.json".
void make_archive(const Paths& paths, const std::string& archive_path) {
  int error = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    std::string message = zip_error_strerror(&e);
    zip_error_fini(&e);
    throw RuntimeError("Failed to create " + archive_path + ": " + message);
  }
  try {
    const fs::path work(paths.work_dir);
    if (fs::is_directory(work / LOG_DIR_NAME)) {
      zip_check(zip_dir_add(archive, std::string(LOG_DIR_NAME).c_str(), ZIP_FL_ENC_UTF_8) >= 0,
                archive, "Failed to add logs");
      for (const auto& entry : fs::recursive_directory_iterator(work / LOG_DIR_NAME)) {
        const std::string name = fs::relative(entry.path(), work).string();
        if (entry.is_directory())
          zip_check(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8) >= 0, archive,
                    "Failed to add " + name);
        else if (entry.is_regular_file())
          add_file(archive, entry.path(), name);
      }
    }
    if (fs::is_regular_file(work / "diagnostics.json"))
      add_file(archive, work / "diagnostics.json", "diagnostics.json");
  } catch (...) {
    zip_discard(archive);
    throw;
  }
  if (zip_close(archive) != 0) {
    std::string message = zip_strerror(archive);
    zip_discard(archive);
    throw RuntimeError("Failed to write " + archive_path + ": " + message);
  }
}

void copy_with_times(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) OSError::raise(errno, from.string());
  ::chmod(to.c_str(), st.st_mode & 07777);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) OSError::raise(errno, to.string());
}

}  // namespace

void copy_to_usb(Commands& commands, const Paths& paths, const UsbOptions& options) {
  std::optional<std::string> mount_point = options.mount_point;
  if (options.automount) {
    mount_point = mount_usb(commands, paths, options.mount_point);
    if (mount_point && is_directory(*mount_point))
      log().info("USB ready at {}", *mount_point);
    else
      log().warning("Failed to mount USB device.");
  }
  if (!mount_point || !is_directory(*mount_point)) {
    log().warning("USB path {} not available; skipping copy.", mount_point.value_or("None"));
    return;
  }
  const std::string usb = *mount_point;
  try {
    const std::string name = "zorvbootdebug_" + local_timestamp() + ".zip";
    const fs::path archive = fs::path(paths.work_dir) / name;
    log().notice("Creating archive {}", archive.string());
    // A staging directory left by an interrupted earlier run goes.
    fs::remove_all(fs::path(paths.work_dir) / "_to_zip");
    make_archive(paths, archive.string());
    const fs::path target = fs::path(usb) / name;
    copy_with_times(archive, target);
    log().notice("Zipped logs successfully copied to USB: {}", target.string());
  } catch (const std::exception& e) {
    log().warning("Failed to zip or copy logs: {}", e.what());
  }
  if (!options.unmount_after_copy) return;
  std::error_code error;
  if (!fs::exists(usb, error)) {
    log().warning("Mount point {} does not exist.", usb);
  } else if (commands.success({"umount", usb})) {
    log().info("Successfully unmounted USB at {}", usb);
  }
}

}  // namespace zorv::bootapp::bootdebug
