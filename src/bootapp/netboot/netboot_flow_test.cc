#include "bootapp/netboot/netboot_flow.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "bootapp/netboot/boot_paths.h"
#include "bootapp/ui/ui.h"
#include "foundation/errors.h"
#include "foundation/logging/logging_config.h"
#include "foundation/system_paths.h"
#include "foundation/test_support/temp_tree.h"
#include "system/hooks.h"
#include "system/testing/stub_tools.h"
#include "windows/efi/nvram_stats.h"

namespace zorv::bootapp {
namespace {

class RecordingUI : public UI {
 public:
  bool cancel_on_draw = false;
  std::string root_text;  // the first one drawn
  std::vector<std::string> errors;
  bool closed = false;
  void drawRootText(int64_t x, int64_t y, const std::string& text) override {
    if (cancel_on_draw) throw CanceledException("Canceled");
    if (root_text.empty()) root_text = text;
  }
  std::optional<std::string> showError(const std::string& text, const OptionalText&,
                                       const OptionalText&, int64_t, int64_t, int64_t) override {
    errors.push_back(text);
    return "OK";
  }
  void exit() override { closed = true; }
};

// One start-up against stand-in tools and a private tree of the flow's
// fixed paths; lsmod, env and locale are the real ones.
class NetbootFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.log_file = tree_.path("log");
    paths_.exitcode_file = tree_.path("exitcode");
    paths_.version_file = tree_.write("version", " 20261217 \n");
    paths_.firmware_efi = tree_.path("efi");
    paths_.active_tty = tree_.write("active", "tty1\n");
    paths_.tty1 = tree_.write("tty1", "");
    paths_.tty2 = tree_.write("tty2", "");
    scoped_paths_.emplace(paths_);
    std::filesystem::create_directories(tree_.path("efi/efivars"));
    tree_.write("efi/efivars/Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c", "12345");
    tree_.write("efi/efivars/BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c", "12");
    windows::set_efivars_directory(tree_.path("efi/efivars"));
    for (const char* tool : {"setterm", "timedatectl", "swapoff", "plymouth", "chvt", "lsmod"})
      tools_.add(tool);
    logging::LoggingConfig config;
    config.stderr_level = 0;
    config.log_file = paths_.log_file;
    config.file_level = 7;
    logging_.emplace(config);
  }
  void TearDown() override {
    logging_.reset();
    windows::set_efivars_directory(windows::kDefaultEfivarsDirectory);
    for (const auto& hook : system::hooks()) system::removeSystemHook(*hook);
  }

  // A local setup script that succeeds: the run ends right after start-up
  // and the network identity, without the configuration dialog.
  std::string local_script() {
    return " script=" + tree_.write("ok.sh", "#!/bin/sh\nexit 0\n", 0755);
  }
  RunOutcome run(const std::string& cmdline) {
    ScopedSystemPath proc(SystemPath::kProcCmdline, tree_.write("cmdline", cmdline + "\n"));
    NetbootFlow flow(state_, FlowPauses{std::chrono::milliseconds(0), std::chrono::milliseconds(0)},
                     [this] { return ui_; });
    return flow.run();
  }
  std::string log() const { return tree_.read("log"); }

  test_support::TempTree tree_;
  BootPaths paths_;
  std::optional<ScopedBootPaths> scoped_paths_;
  system::StubTools tools_;
  std::optional<logging::UseLoggingConfig> logging_;
  MapFlowState state_;
  std::shared_ptr<RecordingUI> ui_ = std::make_shared<RecordingUI>();
};

