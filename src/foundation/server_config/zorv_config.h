// The server's main configuration file "/etc/zorv/zorv.conf" (TOML): typed
// reading and writing by category and key over built-in defaults, re-read when
// the file changes, and a one-time upgrade of the older key = value form that
// also fills in role, host id, host key and service URL. One instance per
// process (instance()); tests build their own. get/set may be called from any
// thread; the file itself is read and written under one lock.
#pragma once

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/threads/mutex.h"
#include "foundation/value.h"

namespace zorv {

inline constexpr const char* DEFAULT_FILEADMIN_GROUP = "zorvfileadmins";
inline constexpr const char* DEFAULT_ADMIN_GROUP = "zorvadmin";
inline constexpr const char* DEFAULT_READONLY_GROUP = "";
inline constexpr const char* DEFAULT_DEPOT_USER = "kovrant";
inline constexpr const char* DEFAULT_DEPOT_USER_HOME = "/var/lib/zorv";
inline constexpr const char* DEFAULT_ZORVCONFD_USER = "zorvconfd";

// The defaults table: categories and keys in their order.
const Map& zorv_config_defaults();

class ZorvConfig {
 public:
  // The process's instance; the first call's `upgrade_config` counts.
  static ZorvConfig& instance(bool upgrade_config = true);

  // An instance over `config_file` (the main file by default).
  explicit ZorvConfig(bool upgrade_config = true, std::optional<std::string> config_file = {});

  const std::string& config_file() const { return config_file_; }
  bool upgrade_config() const;
  void set_upgrade_config(bool value);

  // One key, or a copy of the category's map without `config`. Throws
  // ValueError for an unknown category or key and the read errors of the file.
  Value get(const std::string& category, const std::optional<std::string>& config = {});
  // Stores `value` (null becomes ""), writing the file with `persistent`.
  // Throws ValueError("Wrong type ...") for a value of another kind.
  void set(const std::string& category, const std::string& config, Value value,
           bool persistent = false);

  void read_config_file();
  void upgrade_config_file();
  void write_config_file();

 private:
  void ensure_fresh();
  void upgrade_config_file_locked() ZORV_REQUIRES(file_mutex_);
  void validate(const std::string& category, const std::optional<std::string>& config) const;

  std::string config_file_;
  // Lock order: file_mutex_ (reading, upgrading and writing the file), then
  // values_mutex_ (the values below).
  Mutex file_mutex_ ZORV_ACQUIRED_BEFORE(values_mutex_);
  mutable Mutex values_mutex_;
  Map values_ ZORV_GUARDED_BY(values_mutex_);
  std::timespec mtime_ ZORV_GUARDED_BY(values_mutex_){};
  bool read_ ZORV_GUARDED_BY(values_mutex_) = false;
  bool upgrade_config_ ZORV_GUARDED_BY(values_mutex_) = true;
  bool upgrade_done_ ZORV_GUARDED_BY(values_mutex_) = false;
};

// Converts text of the older key = value form to TOML line by line. Lines
// whose value is already a quoted TOML text are left alone.
std::string convert_legacy_config(std::string_view text);

// Sets `key` of `table` to `value` in TOML `text`, keeping every other line:
// replaces the key's line, or adds the key under the table's header, or adds
// the table at the end.
std::string set_toml_value(std::string_view text, std::string_view table, std::string_view key,
                           const Value& value);
// A TOML value literal (basic string with escapes, true/false, integer).
std::string toml_literal(const Value& value);

}  // namespace zorv
