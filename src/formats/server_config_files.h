// The server's administrative files under "/etc/zorv" that the backend and
// package code read: the groups, packages and LDAP sections of the main
// configuration file, the host-key file, the backend access-control file and
// the backend dispatch file; and the group and user names of a server
// installation. The name functions are fixed on first use and safe from any
// thread; the file objects are not safe for concurrent use.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "formats/config_file.h"
#include "formats/ini_file.h"

namespace zorv::formats {

// The administrator group ("zorvadmin" when the main file names none or
// cannot be read).
const std::string& ZORV_ADMIN_GROUP();
// The file-administrator group ("kovrant" when the file names none; when it
// cannot be read, "kovrant" if that group exists, else "zorvfileadmins").
const std::string& FILE_ADMIN_GROUP();
// The configuration daemon's run-as user ("zorvconfd" by default).
const std::string& ZORVCONFD_USER();
inline constexpr const char* ZORV_GLOBAL_CONF = "/etc/zorv/global.conf";
inline constexpr const char* ZORV_CONF_FILE = "/etc/zorv/zorv.conf";

// Main configuration file: section -> recognised keys (see parse).
class ZorvConfFile : public IniFile {
 public:
  explicit ZorvConfFile(const Value& filename = Value(ZORV_CONF_FILE),
                        int64_t lockFailTimeout = kDefaultLockFailTimeout);

  // groups: admingroup/fileadmingroup lower-cased, other keys lists;
  // packages: use_pigz; ldap_auth: ldap_url, bind_user, group_filter.
  // Sections of other names are passed over; TOML string quoting is read.
  // ValueError "Parse error in line <n>: not in a section".
  Map parse(const std::vector<std::string>& lines = {});

  std::string getZorvFileAdminGroup();
  std::string getZorvAdminGroup();
  Value getZorvGroups(const std::string& groupType);
  bool isPigzEnabled();
  Value get_ldap_auth_config();

 protected:
  void parse_for_getter() override { parse(); }

 private:
  Map config_;
};

class HostKeyFile : public ConfigFile {
 public:
  explicit HostKeyFile(const Value& filename, int64_t lockFailTimeout = kDefaultLockFailTimeout);

  // Adds the file's entries to those held; bad lines are logged and skipped.
  const std::map<std::string, std::string>& parse(const std::vector<std::string>& lines = {});
  // One "host:key" line per host, ordered by host id. A new file gets mode
  // 0600: it holds every host's key.
  void generate();
  std::optional<std::string> getZorvHostKey(const Value& hostId);
  void setZorvHostKey(const Value& hostId, const Value& zorvHostKey);
  void deleteZorvHostKey(const Value& hostId);

 protected:
  void parse_for_getter() override { parse(); }

 private:
  std::map<std::string, std::string> keys_;
};

struct AclEntry {
  std::string type;
  std::vector<std::string> allowAttributes;
  std::vector<std::string> denyAttributes;
  std::vector<std::string> ids;
  Map to_map() const;
};
using AclRule = std::pair<std::string, std::vector<AclEntry>>;

class BackendACLFile : public ConfigFile {
 public:
  explicit BackendACLFile(const Value& filename, int64_t lockFailTimeout = kDefaultLockFailTimeout);
  // The rules in file order; ValueError on the first bad line.
  std::vector<AclRule> parse(const std::vector<std::string>& lines = {});

 protected:
  void parse_for_getter() override { (void)parse(); }
};

using DispatchRule = std::pair<std::string, std::vector<std::string>>;

class BackendDispatchConfigFile : public ConfigFile {
 public:
  explicit BackendDispatchConfigFile(const Value& filename,
                                     int64_t lockFailTimeout = kDefaultLockFailTimeout);
  // The rules in file order; bad lines are logged and skipped.
  std::vector<DispatchRule> parse(const std::vector<std::string>& lines = {});
  std::set<std::string> getUsedBackends(const std::vector<std::string>& lines = {});

 protected:
  void parse_for_getter() override { (void)parse(); }

 private:
  std::set<std::string> used_;
};

}  // namespace zorv::formats
