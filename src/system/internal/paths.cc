#include "system/internal/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "foundation/errors.h"

namespace zorv::system::internal {

std::string path_text(const Value& v) {
  if (v.is_string()) return v.as_string();
  if (v.is_bytes()) return v.as_bytes();
  if (v.is_null()) throw TypeError("Filename must not be None");
  return v.str();
}

std::string path_join(const std::string& dir, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string path_basename(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string path_dirname(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return "";
  std::string head = p.substr(0, slash + 1);
  while (head.size() > 1 && head.back() == '/') head.pop_back();
  return head;
}

bool is_directory(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> list_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) OSError::raise(errno, path);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  int error = errno;
  ::closedir(dir);
  if (error) OSError::raise(error, path);
  return names;
}

}  // namespace zorv::system::internal
