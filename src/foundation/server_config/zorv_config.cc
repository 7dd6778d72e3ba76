#include "foundation/server_config/zorv_config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/errors.h"
#include "foundation/internal/log_secrets.h"
#include "foundation/server_config/server_discovery.h"
#include "foundation/server_config/toml_reader.h"
#include "foundation/system_paths.h"
#include "foundation/text/text_file.h"
#include "foundation/text/unicode.h"
#include "foundation/text/utf8.h"
#include "foundation/threads/mutex.h"

namespace zorv {

namespace {

std::optional<std::timespec> modification_time(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

bool same_time(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Creates an empty file 0660, group "zorvadmin", owned by the daemon user;
// the two ownership changes may fail quietly.
void create_empty_config(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd < 0) {
    if (errno == EEXIST) return;
    OSError::raise(errno, path);
  }
  ::fchmod(fd, 0660);
  std::vector<char> buffer(16384);
  struct group gr {};
  struct group* g = nullptr;
  if (::getgrnam_r("zorvadmin", &gr, buffer.data(), buffer.size(), &g) == 0 && g) {
    (void)::fchown(fd, static_cast<uid_t>(-1), g->gr_gid);
  }
  struct passwd pw {};
  struct passwd* p = nullptr;
  std::string user = get_zorvconfd_user();
  if (::getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &p) == 0 && p) {
    (void)::fchown(fd, p->pw_uid, static_cast<gid_t>(-1));
  }
  ::close(fd);
}

const Value* find_in(const Map& doc, std::string_view table, std::string_view key) {
  const Value* t = doc.get(table);
  if (t == nullptr || !t->is_map()) return nullptr;
  return t->as_map().get(key);
}

bool is_empty_entry(const Map& doc, std::string_view table, std::string_view key) {
  const Value* v = find_in(doc, table, key);
  return v == nullptr || !v->truthy();
}

}  // namespace

const Map& zorv_config_defaults() {
  static const Map defaults = {
      {"host", Value::map({{"id", ""}, {"key", ""}, {"server-role", ""}})},
      {"service", Value::map({{"url", ""}})},
      {"groups", Value::map({{"fileadmingroup", DEFAULT_FILEADMIN_GROUP},
                             {"admingroup", DEFAULT_ADMIN_GROUP},
                             {"readonly", DEFAULT_READONLY_GROUP}})},
      {"depot_user",
       Value::map({{"username", DEFAULT_DEPOT_USER}, {"home", DEFAULT_DEPOT_USER_HOME}})},
      {"packages", Value::map({{"use_pigz", true}})},
      {"ldap_auth", Value::map({{"ldap_url", ""},
                                {"bind_user", ""},
                                {"group_filter", ""},
                                {"use_member_of_rdn", false}})},
  };
  return defaults;
}

ZorvConfig& ZorvConfig::instance(bool upgrade_config) {
  static auto* config = new ZorvConfig(upgrade_config);
  return *config;
}

ZorvConfig::ZorvConfig(bool upgrade_config, std::optional<std::string> config_file)
    : config_file_(config_file ? *config_file : system_path(SystemPath::kZorvConf)),
      values_(zorv_config_defaults()),
      upgrade_config_(upgrade_config) {}

bool ZorvConfig::upgrade_config() const {
  MutexLock lock(values_mutex_);
  return upgrade_config_;
}

void ZorvConfig::set_upgrade_config(bool value) {
  MutexLock lock(values_mutex_);
  upgrade_config_ = value;
}

void ZorvConfig::ensure_fresh() {
  auto mtime = modification_time(config_file_);
  bool stale;
  {
    MutexLock lock(values_mutex_);
    if (!mtime) {
      read_ = false;
      upgrade_done_ = false;
    }
    stale = !read_ || !mtime || !same_time(*mtime, mtime_);
  }
  if (stale) read_config_file();
}

void ZorvConfig::validate(const std::string& category,
                          const std::optional<std::string>& config) const {
  const Value* table = zorv_config_defaults().get(category);
  if (table == nullptr) {
    throw ValueError(fmt::format("Invalid category {}", Value(category).repr()));
  }
  if (config && !table->as_map().contains(*config)) {
    throw ValueError(fmt::format("Invalid config {} for category {}", Value(*config).repr(),
                                 Value(category).repr()));
  }
}

Value ZorvConfig::get(const std::string& category, const std::optional<std::string>& config) {
  validate(category, config);
  ensure_fresh();
  MutexLock lock(values_mutex_);
  const Value& table = values_.at(category);
  if (!config) return table;
  return table.as_map().at(*config);
}

void ZorvConfig::set(const std::string& category, const std::string& config, Value value,
                     bool persistent) {
  validate(category, config);
  ensure_fresh();
  if (value.is_null()) value = Value("");
  {
    MutexLock lock(values_mutex_);
    Value& current = values_.at(category).as_map().at(config);
    if (value.kind() != current.kind()) {
      throw ValueError(fmt::format("Wrong type {} for config {} ({}) in category {}",
                                   Value(value.type_name()).repr(), Value(config).repr(),
                                   current.type_name(), Value(category).repr()));
    }
    current = std::move(value);
  }
  if (persistent) write_config_file();
}

void ZorvConfig::read_config_file() {
  MutexLock file_lock(file_mutex_);
  {
    MutexLock lock(values_mutex_);
    read_ = false;
  }
  upgrade_config_file_locked();
  auto mtime = modification_time(config_file_);
  Map merged;
  {
    MutexLock lock(values_mutex_);
    merged = values_;
  }
  if (mtime) {
    std::string text = internal::read_file(config_file_);
    check_utf8(text);
    Map doc = internal::parse_toml(text);
    if (Value* groups = doc.get("groups"); groups && groups->is_map()) {
      Map lowered;
      for (const auto& [key, value] : groups->as_map()) {
        std::string v = unicode_lower(value.is_string() ? value.as_string() : value.str());
        if (v.find(' ') != std::string::npos) {
          throw ValueError(
              "Group names do not allow spaces. Please remove spaces from group names in the "
              "config file.");
        }
        lowered.set(unicode_lower(key), Value(std::move(v)));
      }
      *groups = Value(std::move(lowered));
    }
    for (auto& [category, table] : merged) {
      const Value* from_file = doc.get(category);
      if (from_file == nullptr) continue;
      if (!from_file->is_map()) continue;  // a category is always a table here
      for (auto& [key, value] : table.as_map()) {
        if (const Value* v = from_file->as_map().get(key)) value = *v;
      }
    }
    if (const Value* key = find_in(merged, "host", "key"); key && key->is_string()) {
      internal::register_log_secret(key->as_string());
    }
  }
  MutexLock lock(values_mutex_);
  values_ = std::move(merged);
  read_ = true;
  mtime_ = mtime.value_or(std::timespec{});
}

void ZorvConfig::upgrade_config_file() {
  MutexLock file_lock(file_mutex_);
  upgrade_config_file_locked();
}

void ZorvConfig::upgrade_config_file_locked() {
  {
    MutexLock lock(values_mutex_);
    if (!upgrade_config_ || upgrade_done_) return;
  }
  if (!internal::path_exists(config_file_)) create_empty_config(config_file_);
  std::string original = internal::read_file(config_file_);
  check_utf8(original);
  std::string text = convert_legacy_config(original);
  Map doc = internal::parse_toml(text);

  std::string role;
  if (const Value* r = find_in(doc, "host", "server-role"); r && r->truthy()) role = r->str();
  if (is_empty_entry(doc, "host", "server-role")) {
    role = get_role();
    text = set_toml_value(text, "host", "server-role", Value(role));
  }
  if (is_empty_entry(doc, "host", "id")) {
    text = set_toml_value(text, "host", "id", Value(get_host_id(role)));
  }
  if (is_empty_entry(doc, "host", "key")) {
    std::string key = get_host_key(role);
    internal::register_log_secret(key);
    text = set_toml_value(text, "host", "key", Value(key));
  }
  if (is_empty_entry(doc, "service", "url")) {
    text = set_toml_value(text, "service", "url", Value(get_service_url(role)));
  }
  // What is written must read back.
  (void)internal::parse_toml(text);
  if (text != original) internal::replace_file(config_file_, text, 0660);
  MutexLock lock(values_mutex_);
  upgrade_done_ = true;
}

void ZorvConfig::write_config_file() {
  MutexLock file_lock(file_mutex_);
  Map values;
  {
    MutexLock lock(values_mutex_);
    values = values_;
  }
  // Comments, layout and keys other tools keep in the file stay: only the
  // lines of values that differ are changed (or added).
  std::string text;
  Map doc;
  if (internal::path_exists(config_file_)) {
    text = internal::read_file(config_file_);
    check_utf8(text);
    doc = internal::parse_toml(text);
  }
  for (const auto& [category, table] : zorv_config_defaults()) {
    for (const auto& [key, unused] : table.as_map()) {
      const Value& value = values.at(category).as_map().at(key);
      const Value* in_file = find_in(doc, category, key);
      if (in_file != nullptr && *in_file == value && in_file->kind() == value.kind()) continue;
      text = set_toml_value(text, category, key, value);
    }
  }
  (void)internal::parse_toml(text);
  internal::replace_file(config_file_, text, 0660);
  auto mtime = modification_time(config_file_);
  MutexLock lock(values_mutex_);
  mtime_ = mtime.value_or(std::timespec{});
}

}  // namespace zorv
