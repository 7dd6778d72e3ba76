// The server backup archive: one pax tar archive (plain, gzip or bzip2) of
// the configuration directory, the file backends' data, the DHCP server
// configuration and dumps of the MySQL backends' databases, with a SHA-1
// digest of every file and a description of the system that wrote it. An
// archive is opened either for writing (a new name) or for reading; one
// thread uses an object. The MySQL tools run as child processes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/value.h"

namespace zorv::formats {

inline constexpr const char* CONTENT_DIR = "CONTENT";
inline constexpr const char* CONTROL_DIR = "CONTROL";
inline constexpr const char* CONF_DIR = "/etc/zorv";
inline constexpr const char* BACKEND_CONF_DIR = "/etc/zorv/backends";
inline constexpr const char* DISPATCH_CONF = "/etc/zorv/backendManager/dispatch.conf";

// The server's paths; tests pass their own.
struct BackupPaths {
  std::string conf_dir = CONF_DIR;
  std::string backend_conf_dir = BACKEND_CONF_DIR;
  std::string dispatch_conf = DISPATCH_CONF;
};

struct BackupBackend {
  std::string name;    // the file name before its first ".", lower-cased
  std::string module;  // "file", "dhcpd", "mysql", ... (compared ignoring case)
  Map config;
  bool dispatch = false;  // named by the dispatch configuration
};

class ZorvBackupArchive {
 public:
  // `mode`: "r" or "w", optionally with ":gz" or ":bz2". Without a name a
  // new archive "{hostname}_{version}_{timestamp}.tar[.gz|.bz2]" is written
  // in `tempdir`. Throws ZorvBackupFileNotFound "Cannot read from
  // nonexisting file.", ZorvBackupFileError "Backup files are immutable.",
  // ValueError for a bad mode. Archives and dumps are created with mode 0600.
  ZorvBackupArchive(const std::optional<std::string>& name = std::nullopt,
                    const std::optional<std::string>& mode = std::nullopt,
                    const std::string& tempdir = "", BackupPaths paths = {});
  ~ZorvBackupArchive();
  ZorvBackupArchive(const ZorvBackupArchive&) = delete;
  ZorvBackupArchive& operator=(const ZorvBackupArchive&) = delete;

  // hostname, fqdn, domainname, distribution, sysVersion, distributionId,
  // zorvVersion, in this order.
  static std::vector<std::pair<std::string, std::string>> getSysInfo();

  const std::string& name() const { return name_; }
  const std::vector<std::pair<std::string, std::string>>& sysinfo() const { return sysinfo_; }
  // Member name -> SHA-1 hex, in the order added.
  const std::vector<std::pair<std::string, std::string>>& files() const { return files_; }
  const std::vector<BackupBackend>& backends();

  // Every regular content member against its digest. ZorvBackupFileError.
  bool verify();
  // Writes the control members (written archives) and closes.
  void close();

  void backupConfiguration();
  bool hasConfiguration();
  void restoreConfiguration();
  void backupFileBackend(bool auto_ = false);
  bool hasFileBackend(const std::optional<std::string>& name = std::nullopt);
  void restoreFileBackend(bool auto_ = false);
  void backupDHCPBackend(bool auto_ = false);
  bool hasDHCPBackend(const std::optional<std::string>& name = std::nullopt);
  void restoreDHCPBackend(bool auto_ = false);
  void backupMySQLBackend(bool flushLogs = false, bool auto_ = false);
  bool hasMySQLBackend(const std::optional<std::string>& name = std::nullopt);
  void restoreMySQLBackend(bool auto_ = false);

 private:
  struct Writer;
  struct Member;
  void read_control();
  void read_backends();
  std::vector<const BackupBackend*> handled(const char* module, bool auto_);
  void add(const std::string& path, const std::string& old_text, const std::string& new_text);
  void add_one(const std::string& path, const std::string& member);
  std::vector<Member> members();
  bool has_prefix(const std::string& prefix);
  // Refuses (ZorvBackupFileError) an archive whose members under `prefix`
  // would leave their destination or pass through a link, then verifies it.
  void check_restorable(const std::string& prefix);
  // Restores the members under `prefix` into `root` (which exists).
  void restore_tree(const std::string& prefix, const std::string& root);
  // Extracts the file member `member` to `destination` (checksum checked).
  void extract_to(const std::string& member, const std::string& destination);
  void require_reading() const;

  std::string name_;
  std::string mode_;
  std::string compression_;
  std::string tempdir_;
  BackupPaths paths_;
  std::vector<std::pair<std::string, std::string>> sysinfo_;
  std::vector<std::pair<std::string, std::string>> files_;
  std::optional<std::vector<BackupBackend>> backends_;
  std::unique_ptr<Writer> writer_;
};

// A MySQL client defaults file for `program`'s section with user and
// password, mode 0600, in `tempdir` (the system's when empty); the caller
// deletes it. ValueError for a double quote, CR or LF in either value.
std::string createMySQLDefaultsFile(const std::string& program, const std::string& username,
                                    const std::string& password, const std::string& tempdir = "");

}  // namespace zorv::formats
