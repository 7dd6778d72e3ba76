// Entry of the diagnostics collector personality ("zorvbootdebug").
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "bootapp/cli/arg_parser.h"
#include "bootapp/netboot/flow_constants.h"
#include "bootapp/personality.h"
#include "bootapp/zorvbootdebug/collector.h"
#include "foundation/errors.h"
#include "foundation/logging/logging_config.h"
#include "foundation/text/text_file.h"

namespace zorv::bootapp {

namespace {

std::string& python_version() {
  static std::string version;
  return version;
}

}  // namespace

void set_embedded_python_version(std::string version) { python_version() = std::move(version); }

namespace bootdebug {

int zorvbootdebug_main(int argc, char** argv, Commands& commands, const Paths& paths,
                       const std::string& python_version) {
  const auto& services = service_names();
  std::string all_services;
  for (const auto& s : services) all_services += (all_services.empty() ? "" : ",") + s;

  ArgParser parser("zorvbootdebug",
                   "Debug and analyze zorv-linux-boot-image. Automatically gathers system and "
                   "network logs and produces a diagnostic report.");
  parser.add_version({"--version", "-v"}, std::string(kProgramVersion),
                     "Show version information and exit");
  parser.add_value({"--excerpt-level"}, "excerpt_level",
                   "Log levels to include in excerpts. Can be a comma-separated list (e.g., "
                   "'3,4') or a range (e.g., '1..5'). Levels: 0=emerg, 1=alert, 2=critical, "
                   "3=error, 4=warning, 5=notice, 6=info, 7=debug");
  parser.add_value({"--excerpt-lines"}, "excerpt_lines",
                   "Number of log lines to include per service or driver for excerpt", "30", {},
                   true);
  parser.add_value({"--excerpt-mode"}, "excerpt_mode",
                   "Short = errors/warnings only, full = includes all log levels", "short",
                   {"short", "full"});
  parser.add_value({"--services"}, "services",
                   "Comma-separated list of services to include (default: all)", all_services);
  parser.add_flag({"--no-network"}, "no_network",
                  "Do not include network interface information and driver logs");
  parser.add_flag({"--no-services"}, "no_services", "Do not include service status and logs");
  parser.add_flag({"--no-raw-logs"}, "no_raw_logs",
                  "Do not save full raw logs for services and drivers");
  parser.add_value({"--log-level", "-l"}, "log_level", "Set log-level (0..9)", "5",
                   {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, true);
  parser.add_flag({"--copy-to-usb"}, "copy_to_usb",
                  "Enable copying all collected logs and reports to USB");
  parser.add_value({"--usb-mount-point"}, "usb_mount_point",
                   "Mount point to use for the USB (default: /media/usb)", "/media/usb");
  parser.add_flag({"--no-automount-usb"}, "no_automount_usb",
                  "Skip automatic USB detection and mounting. Assumes the device is already "
                  "mounted.");
  parser.add_flag({"--no-unmount-usb-after-copy"}, "no_unmount_usb_after_copy",
                  "Skip automatic unmounting of the USB after copying the archive");
  ParsedArgs args = parser.parse(argc, argv);
  if (args.exit_status) return *args.exit_status;

  logging::init_logging(std::stoi(*args.value("log_level")));
  logging::Logger& log = logging::get_logger("zorvbootdebug");
  std::filesystem::create_directories(paths.work_dir);

  Options options;
  options.raw_logs = !args.flag("no_raw_logs");
  options.excerpt_lines = std::stoi(*args.value("excerpt_lines"));
  const bool network = !args.flag("no_network"), with_services = !args.flag("no_services");
  const std::string log_dir = paths.work_dir + "/" + std::string(LOG_DIR_NAME);
  if (options.raw_logs && (network || with_services)) {
    std::filesystem::create_directories(log_dir);
    log.debug("Logs will be saved under: {}", log_dir);
  }
  options.levels = excerpt_levels(args.value("excerpt_level"), *args.value("excerpt_mode"));
  Collector collector(commands, paths, options, python_version);

  log.notice("Initializing system inspection...");
  Map system = collector.system_env();
  log.notice("Host: {} ({}, kernel {})", system["hostname"].str(), system["os"].str(),
             system["kernel"].str());
  Map report;
  report.set("timestamp", local_timestamp());
  report.set("system", std::move(system));
  report.set("services", Map());
  Map network_record;
  network_record.set("interfaces", Value(std::vector<Value>{}));
  report.set("network", network_record);

  if (with_services) {
    log.notice("Collecting service information...");
    try {
      Map collected = collector.services(*args.value("services"));
      std::vector<std::string> failed;
      for (const auto& [name, info] : collected)
        if (info.as_map().find("status")->second.str() == "failed") failed.push_back(name);
      const bool none = collected.size() == 0;
      report.set("services", std::move(collected));
      if (none) {
        log.notice("No services collected or service inspection disabled.");
      } else if (!failed.empty()) {
        std::string names;
        for (const auto& n : failed) names += (names.empty() ? "" : ", ") + n;
        log.warning("Failed services detected: {}", names);
      } else {
        log.notice("All required services are running.");
      }
    } catch (const std::exception& e) {
      log.warning("Service collection failed: {}", e.what());
    }
  }
  if (network) {
    log.notice("Collecting network interface information...");
    try {
      std::vector<Value> interfaces = collector.interfaces();
      network_record.set("interfaces", Value(interfaces));
      report.set("network", network_record);
      if (interfaces.empty()) {
        log.notice("No network interfaces detected or network collection disabled.");
      } else {
        log.notice("Detected {} Ethernet interface(s):", interfaces.size());
        bool up = false;
        for (const auto& value : interfaces) {
          const Map& i = value.as_map();
          const std::string operstate = i.find("operstate")->second.str();
          up = up || operstate == "up";
          log.notice("  - {}: {}, driver={}{}", i.find("name")->second.str(), operstate,
                     i.find("driver")->second.str(),
                     i.find("loaded")->second.as_bool() ? " (loaded)" : " (not loaded)");
        }
        if (up)
          log.notice("At least one network interface is operational.");
        else
          log.warning("No network interface appears to be up.");
      }
    } catch (const std::exception& e) {
      log.warning("Network collection failed: {}", e.what());
    }
  }
  try {
    internal::replace_file(paths.work_dir + "/diagnostics.json",
                           without_cmdline_secrets(report_json(Value(report)), paths.proc_cmdline),
                           0644);
    log.notice("System report saved in {}", paths.work_dir);
  } catch (const std::exception& e) {
    log.warning("Failed to save report: {}", e.what());
  }

  if (args.flag("copy_to_usb")) {
    UsbOptions usb;
    usb.mount_point = *args.value("usb_mount_point");
    usb.automount = !args.flag("no_automount_usb");
    usb.unmount_after_copy = !args.flag("no_unmount_usb_after_copy");
    copy_to_usb(commands, paths, usb);
  }
  log.notice("System inspection completed successfully.");
  return 0;
}

}  // namespace bootdebug

int run_zorvbootdebug(int argc, char** argv) {
  bootdebug::SystemCommands commands;
  return bootdebug::zorvbootdebug_main(argc, argv, commands, bootdebug::Paths(), python_version());
}

}  // namespace zorv::bootapp
