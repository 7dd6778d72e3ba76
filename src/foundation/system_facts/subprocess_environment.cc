#include "foundation/system_facts/subprocess_environment.h"

#include <string_view>
#include <vector>

#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"

namespace zorv {

namespace {

// The program's own private library directories.
constexpr std::string_view kExcludedLibraryDirs[] = {"/usr/lib/zorvclientd", "/usr/lib/zorvconfd"};

bool inside(std::string_view entry, std::string_view dir) {
  while (entry.size() > 1 && entry.back() == '/') entry.remove_suffix(1);
  if (entry.substr(0, dir.size()) != dir) return false;
  return entry.size() == dir.size() || entry[dir.size()] == '/';
}

using internal::split;

std::string join(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

EnvironmentMap get_subprocess_environment(std::optional<EnvironmentMap> env) {
  EnvironmentMap result = env ? std::move(*env) : environment_copy();
  // The program's private library directories never reach a child; the
  // user's own entries stay in their order.
  if (auto it = result.find("LD_LIBRARY_PATH"); it != result.end()) {
    std::vector<std::string> kept;
    bool dropped = false;
    for (const auto& raw : split(it->second, ':')) {
      std::string entry(ascii_strip(raw));
      bool excluded = false;
      for (auto dir : kExcludedLibraryDirs) excluded = excluded || inside(entry, dir);
      if (excluded) {
        dropped = true;
        continue;
      }
      if (!entry.empty()) kept.push_back(entry);
    }
    if (dropped) {
      auto& log = logging::get_logger("zorvcommon.general");
      if (kept.empty()) {
        log.debug("Removing LD_LIBRARY_PATH from env for subprocess");
        result.erase(it);
      } else {
        it->second = join(kept, ':');
        log.debug("Setting LD_LIBRARY_PATH to '{}' in env for subprocess", it->second);
      }
    }
  }
  result.erase("OPENSSL_MODULES");
  return result;
}

EnvironmentMap popen_environment(std::optional<EnvironmentMap> env) {
  EnvironmentMap result = get_subprocess_environment(std::move(env));
  std::erase_if(result, [](const auto& entry) { return entry.first.starts_with("_zorv_popen_"); });
  if (auto it = result.find("PATH"); it != result.end() && !it->second.empty()) {
    std::vector<std::string> kept;
    for (auto& entry : split(it->second, ':')) {
      if (entry.empty()) continue;
      bool seen = false;
      for (const auto& k : kept) seen = seen || k == entry;
      if (!seen) kept.push_back(std::move(entry));
    }
    it->second = join(kept, ':');
  }
  return result;
}

EnvironmentMap without_loader_variables(EnvironmentMap env) {
  // A root child must not load code named by a user-controlled environment
  // (LD_PRELOAD, LD_LIBRARY_PATH, LD_AUDIT, ...); the rest is what the
  // session is borrowed for.
  std::erase_if(env, [](const auto& entry) { return entry.first.starts_with("LD_"); });
  return env;
}

}  // namespace zorv
