#include "foundation/legacy/find_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"

namespace zorv::legacy {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

class LocalLister : public FileLister {
 public:
  std::vector<std::string> listdir(const std::string& path) override {
    DIR* dir = opendir(path.c_str());
    if (!dir) OSError::raise(errno, path);
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = readdir(dir)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    int err = errno;
    closedir(dir);
    if (err) OSError::raise(err, path);
    return names;
  }
  bool isdir(const std::string& path) override {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  bool islink(const std::string& path) override {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
};

bool found(const std::shared_ptr<const Pattern>& p, const std::string& name) {
  return p && p->search(name);
}

}  // namespace

std::optional<std::vector<std::string>> Pattern::match(std::string_view text) const {
  auto groups = compiled_.match(text);
  if (!groups) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& group : *groups) out.emplace_back(group.value_or(std::string_view()));
  return out;
}

std::unique_ptr<FileLister> local_file_lister() { return std::make_unique<LocalLister>(); }

struct FindFilesGenerator::Level {
  std::string dir;
  std::string prefix;
  std::vector<std::string> names;
  size_t next = 0;
  std::pair<unsigned long, unsigned long> id{0, 0};
  bool listed = false;
};

FindFilesGenerator::FindFilesGenerator(std::string directory, FindFilesOptions options)
    : options_(std::move(options)),
      lister_(options_.repository ? options_.repository
                                  : std::shared_ptr<FileLister>(local_file_lister())) {
  push(directory, options_.prefix);
}

FindFilesGenerator::~FindFilesGenerator() = default;

void FindFilesGenerator::push(const std::string& dir, const std::string& prefix) {
  stack_.push_back(Level{dir, prefix, {}, 0, {0, 0}, false});
}

void FindFilesGenerator::list(Level& level) {
  // Listed on first use, as a generator would: a directory is produced before
  // a failure to list it surfaces.
  level.listed = true;
  level.names = lister_->listdir(level.dir);
  if (options_.followLinks && !options_.repository) {
    struct stat st;
    if (stat(level.dir.c_str(), &st) == 0) {
      level.id = {st.st_dev, st.st_ino};
      walking_.insert(level.id);
    }
  }
}

std::optional<std::string> FindFilesGenerator::next() {
  while (!stack_.empty()) {
    Level& top = stack_.back();
    if (!top.listed) list(top);
    if (top.next == top.names.size()) {
      if (top.id.second) walking_.erase(top.id);
      stack_.pop_back();
      continue;
    }
    const std::string name = top.names[top.next++];
    std::string result = top.prefix.empty() ? name : top.prefix + "/" + name;
    std::string full =
        top.dir.empty() || top.dir.back() == '/' ? top.dir + name : top.dir + "/" + name;
    bool link = lister_->islink(full);
    if (link && !options_.returnLinks && !options_.followLinks) continue;
    if ((!link || options_.followLinks) && lister_->isdir(full)) {
      if (found(options_.excludeDir, name)) {
        logger().debug("Excluding dir '{}' and containing files", name);
        continue;
      }
      if (options_.includeDir) {
        if (!found(options_.includeDir, name)) continue;
        logger().debug("Including dir '{}' and containing files", name);
      }
      bool enter = true;
      if (link && !options_.repository) {
        // A link back into a directory being walked would make the search
        // endless: such a directory is produced but not entered again.
        struct stat st;
        enter = stat(full.c_str(), &st) == 0 && !walking_.count({st.st_dev, st.st_ino});
      }
      if (enter) push(full, result);  // invalidates `top`
      if (options_.returnDirs) return result;
      continue;
    }
    const char* what = link ? "link" : "file";
    if (found(options_.excludeFile, name)) {
      logger().debug("Excluding {} '{}'", what, name);
      continue;
    }
    if (options_.includeFile) {
      if (!found(options_.includeFile, name)) continue;
      logger().debug("Including {} '{}'", what, name);
    }
    return result;
  }
  return std::nullopt;
}

std::vector<std::string> findFiles(std::string directory, FindFilesOptions options) {
  FindFilesGenerator gen(std::move(directory), std::move(options));
  std::vector<std::string> out;
  while (auto p = gen.next()) out.push_back(std::move(*p));
  return out;
}

}  // namespace zorv::legacy
