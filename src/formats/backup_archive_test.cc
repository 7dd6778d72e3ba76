#include "formats/backup_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "foundation/errors.h"

namespace zorv::formats {
namespace {

namespace fs = std::filesystem;

std::string source_dir() {
  const char* s = std::getenv("ZORV_SOURCE_DIR");
  return s ? s : ".";
}

// Output of a shell command line made by the test itself (fixed words and
// paths of its own temporary directory).
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// type, content or link target, and permission bits of every entry.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& p = it->path();
    std::string rel = fs::relative(p, root).string();
    struct stat st;
    ::lstat(p.c_str(), &st);
    std::string mode = std::to_string(st.st_mode & 07777);
    if (fs::is_symlink(p)) {
      out[rel] = "l " + fs::read_symlink(p).string();
    } else if (fs::is_directory(p)) {
      out[rel] = "d " + mode;
    } else {
      std::ifstream in(p, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      out[rel] = "f " + mode + " " + text.str();
    }
  }
  return out;
}

class BackupArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zorv-backup-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    dir = name;
    paths.conf_dir = dir + "/etc/zorv";
    paths.backend_conf_dir = paths.conf_dir + "/backends";
    paths.dispatch_conf = paths.conf_dir + "/backendManager/dispatch.conf";
    write(paths.conf_dir + "/zorv.conf", "[groups]\nadmingroup = zorvadmin\n");
    write(paths.conf_dir + "/Grüße/é file.txt", "non-ascii\n");
    write(paths.backend_conf_dir + "/file.conf", "module = 'File'\nconfig = {'baseDir': '" + dir +
                                                     "/data', 'hostKeyFile': '" + dir +
                                                     "/keys/pckeys'}\n");
    write(paths.backend_conf_dir + "/file2.conf",
          "module = 'File'\nconfig = {'baseDir': '" + dir + "/data2'}\n");
    write(paths.dispatch_conf, ".* : file\n");
    fs::create_symlink("zorv.conf", paths.conf_dir + "/current.conf");
    ::chmod((paths.conf_dir + "/zorv.conf").c_str(), 0640);
    write(dir + "/data/clients/c1.ini", "[info]\n");
    write(dir + "/data2/other.ini", "[x]\n");
    write(dir + "/keys/pckeys", "c1.dom.tld:0123\n");
    fs::create_directory(dir + "/tmp");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
  BackupPaths paths;
};

