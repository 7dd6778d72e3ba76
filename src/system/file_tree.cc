#include "system/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "system/internal/paths.h"

namespace zorv::system {

namespace {

using internal::is_directory;
using internal::list_directory;
using internal::path_basename;
using internal::path_dirname;
using internal::path_join;
using internal::path_text;

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

// Directories on the path of the current walk, to stop at link cycles.
class ActiveDirectory {
 public:
  ActiveDirectory(std::set<std::pair<dev_t, ino_t>>& active, const struct stat& st,
                  const std::string& path)
      : active_(active), key_(st.st_dev, st.st_ino) {
    if (!active_.insert(key_).second) OSError::raise(ELOOP, path);
  }
  ~ActiveDirectory() { active_.erase(key_); }

 private:
  std::set<std::pair<dev_t, ino_t>>& active_;
  std::pair<dev_t, ino_t> key_;
};

thread_local std::set<std::pair<dev_t, ino_t>> walk_active;

int64_t int_of(const Value& v) { return v.as_int(); }

Value walk_work(std::string_view op, const std::string& path, Value& partial) {
  struct stat st;
  if (op == "getDirectorySize") {
    int64_t total = 0;
    for (const auto& name : list_directory(path)) {
      std::string child = path_join(path, name);
      if (::lstat(child.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      if (S_ISREG(st.st_mode)) {
        total += st.st_size;
      } else if (S_ISDIR(st.st_mode)) {
        total += int_of(tree_walk(op, Value(child)));
      }
      partial = Value(total);
    }
    return Value(total);
  }
  if (op == "getSize" || op == "countFiles") {
    const bool count = op == "countFiles";
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return Value(0);
    if (S_ISREG(st.st_mode)) return Value(count ? int64_t{1} : int64_t{st.st_size});
    if (!S_ISDIR(st.st_mode)) return Value(0);
    if (count)
      logger().debug("Counting files in dir '{}'", path);
    else
      logger().debug("Getting size of files in dir '{}'", path);
    int64_t total = 0;
    for (const auto& name : list_directory(path)) {
      total += int_of(tree_walk(op, Value(path_join(path, name))));
      partial = Value(total);
    }
    return Value(total);
  }
  // getCountAndSize follows links.
  if (::stat(path.c_str(), &st) != 0) return Value::tuple({0, 0});
  if (S_ISREG(st.st_mode)) {
    logger().trace("Is file: {}", path);
    return Value::tuple({1, int64_t{st.st_size}});
  }
  if (!S_ISDIR(st.st_mode)) return Value::tuple({0, 0});
  logger().trace("Is dir: {}", path);
  logger().debug("Counting and getting sizes of files in dir {}", path);
  ActiveDirectory guard(walk_active, st, path);
  int64_t count = 0, size = 0;
  for (const auto& name : list_directory(path)) {
    Value r = tree_walk(op, Value(path_join(path, name)));
    const auto& items = r.as_list();
    if (items.size() != 2) throw TypeError("getCountAndSize result must be (count, size)");
    count += items[0].as_int();
    size += items[1].as_int();
    partial = Value::tuple({count, size});
  }
  return Value::tuple({count, size});
}

}  // namespace

std::string absolute_path(const std::string& path) {
  std::string p = path;
  if (p.empty() || p[0] != '/') {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) OSError::raise(errno);
    p = path_join(cwd, p);
  }
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t end = p.find('/', pos);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

std::string format_file_size(int64_t size) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(size);
  int unit = 0;
  while (unit < 4 && std::fabs(value) >= 1024.0) {
    value /= 1024.0;
    ++unit;
  }
  if (unit == 0) return fmt::format("{}{}", size, units[0]);
  double rounded = std::nearbyint(value);  // default rounding: halves to even
  return fmt::format("{}{}", static_cast<int64_t>(rounded), units[unit]);
}

Value tree_walk(std::string_view operation, const Value& path) {
  HookRun run(operation, {HookValue(Value(absolute_path(path_text(path))))});
  HookArgs& args = run.pre();
  Value partial = operation == "getCountAndSize" ? Value::tuple({0, 0}) : Value(0);
  Value result;
  try {
    result = walk_work(operation, path_text(args[0].value), partial);
  } catch (...) {
    HookValue p(partial);
    run.error(std::current_exception(), &p);
    throw;
  }
  return run.post(HookValue(std::move(result))).value;
}

int64_t getDirectorySize(const Value& path) { return tree_walk("getDirectorySize", path).as_int(); }
int64_t getSize(const Value& path) { return tree_walk("getSize", path).as_int(); }
int64_t countFiles(const Value& path) { return tree_walk("countFiles", path).as_int(); }
std::pair<int64_t, int64_t> getCountAndSize(const Value& path) {
  Value r = tree_walk("getCountAndSize", path);
  const auto& items = r.as_list();
  if (items.size() != 2) throw TypeError("getCountAndSize result must be (count, size)");
  return {items[0].as_int(), items[1].as_int()};
}

void mkdir(const Value& newDir, int mode) {
  std::string path = absolute_path(path_text(newDir));
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw OSError(
        EEXIST,
        fmt::format("A file with the same name as the desired dir, '{}', already exists.", path));
  }
  std::string parent = path_dirname(path);
  if (!parent.empty() && !is_directory(parent)) mkdir(Value(parent), mode);
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 &&
      !(errno == EEXIST && is_directory(path)))
    OSError::raise(errno, path);
  // Explicitly, so the file-creation mask cannot narrow it.
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) OSError::raise(errno, path);
}

}  // namespace zorv::system
