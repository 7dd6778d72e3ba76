#include "foundation/legacy/find_files.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <dirent.h>
#include <pcre2.h>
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

Pattern::Pattern(std::string_view pattern, int python_flags) : pattern_(pattern) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (python_flags & 2) options |= PCRE2_CASELESS;
  if (python_flags & 8) options |= PCRE2_MULTILINE;
  if (python_flags & 16) options |= PCRE2_DOTALL;
  if (python_flags & 64) options |= PCRE2_EXTENDED;
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), options,
                        &error, &offset, nullptr);
  if (!code_) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(error, buf, sizeof buf);
    throw ValueError(std::string(reinterpret_cast<char*>(buf)) + " at position " +
                     std::to_string(offset));
  }
  pcre2_jit_compile(static_cast<pcre2_code*>(code_), PCRE2_JIT_COMPLETE);
}

Pattern::~Pattern() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

bool Pattern::search(std::string_view text) const {
  auto* code = static_cast<pcre2_code*>(code_);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  int rc =
      pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md, nullptr);
  pcre2_match_data_free(md);
  if (rc == PCRE2_ERROR_UTF8_ERR1 || (rc < PCRE2_ERROR_NOMATCH && rc >= PCRE2_ERROR_UTF8_ERR21))
    return false;  // a name that is no UTF-8 matches no pattern
  return rc >= 0;
}

std::optional<std::vector<std::string>> Pattern::match(std::string_view text) const {
  auto* code = static_cast<pcre2_code*>(code_);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                       PCRE2_ANCHORED, md, nullptr);
  std::optional<std::vector<std::string>> groups;
  if (rc > 0) {
    groups.emplace();
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    uint32_t count = pcre2_get_ovector_count(md);
    for (uint32_t i = 0; i < count; ++i) {
      if (ov[2 * i] == PCRE2_UNSET)
        groups->emplace_back();
      else
        groups->emplace_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
  }
  pcre2_match_data_free(md);
  return groups;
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
