#include "foundation/process/environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/threads/mutex.h"

extern char** environ;

namespace zorv {

namespace {

void check_name(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    throw ValueError("illegal environment variable name");
  }
}

}  // namespace

Mutex& environment_lock() {
  static auto* m = new Mutex();
  return *m;
}

std::optional<std::string> get_environment_variable(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos) return std::nullopt;
  std::string key(name);
  MutexLock lock(environment_lock());
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_environment_variable(std::string_view name, std::string_view value) {
  check_name(name);
  if (value.find('\0') != std::string_view::npos) throw ValueError("embedded null byte");
  std::string key(name), text(value);
  MutexLock lock(environment_lock());
  if (::setenv(key.c_str(), text.c_str(), 1) != 0) OSError::raise(errno);
}

void unset_environment_variable(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos) return;
  std::string key(name);
  MutexLock lock(environment_lock());
  ::unsetenv(key.c_str());
}

EnvironmentMap environment_copy() {
  EnvironmentMap copy;
  MutexLock lock(environment_lock());
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    copy.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return copy;
}

EnvironmentBlock::EnvironmentBlock(const EnvironmentMap& environment) {
  entries_.reserve(environment.size());
  for (const auto& [name, value] : environment) {
    if (name.empty() || name.find('=') != std::string::npos) continue;
    entries_.push_back(name + "=" + value);
  }
  pointers_.reserve(entries_.size() + 1);
  for (auto& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace zorv
