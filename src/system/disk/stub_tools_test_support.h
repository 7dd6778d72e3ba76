// Stand-in tools for the disk tests: shell scripts in a temporary directory
// put first in PATH. Each records its argument list (one line per run,
// arguments joined by blanks) in "<dir>/<tool>.argv" and its standard input
// in "<dir>/<tool>.stdin" when asked to.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "system/disk/harddisk.h"
#include "system/process/execute.h"

namespace zorv::system::testing {

inline std::string data_dir() {
  const char* d = std::getenv("ZORV_TEST_DATA");
  return std::string(d ? d : "tests/data") + "/disk";
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class StubTools {
 public:
  StubTools() {
    dir_ = std::filesystem::temp_directory_path() /
           ("zorv-stubs-" + std::to_string(getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    const char* p = std::getenv("PATH");
    old_path_ = p ? p : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    clear_which_cache();
    disk_environment().sleep = [](std::chrono::milliseconds) {};
  }
  ~StubTools() {
    ::setenv("PATH", old_path_.c_str(), 1);
    clear_which_cache();
    disk_environment().sleep = nullptr;
    std::filesystem::remove_all(dir_);
  }
  // A tool whose body is `script` (sh); its argv is recorded first, and its
  // stdin when `record_stdin`.
  void add(const std::string& name, const std::string& script, bool record_stdin = false) {
    const std::string path = (dir_ / name).string();
    std::ofstream out(path);
    out << "#!/bin/sh\nD='" << dir_.string() << "'\necho \"$*\" >> \"$D/" << name << ".argv\"\n";
    if (record_stdin) out << "cat >> \"$D/" << name << ".stdin\"\n";
    out << script << "\n";
    out.close();
    ::chmod(path.c_str(), 0755);
  }
  std::string argv(const std::string& name) const { return read_file(file(name + ".argv")); }
  std::string stdin_of(const std::string& name) const { return read_file(file(name + ".stdin")); }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(file(name)) << content;
  }
  const std::filesystem::path& dir() const { return dir_; }

  // sfdisk driven by the files size.txt, listing.txt, sectors.txt,
  // geometry.txt in the stub directory; writes record their script and exit
  // with the code in write_rc (0 when absent).
  void add_sfdisk() {
    add("sfdisk", R"(case "$*" in
  *" -s"*) cat "$D/size.txt" ;;
  *"-uS -l"*) cat "$D/sectors.txt" ;;
  *" -l "*) cat "$D/listing.txt" ;;
  "-g "*) cat "$D/geometry.txt" ;;
  *) cat >> "$D/sfdisk.stdin"; exit $(cat "$D/write_rc" 2>/dev/null || echo 0) ;;
esac)");
    add("partprobe", "exit 0");
    add("modprobe", "exit 1");
  }

 private:
  static int& counter() {
    static int c = 0;
    return c;
  }
  std::filesystem::path dir_;
  std::string old_path_;
};

// A progress object that records what it is told.
class RecordingProgress : public ProgressReporter {
 public:
  void reset() override {}
  void setEnd(int64_t e) override { end = e; }
  void setMessage(const std::string& m) override { messages.push_back(m); }
  void addToState(int64_t a) override { state += a; }
  void setState(int64_t s) override {
    state = s;
    states.push_back(s);
  }
  int64_t end = 0, state = 0;
  std::vector<std::string> messages;
  std::vector<int64_t> states;
};

}  // namespace zorv::system::testing
