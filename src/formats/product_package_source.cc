#include "formats/product_package_source.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>

#include "formats/archive.h"
#include "formats/product_package_file.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/legacy/find_files.h"
#include "foundation/legacy/general.h"
#include "foundation/logging/logger.h"
#include "foundation/model/model_object.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"

namespace zorv::formats {

namespace fs = std::filesystem;

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string absolute(const std::string& path) {
  std::string out = fs::absolute(path).lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Version-control directories and editor or desktop litter never reach a package.
legacy::FindFilesOptions listing_options(bool dereference) {
  static const auto exclude_dir = std::make_shared<const legacy::Pattern>(R"(^(\.svn|\.git)$)");
  static const auto exclude_file =
      std::make_shared<const legacy::Pattern>(R"(~$|^[Tt]humbs\.db$|^\.[Dd][Ss]_[Ss]tore$)");
  legacy::FindFilesOptions options;
  options.excludeDir = exclude_dir;
  options.excludeFile = exclude_file;
  options.followLinks = dereference;
  return options;
}

}  // namespace

ProductPackageSource::ProductPackageSource(const std::string& sourceDir,
                                           const std::optional<std::string>& temp,
                                           const std::optional<std::string>& custom, bool only,
                                           const std::optional<std::string>& destDir,
                                           const std::string& fmt_,
                                           const std::optional<std::string>& comp, bool deref)
    : customOnly(only), dereference(deref) {
  packageSourceDir = absolute(sourceDir);
  if (!is_dir(packageSourceDir))
    throw OSError(ENOENT, fmt::format("Package source directory '{}' not found", packageSourceDir),
                  packageSourceDir);
  tempDir = absolute(temp && !temp->empty() ? *temp : std::string(DEFAULT_TMP_DIR));
  if (!is_dir(tempDir))
    throw OSError(ENOENT, fmt::format("Temporary directory '{}' not found", tempDir), tempDir);
  if (custom && !custom->empty()) customName = forcePackageCustomName(Value(*custom));
  format = fmt_.empty() ? "cpio" : ascii_lower(fmt_);
  if (format != "cpio" && format != "tar")
    throw ValueError(fmt::format("Format '{}' not supported", fmt_));
  compression = comp ? ascii_lower(*comp) : std::string();
  if (!compression.empty() && compression != "gzip" && compression != "bzip2" &&
      compression != "zstd")
    throw ValueError(fmt::format("Compression '{}' not supported", *comp));
  std::string dest = destDir && !destDir->empty() ? absolute(*destDir) : packageSourceDir;
  if (!is_dir(dest))
    throw OSError(ENOENT, fmt::format("Package destination directory '{}' not found", dest), dest);

  std::string control;
  if (customName) {
    control = join(join(packageSourceDir, "ZORV." + *customName), "control.toml");
    if (!fs::exists(control))
      control = join(join(packageSourceDir, "ZORV." + *customName), "control");
  }
  if (!customName || !fs::exists(control)) {
    control = join(join(packageSourceDir, "ZORV"), "control.toml");
    if (!fs::exists(control)) control = join(join(packageSourceDir, "ZORV"), "control");
  }
  if (!fs::exists(control))
    throw OSError(ENOENT, fmt::format("Control file '{}' not found", control), control);
  packageControlFile = std::make_shared<PackageControlFile>(Value(control));
  (void)packageControlFile->parse();
  ObjectPtr product = packageControlFile->getProduct();
  std::string name =
      fmt::format("{}_{}-{}", product->get("id").str(), product->get("productVersion").str(),
                  product->get("packageVersion").str());
  if (customName) name += "~" + *customName;
  packageFile = join(dest, name + ".zorv");
}

std::vector<std::string> ProductPackageSource::list_dir(const std::string& dir) const {
  return legacy::findFiles(dir, listing_options(dereference));
}

void ProductPackageSource::cleanup() {
  logger().info("Cleaning up");
  if (!tmpPackDir.empty() && fs::exists(fs::symlink_status(tmpPackDir)))
    legacy::removeDirectory(tmpPackDir);
  tmpPackDir.clear();
  logger().debug("Finished cleaning up");
}

std::string ProductPackageSource::pack(std::shared_ptr<ProgressSubject> progress) {
  try {
    cleanup();
    tmpPackDir = make_private_dir(tempDir, ".zorv.pack.");

    std::vector<std::string> dirs = {"CLIENT_DATA", "SERVER_DATA", "ZORV"};
    if (customName) {
      bool found = false;
      std::vector<std::string> custom;
      for (auto& d : dirs) {
        std::string variant = d + "." + *customName;
        if (!fs::exists(join(packageSourceDir, variant))) continue;
        found = true;
        if (customOnly)
          d = variant;
        else
          custom.push_back(variant);
      }
      if (!found) throw RuntimeError(fmt::format("No custom dirs found for '{}'", *customName));
      dirs.insert(dirs.end(), custom.begin(), custom.end());
    }

    std::vector<std::pair<std::string, std::vector<std::string>>> listings;
    int64_t total = 0;
    for (const auto& d : dirs) {
      std::string path = join(packageSourceDir, d);
      if (!fs::exists(path) && d != "ZORV") {
        logger().info("Directory '{}' does not exist", path);
        continue;
      }
      std::vector<std::string> files = list_dir(path);
      for (const auto& f : files) {
        std::string entry = join(path, f);
        struct stat st;
        if (::stat(entry.c_str(), &st) != 0 && ::lstat(entry.c_str(), &st) != 0)
          OSError::raise(errno, entry);
        total += st.st_size;
      }
      listings.emplace_back(d, std::move(files));
    }
    std::string format_used = format;
    if (format_used == "cpio" && total >= CPIO_SIZE_LIMIT) {
      logger().info("Switching to tar format, because sourcefiles overrides cpio sizelimit.");
      format_used = "tar";
    }

    std::vector<std::string> inner;
    for (auto& [d, files] : listings) {
      if (d.starts_with("SERVER_DATA")) {
        std::vector<std::string> kept;
        for (auto& f : files) {
          if (f.find('/') == std::string::npos) {
            logger().info("Skipping dir '{}'", f);
            continue;
          }
          kept.push_back(std::move(f));
        }
        files = std::move(kept);
      }
      if (files.empty()) {
        logger().notice("Skipping empty dir '{}'", join(packageSourceDir, d));
        continue;
      }
      std::string name = d + "." + format_used;
      if (compression == "gzip") name += ".gz";
      if (compression == "bzip2") name += ".bz2";
      std::string archive_path = join(tmpPackDir, name);
      if (progress) {
        progress->reset();
        progress->setMessage("Creating archive " + name);
      }
      std::optional<std::string> comp;
      if (!compression.empty()) comp = compression;
      std::shared_ptr<BaseArchive> archive;
      if (format_used == "tar")
        archive = std::make_shared<TarArchive>(archive_path, comp, progress);
      else
        archive = std::make_shared<CpioArchive>(archive_path, comp, progress);
      archive->create(files, join(packageSourceDir, d), dereference);
      inner.push_back(name);
    }

    if (progress) {
      progress->reset();
      progress->setMessage("Creating archive " + fs::path(packageFile).filename().string());
    }
    std::shared_ptr<BaseArchive> outer;
    if (format_used == "tar")
      outer = std::make_shared<TarArchive>(packageFile, std::nullopt, progress);
    else
      outer = std::make_shared<CpioArchive>(packageFile, std::nullopt, progress);
    outer->create(inner, tmpPackDir, false);
    return packageFile;
  } catch (...) {
    try {
      cleanup();
    } catch (...) {
    }
    try {
      throw;
    } catch (const std::exception& e) {
      throw RuntimeError(fmt::format("Failed to create package '{}': {}", packageFile, e.what()));
    }
  }
}

}  // namespace zorv::formats
