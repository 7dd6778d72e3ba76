#include "windows/inf/driver_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "foundation/common/temp_dir.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/process/child_process.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/text/utf8.h"
#include "system/file_tree.h"
#include "system/process/execute.h"
#include "windows/inf/inf_file.h"
#include "windows/inf/registry_text.h"
#include "windows/internal/binary.h"

namespace zorv::windows {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kImportPrefix = "HKEY_LOCAL_MACHINE\\SYSTEM";

logging::Logger& logger() { return logging::get_logger("zorvsystem.windows_driver"); }

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

[[noreturn]] void raise_exists(const std::string& path) { OSError::raise(EEXIST, path); }

const std::string& text_field(const Value& value, std::string_view key) {
  const Value* v = value.is_map() ? value.get(key) : nullptr;
  if (v == nullptr || !v->is_string())
    throw ValueError("Invalid driver source " + value.repr() + ": no text '" + std::string(key) +
                     "'");
  return v->as_string();
}

// `path` made relative and lexically normal; nothing when it is absolute or
// climbs out of its root with "..".
std::optional<std::string> contained_path(std::string_view path) {
  fs::path p(path);
  if (p.is_absolute()) return std::nullopt;
  fs::path normal = p.lexically_normal();
  if (!normal.empty() && *normal.begin() == "..") return std::nullopt;
  std::string text = normal.string();
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text == ".") text.clear();
  return text;
}

// Copies the regular files directly in `dir` named "*.sys" (any case) into
// `target`, replacing files of the same name.
void copy_sys_files(const std::string& dir, const std::string& target) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && ascii_lower(name.substr(name.size() - 4)) == ".sys" &&
        entry.is_regular_file())
      files.push_back(name);
  }
  if (files.empty()) return;
  std::sort(files.begin(), files.end());
  fs::create_directories(target);
  for (const auto& name : files) system::copy(Value(join(dir, name)), Value(join(target, name)));
}

// The driver-database text, then the services text, of one INF; a failure
// keeps what was made before it.
std::string registry_text_of(INFFile& inf, InfArchitecture architecture) {
  std::string text;
  try {
    INFTargetOSVersion target;
    target.Architecture = architecture;
    text += get_driver_database_reg(inf, target, std::nullopt, inf.inf_name());
    text += get_services_reg(inf, target, std::nullopt, inf.inf_name());
  } catch (const std::exception& e) {
    const auto* ours = dynamic_cast<const Exception*>(&e);
    logger().error("Failed to get registry entries of '{}': {}: {}", inf.path(),
                   ours ? ours->class_name() : "Exception", e.what());
  }
  return text;
}

// Runs reged on `text` (key blocks) against the SYSTEM hive below `base`.
void import_registry_text(const std::string& base, const std::string& text) {
  logger().info("Adding to registry: {}", text);
  common::TempDir dir;
  const std::string path = dir.path() + "/driver_store.reg";
  {
    const std::string data =
        "\xFF\xFE" + utf8_to_utf16le("Windows Registry Editor Version 5.00\r\n\r\n" + text);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) OSError::raise(errno, path);
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        OSError::raise(err, path);
      }
      done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) OSError::raise(errno, path);
  }
  const ChildResult r = run_child(
      {"reged", "-C", "-I", base + "/System32/config/SYSTEM", std::string(kImportPrefix), path});
  const std::string output =
      system::decode_text(r.out, "utf-8") + system::decode_text(r.err, "utf-8");
  logger().debug("reged exit code {}, output: {}", r.exit_code, output);
  if (r.exit_code != 0 && r.exit_code != 2)
    throw RuntimeError("Failed to add registry entries: " + output);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         ascii_lower(text.substr(0, prefix.size())) == ascii_lower(prefix);
}

// The key of a ".reg" block head "[key]", or nothing.
std::optional<std::string_view> block_key(std::string_view line) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return line.substr(1, line.size() - 2);
}

// The escaped name of a value line `"name"=...`, or nothing for "@=".
std::optional<std::string_view> value_name(std::string_view line) {
  if (line.empty() || line.front() != '"') return std::nullopt;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      return line.substr(1, i - 1);
    }
  }
  return line.substr(1);
}

}  // namespace

BinarySource BinarySource::from_value(const Value& value) {
  BinarySource s;
  s.binary_type = text_field(value, "binary_type");
  s.access_type = text_field(value, "access_type");
  s.operation_type = text_field(value, "operation_type");
  s.url = text_field(value, "url");
  const Value* info = value.get("information");
  if (info != nullptr && !info->is_null()) {
    if (!info->is_map())
      throw ValueError("Invalid driver source " + value.repr() + ": information is no map");
    s.information = *info;
  }
  return s;
}

Value BinarySource::as_dict() const {
  return Value::map({{"binary_type", Value(binary_type)},
                     {"access_type", Value(access_type)},
                     {"operation_type", Value(operation_type)},
                     {"url", Value(url)},
                     {"information", information}});
}

