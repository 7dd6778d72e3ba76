#include "backend/depotserver.h"

#include <fmt/format.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backend/config_data_backend.h"
#include "depot/librsync.h"
#include "depot/zsync_file.h"
#include "formats/package_content_file.h"
#include "formats/product_package_source.h"
#include "formats/server_config_files.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/legacy/find_files.h"
#include "foundation/legacy/general.h"
#include "foundation/logging/log_context.h"
#include "foundation/logging/logger.h"
#include "system/disk/harddisk.h"

namespace zorv::backend {

namespace {

namespace fs = std::filesystem;

logging::Logger& log() { return logging::get_logger("zorv.general"); }

std::string replace_all(std::string text, std::string_view what) {
  for (size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
  return text;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OSError(errno, std::strerror(errno), path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `fn`; any failure becomes a BackendIOError "{prefix}{error}".
template <typename Fn>
auto io_errors(const char* prefix, Fn&& fn) {
  try {
    return fn();
  } catch (const BackendIOError&) {
    throw;
  } catch (const std::exception& e) {
    throw BackendIOError(fmt::format("{}{}", prefix, e.what()));
  }
}

}  // namespace

DepotserverBackend::DepotserverBackend(BackendPtr backend, const Map& options, Backend* context)
    : ExtendedBackend(std::move(backend), true, options, context) {
  depot_id_ = forceHostId(legacy::getfqdn());
  Value idents = this->context().call("host_getIdents", Map{{"id", depot_id_}});
  if (!idents.truthy())
    throw BackendMissingDataError(fmt::format("Depot '{}' not found in backend", depot_id_));
  package_manager_ = std::make_unique<DepotserverPackageManager>(*this);
  add_methods();
}

void DepotserverBackend::set_file_rights(const std::string& path) const {
  const std::string& group = file_group_.empty() ? formats::FILE_ADMIN_GROUP() : file_group_;
  struct group* entry = ::getgrnam(group.c_str());
  if (!entry) throw ValueError(fmt::format("Unknown group '{}'", group));
  if (::chown(path.c_str(), static_cast<uid_t>(-1), entry->gr_gid) != 0 ||
      ::chmod(path.c_str(), 0660) != 0)
    throw OSError(errno, std::strerror(errno), path);
}

ObjectPtr DepotserverBackend::depot_record() {
  auto depots = get_objects(context(), "host", Map{{"id", depot_id_}});
  if (depots.empty())
    throw BackendMissingDataError(fmt::format("Depot '{}' not found in backend", depot_id_));
  return depots.front();
}

void DepotserverBackend::create_md5sum_file(const std::string& filename,
                                            const std::string& target) {
  if (!fs::exists(filename)) throw BackendIOError(fmt::format("File not found: {}", filename));
  log().info("Creating md5sum file '{}'", target);
  std::string sum = legacy::md5sum(filename);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << sum;
  out.close();
  if (!out) throw OSError(errno, std::strerror(errno), target);
  set_file_rights(target);
}

void DepotserverBackend::create_zsync_file(const std::string& filename, const std::string& target) {
  if (!fs::exists(filename)) throw BackendIOError(fmt::format("File not found: {}", filename));
  log().info("Creating zsync file '{}'", target);
  depot::ZsyncFile(Value(target)).generate(filename);
  set_file_rights(target);
}

void DepotserverBackend::create_package_content_file(const Value& product_id_value) {
  // The id names a directory: it is checked like every other product id.
  std::string product_id = forceProductId(product_id_value);
  std::string depot_dir = replace_all(depot_record()->get("depotLocalUrl").str(), "file://");
  std::string product_path = (fs::path(depot_dir) / product_id).string();
  if (!fs::is_directory(product_path))
    throw BackendIOError(fmt::format("Product dir '{}' not found", product_path));
  std::string content_file = product_path + "/" + product_id + ".files";
  log().notice("Creating package content file '{}'", content_file);
  fs::remove(content_file);
  formats::PackageContentFile file{Value(content_file)};
  file.setProductClientDataDir(Value(product_path));
  std::vector<Value> files;
  for (auto& path : legacy::findFiles(product_path, {})) files.emplace_back(std::move(path));
  file.setClientDataFiles(Value(std::move(files)));
  file.generate();
  set_file_rights(content_file);
}

std::string DepotserverBackend::workbench_path(const Value& path_value, const char* what) {
  std::string workbench = replace_all(depot_record()->get("workbenchLocalUrl").str(), "file://");
  fs::path path(forceFilename(path_value));
  if (path.is_relative()) path = fs::path(workbench) / path;
  fs::path resolved = fs::weakly_canonical(path);
  // The workbench is resolved as well, so that a workbench under a link
  // still holds its own files.
  fs::path root = fs::weakly_canonical(fs::path(workbench));
  auto [root_end, inside] =
      std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  (void)inside;
  if (workbench.empty() || root_end != root.end())
    throw ValueError(fmt::format("Invalid package {} '{}'", what, resolved.string()));
  return resolved.string();
}

std::string DepotserverBackend::build_package(const Value& package_dir) {
  std::string dir = workbench_path(package_dir, "dir");
  if (!fs::is_directory(dir))
    throw BackendIOError(fmt::format("Package source dir '{}' does not exist", dir));
  formats::ProductPackageSource source(dir, std::nullopt, std::nullopt, false, dir, "tar",
                                       std::string("gzip"), false);
  std::string package;
  try {
    package = source.pack();
  } catch (...) {
    source.cleanup();
    throw;
  }
  source.cleanup();
  create_md5sum_file(package, package + ".md5");
  create_zsync_file(package, package + ".zsync");
  for (const std::string& file : {package, package + ".md5", package + ".zsync"}) {
    try {
      set_file_rights(file);
    } catch (const std::exception& e) {
      log().warning("Failed to set file permissions on '{}': {}", file, e.what());
    }
  }
  return package;
}

void DepotserverBackend::install_workbench_package(const Value& package_file_or_dir) {
  std::string path = workbench_path(package_file_or_dir, "file");
  if (fs::is_directory(path)) path = build_package(Value(path));
  call("depot_installPackage", Map{{"filename", path}});
}

void DepotserverBackend::add_methods() {
  add_method(make_descriptor("depot_getHostRSAPublicKey", {}),
             [this](CallArgs&) { return Value(read_text(ssh_key_file_)); });
  add_method(make_descriptor("depot_getMD5Sum", {{"filename"}, {"forceCalculation", false}}),
             [](CallArgs& a) {
               return io_errors("Failed to get md5sum: ", [&] {
                 std::string filename = forceFilename(a[0]);
                 std::string sum;
                 if (!forceBool(a[1])) {
                   std::ifstream in(filename + ".md5", std::ios::binary);
                   if (in) {
                     std::ostringstream text;
                     text << in.rdbuf();
                     if (in.good() || in.eof()) {
                       sum = text.str();
                       log().info("Using pre-calculated MD5sum from '{}'.", filename + ".md5");
                     }
                   }
                 }
                 if (sum.empty()) sum = legacy::md5sum(filename);
                 log().info("MD5sum of file '{}' is '{}'", filename, sum);
                 return Value(sum);
               });
             });
  add_method(make_descriptor("depot_librsyncSignature", {{"filename"}}), [](CallArgs& a) {
    return io_errors("Failed to get librsync signature: ",
                     [&] { return Value(depot::librsyncSignature(forceFilename(a[0]))); });
  });
  add_method(make_descriptor("depot_librsyncPatchFile", {{"oldfile"}, {"deltafile"}, {"newfile"}}),
             [](CallArgs& a) {
               return io_errors("Failed to patch file: ", [&] {
                 depot::librsyncPatchFile(forceFilename(a[0]), forceFilename(a[1]),
                                          forceFilename(a[2]));
                 return Value();
               });
             });
  add_method(
      make_descriptor("depot_librsyncDeltaFile", {{"filename"}, {"signature"}, {"deltafile"}}),
      [](CallArgs& a) {
        return io_errors("Failed to create librsync delta file: ", [&] {
          std::string signature = a[1].is_bytes() ? a[1].as_bytes() : a[1].str();
          depot::librsyncDeltaFile(forceFilename(a[0]), signature, forceFilename(a[2]));
          return Value();
        });
      });
  add_method(make_descriptor("depot_getDiskSpaceUsage", {{"path"}}), [](CallArgs& a) {
    return io_errors("Failed to get disk space usage: ",
                     [&] { return system::getDiskSpaceUsage(a[0]); });
  });
  add_method(
      make_descriptor("depot_installPackage", {{"filename"},
                                               {"force", false},
                                               {"propertyDefaultValues", Value()},
                                               {"tempDir", Value()},
                                               {"forceProductId", Value()},
                                               {"suppressPackageContentFileGeneration", false}}),
      [this](CallArgs& a) {
        logging::LogContext context(Value::map({{"instance", "package_install"}}));
        package_manager_->installPackage(a[0], a[1], a[2].is_null() ? Value::map({}) : a[2], a[3],
                                         a[4], a[5]);
        return Value();
      });
  add_method(make_descriptor("depot_uninstallPackage",
                             {{"productId"}, {"force", false}, {"deleteFiles", true}}),
             [this](CallArgs& a) {
               package_manager_->uninstallPackage(a[0], a[1], a[2]);
               return Value();
             });
  add_method(make_descriptor("depot_createPackageContentFile", {{"productId"}}),
             [this](CallArgs& a) {
               create_package_content_file(a[0]);
               return Value();
             });
  add_method(make_descriptor("depot_createMd5SumFile", {{"filename"}, {"md5sumFilename"}}),
             [this](CallArgs& a) {
               create_md5sum_file(forceFilename(a[0]), forceFilename(a[1]));
               return Value();
             });
  add_method(make_descriptor("depot_createZsyncFile", {{"filename"}, {"zsyncFilename"}}),
             [this](CallArgs& a) {
               create_zsync_file(forceFilename(a[0]), forceFilename(a[1]));
               return Value();
             });
  add_method(make_descriptor("workbench_buildPackage", {{"package_dir"}}),
             [this](CallArgs& a) { return Value(build_package(a[0])); });
  add_method(make_descriptor("workbench_installPackage", {{"package_file_or_dir"}}),
             [this](CallArgs& a) {
               install_workbench_package(a[0]);
               return Value();
             });
}

}  // namespace zorv::backend
