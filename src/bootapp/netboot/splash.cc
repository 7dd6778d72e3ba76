#include "bootapp/netboot/splash.h"

#include <fmt/format.h>

#include <cmath>

#include "bootapp/netboot/boot_paths.h"
#include "bootapp/netboot/flow_constants.h"
#include "bootapp/netboot/translation.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "system/process/execute.h"

namespace zorv::bootapp {

namespace {

logging::Logger& logger() { return logging::get_logger(kFlowLoggerName); }

// Runs plymouth with its exit status ignored; a failure to start it is only
// logged.
void run_plymouth(std::vector<std::string> argv) {
  system::ExecuteOptions options;
  options.ignoreExitCode = system::AcceptedExitCodes::any();
  try {
    (void)system::execute_argv(argv, options);
  } catch (const std::exception& e) {
    logger().error("Failed to run plymouth: {}", e.what());
  }
}

}  // namespace

void show_message(const std::string& message, const Value& progress) {
  logger().info("message: {}, progress: {}", Value(message).repr(), progress.repr());
  std::string text = message;
  if (!progress.is_null()) {
    // Rounded as Python's round() does: halves to the even neighbour.
    auto rounded = static_cast<int64_t>(std::nearbyint(progress.as_double()));
    run_plymouth({"plymouth", "system-update", "--progress", std::to_string(rounded)});
    text = fmt::format("{} % - {}", rounded, message);
  }
  run_plymouth({"plymouth", "display-message", "--text", text});
}

void show_error(const std::optional<std::string>& message) {
  show_message(message && !message->empty() ? *message
                                            : _("Something went wrong, please check the log."));
}

std::string get_active_tty() {
  std::string tty(ascii_strip(internal::read_file(boot_paths().active_tty)));
  logger().debug("Active tty: {}", tty);
  return tty;
}

std::string get_active_ui() { return get_active_tty() == "tty1" ? "splash" : "tui"; }

void set_active_ui(const std::string& kind) {
  if (get_active_ui() == kind) {
    logger().debug("UI type is already set to {}", kind);
    return;
  }
  logger().debug("Setting active UI to {}", kind);
  if (kind == "splash") {
    (void)system::execute_argv({"chvt", "1"});
    (void)system::execute_argv({"plymouth", "show-splash"});
  } else {
    (void)system::execute_argv({"plymouth", "hide-splash"});
    (void)system::execute_argv({"chvt", "2"});
  }
}

}  // namespace zorv::bootapp
