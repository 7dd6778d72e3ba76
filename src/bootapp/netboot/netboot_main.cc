#include "bootapp/netboot/netboot_main.h"

#include <cstdio>
#include <string_view>

#include "bootapp/netboot/boot_paths.h"
#include "bootapp/netboot/flow_constants.h"
#include "bootapp/netboot/translation.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/logging_config.h"

namespace zorv::bootapp {

namespace {

constexpr const char* kNetbootUsage =
    "usage: zorvmain [--version | --test-translation TEXT | --help]\n"
    "\n"
    "Without an argument: runs the netboot flow of the booted client (root, in\n"
    "the boot image), taking its settings from the kernel command line.\n"
    "\n"
    "  --version                 print the program version\n"
    "  --test-translation TEXT   print TEXT translated for the language of the\n"
    "                            environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG)\n"
    "  -h, --help                print this text\n"
    "\n"
    "Started under the name pelkin it patches placeholders in a file, under the\n"
    "name zorvbootdebug it collects a diagnostics report; each takes --help.\n";

}  // namespace

void set_up_flow() {
  (void)logging::get_logger(kFlowLoggerName);
  logging::LoggingConfig config;
  config.stderr_level = 0;
  config.log_file = boot_paths().log_file;
  config.file_level = 7;
  logging::logging_config(config);
  load_flow_catalog();
}

int run_netboot(int argc, char** argv, NetbootHost& host) {
  set_up_flow();
  if (argc > 1) {
    std::string_view arg = argv[1];
    if (arg == "--version") {
      std::printf("%s\n", std::string(kProgramVersion).c_str());
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kNetbootUsage, stdout);
      return 0;
    }
    if (arg == "--test-translation") {
      if (argc < 3) throw ValueError("--test-translation needs a text");
      std::printf("%s\n", _(argv[2]).c_str());
      return 0;
    }
    throw ValueError("Invalid argument: " + std::string(arg));
  }
  FlowState& state = host.make_state();
  NetbootFlow flow(state);
  host.attach(flow);
  (void)host.run(flow);
  return 0;
}

}  // namespace zorv::bootapp
