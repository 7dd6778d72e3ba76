// Test support: a temporary directory of stand-in tools put first on PATH.
// Each stub records its argv (one line per argument), its stdin and chosen
// environment variables into "<dir>/<tool>.log", and plays back a script.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "system/process/execute.h"

namespace zorv::system {

class StubTools {
 public:
  StubTools() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv-stubs-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    clear_which_cache();
  }
  ~StubTools() {
    ::setenv("PATH", old_path_.c_str(), 1);
    clear_which_cache();
    std::filesystem::remove_all(dir_);
  }
  // A tool that logs its call and then runs `body` (shell text).
  void add(const std::string& name, const std::string& body = "exit 0") {
    std::filesystem::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\n"
                     << "log=" << (dir_ / (name + ".log")).string() << "\n"
                     << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$log\"\n"
                     << body << "\n";
    ::chmod(p.c_str(), 0755);
  }
  std::string log(const std::string& name) const {
    std::ifstream in(dir_ / (name + ".log"));
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string old_path_;
};

}  // namespace zorv::system