std::string registry_text_for_import(std::string_view text, std::string_view prefix) {
  std::string out;
  bool keep = false;
  std::string key;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto k = block_key(line)) {
      const std::string_view rest = k->substr(std::min(prefix.size(), k->size()));
      keep = starts_with_ignoring_case(*k, prefix) && !rest.empty() && rest.front() == '\\';
      if (!keep) {
        // reged aborts on a key outside its prefix and ignores the values of the prefix key itself.
        logger().warning("Registry key '{}' is not below '{}' and cannot be imported", *k, prefix);
        continue;
      }
      key = std::string(prefix);
      constexpr std::string_view kCurrent = "\\CurrentControlSet";
      if (starts_with_ignoring_case(rest, kCurrent) &&
          (rest.size() == kCurrent.size() || rest[kCurrent.size()] == '\\'))
        key += "\\ControlSet001" + std::string(rest.substr(kCurrent.size()));
      else
        key += rest;
      out += "[" + key + "]\r\n";
      continue;
    }
    if (!keep) continue;
    if (auto name = value_name(line); name && name->find('"') != std::string_view::npos) {
      logger().warning(
          "Registry value {} of key '{}' cannot be imported by reged (its name holds a quote)",
          line.substr(0, name->size() + 2), key);
      continue;
    }
    out.append(line);
    out += "\r\n";
  }
  return out;
}

void add_drivers_to_driver_store(const std::vector<std::string>& inf_files,
                                 const std::string& windows_base_path, InfArchitecture architecture,
                                 const std::optional<std::vector<std::string>>& driver_classes) {
  const std::string repository = windows_base_path + "/System32/DriverStore/FileRepository";
  std::string text;
  for (const auto& inf_path : inf_files) {
    const std::string driver_dir = fs::path(inf_path).parent_path().string();
    INFFile inf(inf_path);
    inf.parse();
    if (driver_classes && std::find(driver_classes->begin(), driver_classes->end(),
                                    inf.version()->Class) == driver_classes->end())
      continue;
    logger().info("Adding driver to driver store: {}", inf.inf_name());
    const std::string folder = join(repository, get_driver_database_dir_name(inf, architecture));
    if (exists(folder)) raise_exists(folder);
    fs::create_directories(repository);
    system::copy(Value(driver_dir.empty() ? "." : driver_dir), Value(folder));
    copy_sys_files(driver_dir.empty() ? "." : driver_dir, windows_base_path + "/System32/drivers");
    text += registry_text_of(inf, architecture);
  }
  text = registry_text_for_import(text, kImportPrefix);
  if (!text.empty()) import_registry_text(windows_base_path, text);
}

void integrate_windows_drivers(const DriverIntegration& job) {
  if (job.add_driver_classes_to_driver_store && !job.windows_base_path)
    throw ValueError(
        "windows_base_path must be provided if add_driver_classes_to_driver_store is specified");
  const Value sources =
      job.get_sources(job.product_id, job.client_id,
                      std::string(architecture_value(job.architecture)), job.os_version);
  if (!sources.is_null() && !sources.is_list())
    throw TypeError("driver_getSources returned " + sources.type_name() + ", not a list");
  fs::create_directories(job.destination);

  int number = 0;
  std::vector<std::string> inf_files;
  for (const Value& item : sources.is_list() ? sources.as_list() : std::vector<Value>{}) {
    const BinarySource source = BinarySource::from_value(item);
    if (source.binary_type != kBinaryTypeWindowsDriver) continue;
    if (source.access_type != kAccessTypeDepot) {
      logger().error("Binary access type {} is not supported", Value(source.access_type).repr());
      continue;
    }
    if (source.operation_type != kOperationTypeRecursiveCopy) {
      logger().error("Binary operation type {} is not supported",
                     Value(source.operation_type).repr());
      continue;
    }
    // The service's paths must stay inside the source and the driver directory.
    std::string_view url = source.url;
    if (!url.empty() && url.front() == '/') url.remove_prefix(1);
    const auto relative_url = contained_path(url);
    const Value* inf_value = source.information.get("inf_file");
    std::optional<std::string> relative_inf;
    if (inf_value != nullptr && !inf_value->is_null())
      relative_inf = contained_path(inf_value->str());
    if (!relative_url || (inf_value != nullptr && !inf_value->is_null() && !relative_inf)) {
      logger().error("Driver source {} leaves its directory, not copied", source.as_dict().repr());
      continue;
    }

    ++number;
    const std::string driver_dir = join(job.destination, std::to_string(number));
    if (relative_inf)
      inf_files.push_back(join(driver_dir, *relative_inf));
    else
      logger().error("No INF file information found for driver source: {}",
                     source.as_dict().repr());
    const std::string source_path =
        relative_url->empty() ? job.source : join(job.source, *relative_url);
    logger().info("Copying driver source '{}' to '{}'", source_path, driver_dir);
    if (job.depot) {
      std::error_code ec;
      if (!fs::create_directory(driver_dir, ec)) {
        if (ec) OSError::raise(ec.value(), driver_dir);
        raise_exists(driver_dir);
      }
      job.depot(source_path, driver_dir);
    } else {
      if (exists(driver_dir)) raise_exists(driver_dir);
      // The system copy passes over a missing source; a driver source must be there.
      if (!exists(source_path)) OSError::raise(ENOENT, source_path);
      system::copy(Value(source_path), Value(driver_dir));
    }
  }

  if (job.add_driver_classes_to_driver_store && job.windows_base_path)
    add_drivers_to_driver_store(inf_files, *job.windows_base_path, job.architecture,
                                job.add_driver_classes_to_driver_store);
}

}  // namespace zorv::windows
