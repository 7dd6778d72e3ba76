// Start-up of the netboot run, from the signal handler to the host key,
// inside the guarded block.
#include <algorithm>
#include <filesystem>

#include "bootapp/netboot/boot_paths.h"
#include "bootapp/netboot/boot_ui_hook.h"
#include "bootapp/netboot/firmware.h"
#include "bootapp/netboot/flow_constants.h"
#include "bootapp/netboot/netboot_flow.h"
#include "bootapp/netboot/text_fill.h"
#include "bootapp/signal_watch.h"
#include "bootapp/ui/ui.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/legacy/general.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/logging_config.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/process/proxy_environment.h"
#include "foundation/system_facts/kernel.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/text/utf8.h"
#include "system/hooks.h"
#include "system/process/execute.h"
#include "system/process/process.h"
#include "windows/efi/nvram_stats.h"
#include "windows/version.h"

namespace zorv::bootapp {

namespace {

logging::Logger& logger() { return logging::get_logger(kFlowLoggerName); }

constexpr std::string_view kSecretMask = "***secret***";

std::string cmdline_text(const Map& cmdline, std::string_view key) {
  const Value* v = cmdline.get(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

void NetbootFlow::startup() {
  install_signal_handler();
  read_kernel_command_line();
  logger().notice("zorvmain version {} [zorv-common={}, zorv-system={}]", kProgramVersion,
                  legacy::ZORV_COMMON_VERSION, windows::kZorvSystemVersion);
  prepare_terminals();
  if (internal::path_exists(boot_paths().version_file)) {
    std::string version = internal::read_file(boot_paths().version_file);
    check_utf8(version);
    state_.set("bootimageVersion", Value(ascii_strip(version)));
  }
  start_ui();
  take_kernel_keys();
  run_diagnostics();
  if (isUEFI()) {
    check_efi_nvram();
    list_efi_variables();
  }
  (void)system::execute_argv({"swapoff", "-a"});
}

void NetbootFlow::install_signal_handler() {
  set_signal_handler([this](int signal_number) { signalHandler(signal_number); });
}

void NetbootFlow::read_kernel_command_line() {
  Map cmdline = get_kernel_params();
  state_.set("cmdline", Value(cmdline));
  std::string level = cmdline_text(cmdline, "zorv_loglevel");
  if (!level.empty()) {
    logging::LoggingConfig config;
    config.file_level = static_cast<int>(forceInt(Value(level)));
    logging::logging_config(config);
  }
}

void NetbootFlow::prepare_terminals() {
  for (const std::string& tty : {boot_paths().tty1, boot_paths().tty2}) {
    system::SpawnOptions options;
    options.argv = {"setterm", "-msg", "off", "-blank", "0", "-powersave", "off"};
    options.terminal = tty;
    try {
      system::Completed done = system::run(options);
      if (done.exit_code != 0)
        throw RuntimeError("setterm on " + tty + " failed (" + std::to_string(done.exit_code) +
                           "): " + done.err);
    } catch (const std::exception& e) {
      logger().warning("Failed to set up terminal {}: {}", tty, e.what());
    }
  }
}

void NetbootFlow::start_ui() {
  logger().info("Starting UI");
  ui_ = make_ui_ ? make_ui_() : UIFactory();
  ui_->drawRootText(1, 1,
                    translate_fill("zorv linux bootimage %s", {state_.text("bootimageVersion")}));
  ui_->refresh();
  hook_ = std::make_shared<BootimageUIHook>(ui_, state_);
  system::addSystemHook(hook_);
  state_.set_ui(ui_, hook_);
}

void NetbootFlow::take_kernel_keys() {
  Map cmdline = state_.get("cmdline").as_map();
  state_.set("hostname", Value(cmdline_text(cmdline, "hn")));
  state_.set("domain", Value(cmdline_text(cmdline, "dn")));
  state_.set("nextserver", Value(cmdline_text(cmdline, "service")));
  std::string pckey = cmdline_text(cmdline, "pckey");
  std::string otp = cmdline_text(cmdline, "otp");
  std::string pwh = cmdline_text(cmdline, "pwh");
  state_.set("pckey", Value(pckey));
  state_.set("otp", Value(otp));
  for (const std::string& secret : {pckey, otp}) {
    if (secret.empty()) continue;
    logging::secret_filter().add_secrets({std::string_view(secret)});
    ui_->addConfidentialString(secret);
  }
  if (!pwh.empty()) logging::secret_filter().add_secrets({std::string_view(pwh)});
  // The filter leaves texts shorter than its minimum length alone, so the
  // secret keys are masked here whatever their length.
  if (!otp.empty()) logger().info("Using one-time password: {}", kSecretMask);
  Map shown = cmdline;
  for (std::string_view key : {"pckey", "otp", "pwh"})
    if (Value* v = shown.get(key); v && v->truthy()) *v = Value(kSecretMask);
  logger().info("Kernel commandline: {}", Value(shown).str());

  std::vector<Value> flags;
  for (const std::string& item : internal::split(cmdline_text(cmdline, "ff"), ','))
    if (std::string_view flag = ascii_strip(item); !flag.empty()) flags.emplace_back(flag);
  state_.set("feature_flags", Value(std::move(flags)));
}

void NetbootFlow::run_diagnostics() {
  // `env` writes the environment into the log that goes to the service: a
  // password inside a proxy URL is registered as a secret first.
  register_environment_proxy_passwords();
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"lsmod"}, {"env"}, {"locale"}, {"timedatectl", "status"}})
    (void)system::execute_argv(argv);
}

void NetbootFlow::check_efi_nvram() {
  try {
    windows::EFINVRAMStats stats = windows::get_efi_nvram_stats();
    logger().info("EFI NVRAM stats: {}", stats.text());
    if (state_.get("cmdline").as_map().contains("efi_no_storage_paranoia")) {
      logger().warning("EFI storage paranoia is disabled");
      if (stats.size_free() < kNvramCriticalFreeBytes)
        throw RuntimeError("EFI NVRAM free space is critically low: " + stats.text());
    } else if (stats.size_available() < kNvramLowAvailableBytes) {
      logger().warning("EFI NVRAM available space is low: {}", stats.size_available());
    }
  } catch (const std::exception& e) {
    logger().error("Failed to get EFI NVRAM stats: {}", e.what());
  }
}

void NetbootFlow::list_efi_variables() {
  namespace fs = std::filesystem;
  try {
    logger().info("Available EFI vars:");
    std::vector<std::pair<std::string, uintmax_t>> entries;
    for (const auto& entry : fs::directory_iterator(windows::efivars_directory())) {
      if (entry.is_directory()) continue;
      entries.emplace_back(entry.path().filename().string(), entry.file_size());
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, size] : entries) logger().info("  {} ({})", name, size);
  } catch (const std::exception& e) {
    logger().log_at(logging::ERROR, std::string("Failed to list EFI vars: ") + e.what(),
                    {__FILE__, __LINE__, "list_efi_variables"},
                    std::string("Traceback (most recent call last):\nOSError: ") + e.what());
  }
}

}  // namespace zorv::bootapp
