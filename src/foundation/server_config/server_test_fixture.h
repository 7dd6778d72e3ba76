// Test fixture: every server file path points into a private tree, and a bin
// directory of stand-in tools comes first on PATH.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/process/environment.h"
#include "foundation/server_config/server_discovery.h"
#include "foundation/system_paths.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv {

class ServerFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [which, name] : {std::pair{SystemPath::kZorvConf, "etc/zorv/zorv.conf"},
                               {SystemPath::kGlobalConf, "etc/zorv/global.conf"},
                               {SystemPath::kDispatchConf, "etc/zorv/dispatch.conf"},
                               {SystemPath::kJsonrpcConf, "etc/zorv/jsonrpc.conf"},
                               {SystemPath::kMysqlConf, "etc/zorv/mysql.conf"},
                               {SystemPath::kZorvconfdConf, "etc/zorv/zorvconfd.conf"}}) {
      paths_.push_back(std::make_unique<ScopedSystemPath>(which, tree_.path(name)));
    }
    tree_.write("etc/zorv/.keep", "");
    tree_.write("bin/.keep", "");
    saved_path_ = get_environment_variable("PATH");
    set_environment_variable("PATH",
                             tree_.path("bin") + ":" + saved_path_.value_or("/usr/bin:/bin"));
    for (const char* name : {"ZORV_HOST_ID", "ZORV_HOSTNAME"}) {
      saved_.emplace_back(name, get_environment_variable(name));
      unset_environment_variable(name);
    }
    reset_server_discovery_cache();
  }
  void TearDown() override {
    if (saved_path_) set_environment_variable("PATH", *saved_path_);
    for (auto& [name, value] : saved_) {
      if (value)
        set_environment_variable(name, *value);
      else
        unset_environment_variable(name);
    }
    reset_server_discovery_cache();
  }
  // An executable stand-in tool in the private bin directory.
  void tool(const std::string& name, const std::string& script) {
    tree_.write("bin/" + name, "#!/bin/sh\n" + script, 0755);
  }
  std::string conf() const { return tree_.path("etc/zorv/zorv.conf"); }

  test_support::TempTree tree_;
  std::vector<std::unique_ptr<ScopedSystemPath>> paths_;
  std::optional<std::string> saved_path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zorv