TEST_F(NetbootFlowTest, StartUpFillsTheStateAndSucceeds) {
  const std::string pckey = "0123456789abcdef0123456789abcdef";
  tools_.add("setterm", "echo configured");
  ::setenv("http_proxy", "http://proxyuser:pr0xyPassw0rd@proxy.example.org:3128", 1);
  RunOutcome outcome =
      run("quiet hn=client1 dn=example.org service=https://cfg.example.org:4447 "
          "pckey=" +
          pckey +
          " otp=otp1 pwh=hash-of-pw ff=new_driver_integration,,x,%20,y, "
          "efi_no_storage_paranoia" +
          local_script());
  ::unsetenv("http_proxy");
  EXPECT_EQ(outcome, RunOutcome::kSucceeded);
  EXPECT_EQ(state_.text("hostname"), "client1");
  EXPECT_EQ(state_.text("domain"), "example.org");
  EXPECT_EQ(state_.text("nextserver"), "https://cfg.example.org:4447");
  EXPECT_EQ(state_.text("pckey"), pckey);
  EXPECT_EQ(state_.text("otp"), "otp1");
  EXPECT_EQ(state_.text("bootimageVersion"), "20261217");
  EXPECT_EQ(state_.get("feature_flags"), Value::list({"new_driver_integration", "x", "%20", "y"}));
  EXPECT_EQ(state_.get("cmdline").as_map().at("quiet"), Value(""));
  EXPECT_EQ(state_.get("returnCode"), Value(0));
  EXPECT_EQ(ui_->root_text, "zorv linux bootimage 20261217");
  EXPECT_EQ(ui_->confidentialStrings(), (std::vector<std::string>{pckey, "otp1"}));
  EXPECT_TRUE(ui_->closed);
  EXPECT_EQ(state_.ui(), ui_);
  ASSERT_EQ(system::hooks().size(), 1u);
  EXPECT_EQ(tree_.read("exitcode"), "0");

  EXPECT_EQ(tools_.log("setterm"),
            "-msg\noff\n-blank\n0\n-powersave\noff\n-msg\noff\n-blank\n0\n-powersave\noff\n");
  EXPECT_EQ(tree_.read("tty1"), "configured\n");  // standard output was the terminal
  EXPECT_EQ(tree_.read("tty2"), "configured\n");
  EXPECT_EQ(tools_.log("timedatectl"), "status\n");
  EXPECT_EQ(tools_.log("swapoff"), "-a\n");

  std::string text = log();
  for (const char* line :
       {"zorvmain version 4.3.14.1 [zorv-common=4.3.41.3, zorv-system=4.3.6.0]", "Starting UI",
        "Using one-time password: ***secret***",
        "EFI NVRAM stats: EFINVRAMStats(block_size=", "EFI storage paranoia is disabled",
        "Available EFI vars:", "  Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c (5)",
        "  BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c (2)", "Executing: ['lsmod']",
        "Executing: ['env']", "Executing: ['swapoff', '-a']"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(text.find(line), std::string::npos);
  }
  EXPECT_LT(text.find("Boot0000-"), text.find("BootOrder-"));
  EXPECT_NE(text.find("'pckey': '***secret***'"), std::string::npos);
  EXPECT_NE(text.find("'otp': '***secret***'"), std::string::npos);
  for (const std::string& secret :
       {pckey, std::string("pr0xyPassw0rd"), std::string("hash-of-pw")}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(text.find(secret), std::string::npos);
  }
  EXPECT_NE(text.find("proxyuser:***secret***@proxy.example.org"), std::string::npos);
  EXPECT_EQ(text.find("critically low"), std::string::npos);
}

TEST_F(NetbootFlowTest, FailingDiagnosticFailsTheRunAndTheEndStillRuns) {
  tools_.add("timedatectl", "echo 'System has not been booted with systemd' >&2; exit 1");
  tree_.write("exitcode", "0");
  EXPECT_EQ(run("hn=client1"), RunOutcome::kFailed);
  EXPECT_EQ(state_.get("returnCode"), Value(1));
  std::string message = state_.text("exceptionMessage");
  EXPECT_EQ(message,
            "Command '['timedatectl', 'status']' failed (1):\n"
            "System has not been booted with systemd\n");
  EXPECT_EQ(tools_.log("swapoff"), "");  // the run stopped at the failing step
  EXPECT_EQ(ui_->errors, std::vector<std::string>{message});
  EXPECT_NE(tools_.log("plymouth").find("ERROR: Command '"), std::string::npos);
  EXPECT_EQ(tools_.log("chvt"), "2\n");
  EXPECT_EQ(tree_.read("exitcode"), "01");
  EXPECT_TRUE(ui_->closed);
  EXPECT_NE(log().find("Traceback (most recent call last):\nRuntimeError: Command '"),
            std::string::npos);
}

TEST_F(NetbootFlowTest, FailingTerminalSwitchAtTheEndIsLoggedAndTheEndGoesOn) {
  tools_.add("swapoff", "exit 4");
  tools_.add("chvt", "exit 1");
  EXPECT_EQ(run(""), RunOutcome::kFailed);
  EXPECT_EQ(ui_->errors.size(), 1u);
  EXPECT_EQ(tree_.read("exitcode"), "1");
  EXPECT_NE(log().find("Failed to switch to the text UI: Command '['chvt', '2']' failed (1)"),
            std::string::npos);
}

TEST_F(NetbootFlowTest, LogLevelThatIsNoIntegerFailsTheRun) {
  EXPECT_EQ(run("zorv_loglevel=verbose"), RunOutcome::kFailed);
  EXPECT_NE(state_.text("exceptionMessage").find("verbose"), std::string::npos);
  EXPECT_EQ(tools_.log("setterm"), "");
}

TEST_F(NetbootFlowTest, CancelEndsTheRunAsCanceledWithoutTheErrorDialog) {
  ui_->cancel_on_draw = true;
  EXPECT_EQ(run(""), RunOutcome::kCanceled);
  EXPECT_EQ(state_.get("returnCode"), Value(1));
  EXPECT_TRUE(state_.get("exceptionMessage").is_null());
  EXPECT_TRUE(ui_->errors.empty());
  EXPECT_EQ(tree_.read("exitcode"), "1");
}

TEST_F(NetbootFlowTest, EfiFiguresBelowTheLimitsAndMissingStore) {
  // Statistics of the directory's own file system are far above the limits;
  // a missing store is logged and the run goes on.
  std::filesystem::remove_all(tree_.path("efi/efivars"));
  EXPECT_EQ(run(local_script()), RunOutcome::kSucceeded);
  std::string text = log();
  EXPECT_NE(text.find("Failed to get EFI NVRAM stats: EFI variables filesystem not found at " +
                      tree_.path("efi/efivars")),
            std::string::npos);
  EXPECT_NE(text.find("Failed to list EFI vars: "), std::string::npos);
}

TEST_F(NetbootFlowTest, TerminateSignalSetsTheFlagAndTheRunGoesOn) {
  NetbootFlow flow(state_);
  flow.signalHandler(SIGHUP);
  EXPECT_FALSE(state_.flag("termRequested"));
  flow.signalHandler(SIGTERM);
  EXPECT_TRUE(state_.flag("termRequested"));
  std::string text = log();
  EXPECT_NE(text.find("Received signal 1"), std::string::npos);
  EXPECT_NE(text.find("Received signal 15"), std::string::npos);
  EXPECT_NE(text.find("Need to terminate"), std::string::npos);
}

}  // namespace
}  // namespace zorv::bootapp
