#include "formats/product_package_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "formats/package_content_file.h"
#include "formats/server_config_files.h"
#include "foundation/errors.h"
#include "foundation/legacy/general.h"
#include "foundation/logging/logger.h"
#include "foundation/model/model_object.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "system/process/execute.h"

namespace zorv::formats {

namespace fs = std::filesystem;

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

// The endings of inner archives; ".bz2" ones are what a bzip2 build writes.
constexpr const char* kArchiveEndings[] = {".cpio.gz", ".tar.gz", ".cpio.bz2",
                                           ".tar.bz2", ".cpio",   ".tar"};

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Orders inner archives by their names without the ending: the base one
// ("ZORV") before the custom one ("ZORV.custom").
void order_archives(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return *strip_archive_ending(a) < *strip_archive_ending(b);
  });
}

// Puts "<what> '<package>': " in front of the current error.
[[noreturn]] void fail_with(std::string_view what, const std::string& package) {
  try {
    throw;
  } catch (const std::exception& e) {
    throw RuntimeError(fmt::format("{} '{}': {}", what, package, e.what()));
  }
}

// "python" or "python3" after the start, white space or "/", and before
// white space, becomes "zorv-python".
std::string rewrite_python(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (i < text.size()) {
    bool boundary = i == 0 || space(text[i - 1]) || text[i - 1] == '/';
    if (boundary && text.compare(i, 6, "python") == 0) {
      size_t end = i + 6;
      if (end < text.size() && text[end] == '3') ++end;
      if (end < text.size() && space(text[end])) {
        out += "zorv-python";
        i = end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// Lists `root` recursively: directories, also those reached through links,
// are listed and descended; files and links to files are listed. Links are
// followed only while they stay inside `root`; one leading out is left out
// (nothing outside is read), and a directory met again on its own path is a
// link cycle.
class ClientDataLister {
 public:
  explicit ClientDataLister(std::string root) : root_(std::move(root)) {
    std::error_code ec;
    real_root_ = fs::canonical(root_, ec).string();
    if (ec) OSError::raise(ec.value(), root_);
  }

  std::vector<std::string> list() {
    std::vector<std::string> out;
    struct stat st;
    if (::stat(root_.c_str(), &st) != 0) OSError::raise(errno, root_);
    walk(root_, "", st, out);
    return out;
  }

 private:
  bool inside(const std::string& path) {
    std::error_code ec;
    std::string real = fs::canonical(path, ec).string();
    if (ec) return false;
    return real == real_root_ || real.starts_with(real_root_ + "/") || real_root_ == "/";
  }

  void walk(const std::string& dir, const std::string& prefix, const struct stat& dir_stat,
            std::vector<std::string>& out) {
    auto key = std::make_pair(dir_stat.st_dev, dir_stat.st_ino);
    if (!on_path_.insert(key).second)
      throw OSError(ELOOP, fmt::format("Link cycle in client data at '{}'", prefix), dir);
    for (const auto& name : list_dir(dir)) {
      std::string path = join(dir, name);
      std::string relative = prefix.empty() ? name : prefix + "/" + name;
      struct stat lst;
      if (::lstat(path.c_str(), &lst) != 0) OSError::raise(errno, path);
      struct stat st = lst;
      if (S_ISLNK(lst.st_mode)) {
        if (::stat(path.c_str(), &st) != 0 || !inside(path)) {
          logger().warning("Leaving out link '{}': its target is outside of '{}'", relative, root_);
          continue;
        }
      }
      out.push_back(relative);
      if (S_ISDIR(st.st_mode)) walk(path, relative, st, out);
    }
    on_path_.erase(key);
  }

  std::string root_, real_root_;
  std::set<std::pair<dev_t, ino_t>> on_path_;
};

struct Owner {
  uid_t uid;
  gid_t gid;
};

// Sets owner and modes below the open directory `dir` without ever
// following a link: links are passed over, directories are opened with
// O_NOFOLLOW, so the walk cannot leave the product directory.
void set_rights_below(int dir, const std::string& path, const Owner& owner) {
  DIR* stream = ::fdopendir(dir);
  if (!stream) {
    int err = errno;
    ::close(dir);
    OSError::raise(err, path);
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(stream)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  int fd = ::dirfd(stream);
  try {
    for (const auto& name : names) {
      std::string entry = join(path, name);
      struct stat st;
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw OSError(fmt::format("Failed to set access rights of '{}': {}", entry,
                                  OSError(errno, std::strerror(errno), entry).what()));
      if (S_ISLNK(st.st_mode)) continue;
      if (::fchownat(fd, name.c_str(), owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW) != 0) {
        int err = errno;
        throw OSError(err, fmt::format("Failed to change owner of '{}' to '{}:{}': {}", entry,
                                       static_cast<int>(owner.uid), owner.gid,
                                       OSError(err, std::strerror(err), entry).what()));
      }
      mode_t mode = st.st_mode & 07777;
      bool change = true;
      if (S_ISDIR(st.st_mode))
        mode = 02770;
      else if (S_ISREG(st.st_mode))
        mode = (mode | 0660) & 0770;
      else
        change = false;
      if (change && ::fchmodat(fd, name.c_str(), mode, 0) != 0) {
        int err = errno;
        throw OSError(err, fmt::format("Failed to set access rights of '{}' to '{}': {}", entry,
                                       mode, OSError(err, std::strerror(err), entry).what()));
      }
      if (S_ISDIR(st.st_mode)) {
        int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) OSError::raise(errno, entry);
        set_rights_below(sub, entry, owner);
      }
    }
  } catch (...) {
    ::closedir(stream);
    throw;
  }
  ::closedir(stream);
}

}  // namespace

std::string make_private_dir(const std::string& parent, const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = join(parent, prefix + legacy::randomString(5));
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) OSError::raise(errno, path);
  }
  throw OSError(EEXIST, fmt::format("No free name for '{}' in '{}'", prefix, parent), parent);
}

std::optional<std::string> strip_archive_ending(const std::string& name) {
  for (const char* end : kArchiveEndings) {
    std::string_view e = end;
    if (name.size() > e.size() && std::string_view(name).substr(name.size() - e.size()) == e)
      return name.substr(0, name.size() - e.size());
  }
  return std::nullopt;
}

// ---- ProductPackageFile ----

ProductPackageFile::ProductPackageFile(const std::string& package,
                                       const std::optional<std::string>& temp) {
  packageFile = fs::absolute(package).lexically_normal().string();
  struct stat st;
  if (::stat(packageFile.c_str(), &st) != 0)
    throw OSError(ENOENT, fmt::format("Package file '{}' not found", packageFile), packageFile);
  tempDir = fs::absolute(temp && !temp->empty() ? *temp : std::string(DEFAULT_TMP_DIR))
                .lexically_normal()
                .string();
  if (tempDir.size() > 1 && tempDir.back() == '/') tempDir.pop_back();
  if (!is_dir(tempDir))
    throw OSError(ENOENT, fmt::format("Temporary directory '{}' not found", tempDir), tempDir);
  tmpUnpackDir = join(tempDir, ".zorv.unpack." + legacy::randomString(5));
}

std::string ProductPackageFile::unpack_dir() {
  if (!unpack_dir_made_) {
    // Made exclusively: a directory someone else prepared under the name is never used.
    if (::mkdir(tmpUnpackDir.c_str(), 0700) != 0) {
      if (errno != EEXIST) OSError::raise(errno, tmpUnpackDir);
      tmpUnpackDir = make_private_dir(tempDir, ".zorv.unpack.");
    }
    unpack_dir_made_ = true;
  }
  return tmpUnpackDir;
}

void ProductPackageFile::cleanup() {
  logger().info("Cleaning up");
  if (unpack_dir_made_ && fs::exists(fs::symlink_status(tmpUnpackDir))) {
    legacy::removeDirectory(tmpUnpackDir);
  }
  unpack_dir_made_ = false;
  logger().debug("Finished cleaning up");
}

void ProductPackageFile::setClientDataDir(const std::string& dir) {
  clientDataDir = fs::absolute(dir).lexically_normal().string();
  if (clientDataDir->size() > 1 && clientDataDir->back() == '/') clientDataDir->pop_back();
  logger().info("Client data dir set to '{}'", *clientDataDir);
}

void ProductPackageFile::require_metadata() const {
  if (!packageControlFile) throw ValueError("Metadata not present");
}

void ProductPackageFile::require_client_data_dir() const {
  if (!clientDataDir) throw ValueError("Client data dir not set");
}

std::string ProductPackageFile::product_id() {
  require_metadata();
  return packageControlFile->getProduct()->get("id").as_string();
}

std::string ProductPackageFile::getProductClientDataDir() {
  require_metadata();
  require_client_data_dir();
  return join(*clientDataDir, product_id());
}

std::shared_ptr<PackageControlFile> ProductPackageFile::getMetaData(
    const std::optional<std::string>& output_dir) {
  if (packageControlFile) return nullptr;
  logger().info("Getting meta data from package '{}'", packageFile);
  try {
    std::string meta = join(unpack_dir(), "ZORV");
    if (!is_dir(meta) && ::mkdir(meta.c_str(), 0700) != 0) OSError::raise(errno, meta);
    Archive(packageFile)->extract(meta, std::vector<std::string>{"ZORV*"});
    std::vector<std::string> archives;
    for (const auto& name : list_dir(meta)) {
      if (strip_archive_ending(name))
        archives.push_back(name);
      else
        logger().warning("Unknown content in archive: {}", name);
    }
    if (archives.empty()) throw ValueError("No metadata archive found");
    if (archives.size() > 2) throw ValueError("More than two metadata archives found");
    order_archives(archives);
    for (const auto& name : archives)
      Archive(join(meta, name))->extract(output_dir ? *output_dir : meta);
    if (output_dir) return nullptr;
    std::string control = join(meta, "control.toml");
    if (!fs::exists(control)) control = join(meta, "control");
    if (!fs::exists(control)) throw OSError("No control file found in package metadata archives");
    auto file = std::make_shared<PackageControlFile>(Value(control));
    (void)file->parse();
    packageControlFile = file;
    return file;
  } catch (const std::exception& e) {
    logger().error("Failed to get metadata from package '{}': {}", packageFile, e.what());
    cleanup();
    fail_with("Failed to get metadata from package", packageFile);
  }
}

std::vector<std::string> ProductPackageFile::runPreinst(
    const std::map<std::string, std::string>& env) {
  return run_package_script("preinst", env);
}

std::vector<std::string> ProductPackageFile::runPostinst(
    const std::map<std::string, std::string>& env) {
  return run_package_script("postinst", env);
}

std::vector<std::string> ProductPackageFile::run_package_script(
    const std::string& name, const std::map<std::string, std::string>& extra) {
  logger().info("Attempt to run package script {}", name);
  std::vector<std::string> lines;
  try {
    require_metadata();
    require_client_data_dir();
    std::string script = join(join(unpack_dir(), "ZORV"), name);
    struct stat st;
    if (::lstat(script.c_str(), &st) != 0) {
      logger().info("Package script '{}' not found", name);
      logger().debug("Finished running package script {}", name);
      return {};
    }
    if (!S_ISREG(st.st_mode)) throw OSError(fmt::format("Package script '{}' is no file", name));
    std::string data = zorv::internal::read_file(script);
    if (data.starts_with("#!")) {
      std::string changed = rewrite_python(data);
      if (changed.find("\r\n") != std::string::npos) {
        logger().info("Replacing dos line breaks in {}", name);
        std::string lf;
        lf.reserve(changed.size());
        for (size_t i = 0; i < changed.size(); ++i)
          if (!(changed[i] == '\r' && i + 1 < changed.size() && changed[i + 1] == '\n'))
            lf += changed[i];
        changed = std::move(lf);
      }
      if (changed != data) zorv::internal::replace_file(script, changed, 0700);
    }
    logger().notice("Running package script '{}'", name);
    if (::chmod(script.c_str(), 0700) != 0) OSError::raise(errno, script);

    ObjectPtr product = packageControlFile->getProduct();
    system::Environment env = system::child_environment();
    env["PRODUCT_ID"] = product->get("id").as_string();
    env["PRODUCT_TYPE"] = product->class_name();
    env["PRODUCT_VERSION"] = product->get("productVersion").str();
    env["PACKAGE_VERSION"] = product->get("packageVersion").str();
    env["CLIENT_DATA_DIR"] = getProductClientDataDir();
    for (const auto& [k, v] : extra) env[k] = v;
    std::string shown;
    for (const auto& [k, v] : env) shown += fmt::format("{}={} ", k, v);
    logger().debug("Package script env: {}", shown);

    system::SpawnOptions spawn;
    spawn.argv = {script};
    spawn.env = env;
    spawn.stderr_mode = system::OutputMode::kMerge;
    spawn.new_process_group = true;  // the time-out ends what the script started, too
    system::RunOptions options;
    options.timeout = std::chrono::seconds(packageScriptTimeout);
    std::string output;
    options.on_output = [&](system::Stream, std::string_view chunk) { output.append(chunk); };
    options.on_timeout = [&](std::chrono::duration<double> elapsed) {
      throw RuntimeError(fmt::format("Command '{}' timed out after {:.0f} seconds:\n{}", script,
                                     elapsed.count(), system::decode_text(output, "utf-8")));
    };
    system::Completed done = system::run(spawn, options);
    std::string text = system::decode_text(output, "utf-8");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (done.exit_code != 0) {
      throw RuntimeError(
          fmt::format("Command '{}' failed ({}):\n{}", script, done.exit_code, text));
    }
    if (!output.empty()) lines = system::split_output_lines(text, "utf-8");
  } catch (const std::exception& e) {
    logger().error("Failed to execute package script '{}' of package '{}': {}", name, packageFile,
                   e.what());
    cleanup();
    logger().debug("Finished running package script {}", name);
    fail_with(fmt::format("Failed to execute package script '{}' of package", name), packageFile);
  }
  logger().debug("Finished running package script {}", name);
  return lines;
}

void ProductPackageFile::extractData() {
  try {
    require_metadata();
    require_client_data_dir();
    logger().info("Extracting data from package '{}'", packageFile);
    clientDataFiles.reset();
    std::string unpack = unpack_dir();
    Archive(packageFile)->extract(unpack, std::vector<std::string>{"CLIENT_DATA*", "SERVER_DATA*"});
    std::vector<std::string> client, server;
    for (const auto& name : list_dir(unpack)) {
      if (name.starts_with("ZORV")) continue;
      if (!strip_archive_ending(name)) {
        logger().warning("Unknown content in archive: {}", name);
        continue;
      }
      if (name.starts_with("CLIENT_DATA")) client.push_back(name);
      if (name.starts_with("SERVER_DATA")) server.push_back(name);
    }
    if (client.empty()) logger().warning("No client-data archive found");
    if (client.size() > 2) throw ValueError("More than two client-data archives found");
    if (server.size() > 2) throw ValueError("More than two server-data archives found");
    order_archives(client);
    order_archives(server);
    for (const auto& name : server) {
      logger().info("Extracting server-data archive '{}' to '/'", name);
      Archive(join(unpack, name))->extract("/");
    }
    std::string product_dir = getProductClientDataDir();
    if (!fs::exists(fs::symlink_status(product_dir))) {
      if (::mkdir(product_dir.c_str(), 02770) != 0) OSError::raise(errno, product_dir);
      if (::chmod(product_dir.c_str(), 02770) != 0) OSError::raise(errno, product_dir);
    }
    for (const auto& name : client) {
      logger().info("Extracting client-data archive '{}' to '{}'", name, product_dir);
      Archive(join(unpack, name))->extract(product_dir);
    }
  } catch (...) {
    cleanup();
    fail_with("Failed to extract data from package", packageFile);
  }
}

std::vector<std::string> ProductPackageFile::getClientDataFiles() {
  if (clientDataFiles) return *clientDataFiles;
  clientDataFiles = ClientDataLister(getProductClientDataDir()).list();
  return *clientDataFiles;
}

void ProductPackageFile::createPackageContentFile() {
  try {
    require_metadata();
    require_client_data_dir();
    logger().info("Creating package content file");
    std::string product_dir = getProductClientDataDir();
    std::string name = product_id() + ".files";
    PackageContentFile file(Value(join(product_dir, name)));
    file.setProductClientDataDir(Value(product_dir));
    std::vector<Value> files;
    for (const auto& f : getClientDataFiles())
      if (f != name) files.emplace_back(f);
    file.setClientDataFiles(Value(std::move(files), ListKind::List));
    file.generate();
    if (std::find(clientDataFiles->begin(), clientDataFiles->end(), name) == clientDataFiles->end())
      clientDataFiles->push_back(name);
  } catch (const std::exception& e) {
    logger().error("Failed to create package content file of package '{}': {}", packageFile,
                   e.what());
    cleanup();
    fail_with("Failed to create package content file of package", packageFile);
  }
}

void ProductPackageFile::setAccessRights() {
  try {
    require_metadata();
    require_client_data_dir();
    logger().info("Setting access rights of client-data files");
    Owner owner{static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    if (::geteuid() == 0) {
      std::string user = ZORVCONFD_USER();
      struct passwd* pw = ::getpwnam(user.c_str());
      if (!pw) throw KeyError(fmt::format("getpwnam(): name not found: '{}'", user));
      owner.uid = pw->pw_uid;
    }
    std::string group = FILE_ADMIN_GROUP();
    struct group* gr = ::getgrnam(group.c_str());
    if (!gr) throw KeyError(fmt::format("getgrnam(): name not found: '{}'", group));
    owner.gid = gr->gr_gid;

    std::string product_dir = getProductClientDataDir();
    int dir = ::open(product_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) OSError::raise(errno, product_dir);
    if (::fchown(dir, owner.uid, owner.gid) != 0 || ::fchmod(dir, 02770) != 0) {
      int err = errno;
      ::close(dir);
      OSError::raise(err, product_dir);
    }
    set_rights_below(dir, product_dir, owner);
  } catch (...) {
    cleanup();
    fail_with("Failed to set access rights of client-data files of package", packageFile);
  }
}

void ProductPackageFile::deleteProductClientDataDir() {
  require_metadata();
  require_client_data_dir();
  std::string id = ascii_lower(product_id());
  if (!is_dir(*clientDataDir)) return;
  for (const auto& name : list_dir(*clientDataDir)) {
    if (ascii_lower(name) != id) continue;
    std::string path = join(*clientDataDir, name);
    logger().info("Deleting client data dir '{}'", path);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      if (::unlink(path.c_str()) != 0) OSError::raise(errno, path);
    } else {
      legacy::removeDirectory(path);
    }
  }
}

void ProductPackageFile::uninstall() {
  logger().info("Uninstalling package");
  deleteProductClientDataDir();
  logger().debug("Finished uninstalling package");
}

void ProductPackageFile::install(const std::string& dir,
                                 bool suppressPackageContentFileGeneration) {
  try {
    setClientDataDir(dir);
    (void)getMetaData();
    runPreinst();
    extractData();
    if (!suppressPackageContentFileGeneration) createPackageContentFile();
    setAccessRights();
    runPostinst();
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
}

void ProductPackageFile::unpackSource(const std::string& destinationDir,
                                      const std::optional<std::string>& newProductId,
                                      std::shared_ptr<ProgressSubject> progress) {
  try {
    logger().info("Extracting package source from '{}'", packageFile);
    if (progress)
      progress->setMessage(fmt::format("Extracting package source from '{}'", packageFile));
    std::string unpack = unpack_dir();
    Archive(packageFile, std::nullopt, std::nullopt, progress)->extract(unpack);
    if (progress) progress->setMessage("Extracting archives");
    std::string destination = fs::absolute(destinationDir).lexically_normal().string();
    for (const auto& name : list_dir(unpack)) {
      std::optional<std::string> dir = strip_archive_ending(name);
      if (!dir) {
        if (!name.starts_with("ZORV")) logger().warning("Unknown content in archive: {}", name);
        continue;
      }
      if (progress) progress->setMessage(fmt::format("Extracting archive {}", name));
      std::string target = join(destination, *dir);
      if (!is_dir(target) && ::mkdir(target.c_str(), 0777) != 0) OSError::raise(errno, target);
      Archive(join(unpack, name), std::nullopt, std::nullopt, progress)->extract(target);
    }
    if (newProductId) {
      (void)getMetaData();
      ObjectPtr product = packageControlFile->getProduct();
      std::string old_id = product->get("id").as_string();
      for (const char* attribute : {"setupScript", "uninstallScript", "updateScript",
                                    "alwaysScript", "onceScript", "customScript"}) {
        const Value& value = product->get(attribute);
        if (value.is_null() || value.str().empty()) continue;
        std::string old_name = value.str();
        std::string new_name;
        for (size_t i = 0; i < old_name.size();) {
          if (!old_id.empty() && old_name.compare(i, old_id.size(), old_id) == 0) {
            new_name += *newProductId;
            i += old_id.size();
          } else {
            new_name += old_name[i++];
          }
        }
        std::string client = join(destination, "CLIENT_DATA");
        std::string from = join(client, old_name);
        if (fs::exists(fs::symlink_status(from))) {
          fs::create_directories(fs::path(join(client, new_name)).parent_path());
          fs::rename(from, join(client, new_name));
          product->set(attribute, Value(new_name));
        } else {
          logger().warning("Script file '{}' not found", old_name);
        }
      }
      product->set("id", Value(*newProductId));
      bool toml = packageControlFile->getFilename().ends_with(".toml");
      std::string zorv_dir = join(destination, "ZORV");
      if (!is_dir(zorv_dir) && ::mkdir(zorv_dir.c_str(), 0777) != 0)
        OSError::raise(errno, zorv_dir);
      packageControlFile->setFilename(Value(join(zorv_dir, toml ? "control.toml" : "control")));
      packageControlFile->generate();
    }
  } catch (const std::exception& e) {
    logger().info("Failed to extract package source from '{}': {}", packageFile, e.what());
    cleanup();
    fail_with("Failed to extract package source from", packageFile);
  }
}

}  // namespace zorv::formats