TEST_F(BackupArchiveTest, RoundTripOfConfigurationAndFileBackend) {
  std::string name;
  {
    ZorvBackupArchive archive(std::nullopt, std::string("w:gz"), dir + "/tmp", paths);
    name = archive.name();
    archive.backupConfiguration();
    archive.backupFileBackend();
    archive.close();
  }
  auto sysinfo = ZorvBackupArchive::getSysInfo();
  EXPECT_TRUE(std::regex_match(
      name, std::regex(dir + "/tmp/" + sysinfo[0].second +
                       R"(_4\.3\.9\.6_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(\.\d{6})?\.tar\.gz)")))
      << name;
  struct stat st;
  ::stat(name.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // GNU tar reads it; the control members come last; the digests are sha1sum's.
  std::string listing = output_of("tar -tzf " + name);
  EXPECT_NE(listing.find("CONTENT/CONF/Grüße/é file.txt\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.substr(listing.size() - 34), "CONTROL/checksums\nCONTROL/sysinfo\n");
  fs::create_directory(dir + "/x");
  output_of("tar -xzf " + name + " -C " + dir + "/x");
  std::string checksums;
  {
    std::ifstream in(dir + "/x/CONTROL/checksums");
    std::ostringstream text;
    text << in.rdbuf();
    checksums = text.str();
  }
  EXPECT_NE(checksums.find(output_of("cd " + dir + "/x && sha1sum 'CONTENT/CONF/Grüße/é file.txt'")
                               .replace(40, 2, " ")),
            std::string::npos)
      << checksums;
  EXPECT_NE(checksums.find(" CONTENT/BACKENDS/FILE/file/clients/c1.ini\n"), std::string::npos);
  EXPECT_NE(checksums.find(" CONTENT/BACKENDS/FILE_HOSTKEYS/file/pckeys\n"), std::string::npos);
  EXPECT_NE(checksums.find(" CONTENT/BACKENDS/FILE/file2/other.ini\n"), std::string::npos);

  auto conf_before = snapshot(paths.conf_dir);
  auto data_before = snapshot(dir + "/data");
  fs::remove(paths.conf_dir + "/zorv.conf");
  write(paths.conf_dir + "/stray.conf", "x");
  fs::remove_all(dir + "/data/clients");
  write(dir + "/keys/pckeys", "changed\n");
  write(dir + "/data2/other.ini", "kept as it is\n");

  ZorvBackupArchive archive(name, std::string("r:gz"), dir + "/tmp", paths);
  EXPECT_TRUE(archive.verify());
  EXPECT_EQ(archive.sysinfo().back(),
            (std::pair<std::string, std::string>{"zorvVersion", "4.3.9.6"}));
  EXPECT_TRUE(archive.hasConfiguration());
  EXPECT_TRUE(archive.hasFileBackend("file"));
  EXPECT_FALSE(archive.hasDHCPBackend());
  archive.restoreConfiguration();
  EXPECT_EQ(snapshot(paths.conf_dir), conf_before);
  archive.restoreFileBackend(/*auto_=*/true);  // only the dispatched backend "file"
  EXPECT_EQ(snapshot(dir + "/data"), data_before);
  std::ifstream keys(dir + "/keys/pckeys");
  std::string line;
  std::getline(keys, line);
  EXPECT_EQ(line, "c1.dom.tld:0123");
  std::ifstream other(dir + "/data2/other.ini");
  std::getline(other, line);
  EXPECT_EQ(line, "kept as it is");
  EXPECT_THROW(archive.restoreDHCPBackend(), ZorvBackupBackendNotFound);

  EXPECT_THROW(ZorvBackupArchive(name, std::string("w"), dir + "/tmp", paths), ZorvBackupFileError);
  EXPECT_THROW(ZorvBackupArchive(dir + "/none.tar", std::string("r"), dir + "/tmp", paths),
               ZorvBackupFileNotFound);
}

TEST_F(BackupArchiveTest, FilesTheReaderCannotOpenAreBackupFileErrors) {
  // An empty file and a directory fail before the first member; the
  // sanitizer build sees the reader's handle leak if that path loses it.
  write(dir + "/empty.tar", "");
  fs::create_directory(dir + "/directory.tar");
  for (const std::string& name : {dir + "/empty.tar", dir + "/directory.tar"}) {
    SCOPED_TRACE(name);
    try {
      ZorvBackupArchive archive(name, std::string("r"), dir + "/tmp", paths);
      ADD_FAILURE();
    } catch (const ZorvBackupFileError& e) {
      EXPECT_EQ(e.message().rfind("Failed to open backup archive '" + name + "': ", 0), 0u)
          << e.message();
    }
  }
}

TEST_F(BackupArchiveTest, TamperedArchivesRestoreNothing) {
  fs::create_directory(dir + "/outside");
  const std::string outside = dir + "/outside";
  struct Case {
    std::string kind;
    std::string error;
  } cases[] = {
      {"dotdot",
       "Refusing to restore member 'CONTENT/CONF/../../evil.txt': it leaves its destination"},
      {"link",
       "Refusing to restore member 'CONTENT/CONF/ln/evil.txt': it lies behind the link "
       "'CONTENT/CONF/ln'"},
      {"checksum", "Backup Archive is not valid: File CONTENT/CONF/evil.txt is corrupted"},
      {"unlisted", "Backup Archive is not valid: File CONTENT/CONF/evil.txt is corrupted"},
  };
  auto before = snapshot(paths.conf_dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string archive_path = dir + "/tmp/" + c.kind + ".tar";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + source_dir() +
                           "/tests/formats/make_tampered_backup.py " + c.kind + " " + archive_path +
                           " " + outside)
                              .c_str()),
              0);
    ZorvBackupArchive archive(archive_path, std::string("r"), dir + "/tmp", paths);
    // A value with a colon reads back whole.
    EXPECT_EQ(archive.sysinfo()[1],
              (std::pair<std::string, std::string>{"distribution", "Debian GNU/Linux: 12"}));
    try {
      archive.restoreConfiguration();
      ADD_FAILURE() << "restored";
    } catch (const ZorvBackupFileError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
    EXPECT_EQ(snapshot(paths.conf_dir), before);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(dir + "/evil.txt"));
  }
}

