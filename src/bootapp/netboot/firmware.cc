#include "bootapp/netboot/firmware.h"

#include <sys/stat.h>

#include <sstream>

#include "bootapp/netboot/boot_paths.h"
#include "bootapp/netboot/flow_constants.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "system/process/execute.h"

namespace zorv::bootapp {

namespace {

logging::Logger& logger() { return logging::get_logger(kFlowLoggerName); }

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

bool isUEFI() {
  const std::string& path = boot_paths().firmware_efi;
  logger().notice("checking if {} exists", path);
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isSecureboot() {
  try {
    if (isUEFI()) {
      std::string output = joined(system::execute_argv({"mokutil", "--sb-state"}));
      logger().notice("mokutil output: {}", output);
      if (output.find("enabled") != std::string::npos) {
        logger().notice("We are running in Secure Boot mode");
        return true;
      }
    }
  } catch (const std::exception& e) {
    logger().debug("Secure Boot state unknown: {}", e.what());
  }
  logger().notice("We are not running in Secure Boot mode");
  return false;
}

bool listing_shows_local_boot(const std::vector<std::string>& lines) {
  std::string current;
  for (const auto& line : lines) {
    if (line.find("BootCurrent") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string first;
    fields >> first >> current;
    break;
  }
  if (current.empty()) throw RuntimeError("No current boot entry");
  for (const auto& line : lines)
    if (line.find(current) != std::string::npos && line.find("zorvbootimage") != std::string::npos)
      return true;
  return false;
}

bool isLocalBoot() {
  try {
    if (listing_shows_local_boot(system::execute_argv({"efibootmgr", "-v"}))) {
      logger().notice("Machine was started via locally installed zorv-linux-bootimage");
      return true;
    }
    return false;
  } catch (const std::exception& e) {
    logger().notice("CurrentBoot could not be read.");
    return false;
  }
}

}  // namespace zorv::bootapp