TEST_F(BackupArchiveTest, DefaultsFileRefusesWhatWouldInjectOptions) {
  std::string path = createMySQLDefaultsFile("mysqldump", "user", "pa\\ss word", dir + "/tmp");
  struct stat st;
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "[mysqldump]\nuser = \"user\"\npassword = \"pa\\\\ss word\"\n");
  fs::remove(path);
  struct Refusal {
    std::string user, password, error;
  } refusals[] = {
      {"a\"b", "pw", "Double quotation marks not allowed in username"},
      {"user", "a\"b", "Double quotation marks not allowed in password"},
      {"user", "pw\nhost=evil", "Line breaks not allowed in password"},
      {"us\rer", "pw", "Line breaks not allowed in username"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.error);
    try {
      (void)createMySQLDefaultsFile("mysql", r.user, r.password, dir + "/tmp");
      ADD_FAILURE();
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), r.error);
    }
  }
  EXPECT_TRUE(fs::is_empty(dir + "/tmp"));
}

// A private MariaDB server on a socket in the test's directory.
class MariaDb {
 public:
  explicit MariaDb(const std::string& dir) : dir_(dir) {
    fs::create_directories(dir_ + "/db");
    if (std::system(("mariadb-install-db --no-defaults --user=root --datadir=" + dir_ +
                     "/db --auth-root-authentication-method=socket >/dev/null 2>&1")
                        .c_str()) != 0)
      throw std::runtime_error("mariadb-install-db failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      std::string datadir = "--datadir=" + dir_ + "/db", socket = "--socket=" + socket_path(),
                  pid = "--pid-file=" + dir_ + "/db.pid";
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("mariadbd", "mariadbd", "--no-defaults", "--user=root", datadir.c_str(),
               socket.c_str(), pid.c_str(), "--skip-networking", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 300 && !fs::exists(socket_path()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!fs::exists(socket_path())) throw std::runtime_error("mariadbd did not start");
  }
  ~MariaDb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string socket_path() const { return dir_ + "/mysqld.sock"; }
  std::string sql(const std::string& statements) const {
    return output_of("mariadb --no-defaults -uroot --socket=" + socket_path() + " -e \"" +
                     statements + "\" 2>&1");
  }
  std::string dump(const std::string& database) const {
    return output_of("mariadb-dump --no-defaults -uroot --socket=" + socket_path() +
                     " --skip-dump-date " + database + " 2>&1");
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

TEST_F(BackupArchiveTest, MySqlDumpAndRestoreRoundTrip) {
  if (std::system("command -v mariadbd >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mariadbd";
  MariaDb db(dir);
  EXPECT_EQ(
      db.sql(
          "CREATE DATABASE \\`zorv db\\`; CREATE USER backup@localhost IDENTIFIED BY 'se cret;1';"
          " GRANT ALL ON *.* TO backup@localhost;"
          " CREATE TABLE \\`zorv db\\`.hosts (id VARCHAR(40) PRIMARY KEY, note TEXT);"
          " INSERT INTO \\`zorv db\\`.hosts VALUES ('c1.dom.tld', 'first'), ('c2.dom.tld', "
          "'Grüße');"),
      "");
  write(paths.backend_conf_dir + "/mysql.conf",
        "module = 'MySQL'\nconfig = {'address': '" + db.socket_path() +
            "', 'username': 'backup', 'password': 'se cret;1', 'database': 'zorv db'}\n");
  std::string original = db.dump("'zorv db'");
  ASSERT_NE(original.find("Grüße"), std::string::npos) << original;
  std::string name;
  {
    ZorvBackupArchive archive(std::nullopt, std::string("w:bz2"), dir + "/tmp", paths);
    name = archive.name();
    archive.backupMySQLBackend();
    archive.close();
  }
  EXPECT_EQ(db.sql("DROP TABLE \\`zorv db\\`.hosts; CREATE TABLE \\`zorv db\\`.junk (x INT);"), "");
  ZorvBackupArchive archive(name, std::string("r:bz2"), dir + "/tmp", paths);
  EXPECT_TRUE(archive.hasMySQLBackend("mysql"));
  archive.restoreMySQLBackend();
  EXPECT_EQ(db.dump("'zorv db'"), original);
  // Only the archive itself is left in the temporary directory.
  size_t left = 0;
  for (const auto& entry : fs::directory_iterator(dir + "/tmp"))
    left += entry.path().string() == name ? 0 : 1;
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace zorv::formats
