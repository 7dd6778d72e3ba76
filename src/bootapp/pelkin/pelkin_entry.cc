// Entry of the file patcher personality ("pelkin").
#include <string>

#include "bootapp/cli/arg_parser.h"
#include "bootapp/netboot/flow_constants.h"
#include "bootapp/pelkin/pelkin.h"
#include "bootapp/personality.h"
#include "foundation/logging/logging_config.h"

namespace zorv::bootapp {

int run_pelkin(int argc, char** argv) {
  ArgParser parser("pelkin");
  parser.add_version({"--version", "-v"}, std::string(kProgramVersion),
                     "Show version information and exit");
  parser.add_value({"--log-level", "-l"}, "log_level", "Set log-level (0..9)", "4",
                   {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, true);
  parser.add_value({"--params-file", "-f"}, "params_file",
                   "File containing key-value pairs separated by an equal sign If no param file "
                   "is passed, key-value pairs from the kernel cmdline are used.");
  parser.add_flag({"--kernel-params", "-k"}, "kernel_params",
                  "Use key-value pairs from the kernel cmdline.");
  parser.add_positional("file", "File to patch");
  ParsedArgs args = parser.parse(argc, argv);
  if (args.exit_status) return *args.exit_status;

  logging::init_logging(std::stoi(*args.value("log_level")));
  std::optional<std::string> params_file = args.value("params_file");
  pelkin::patch_file(*args.value("file"), params_file, args.flag("kernel_params") || !params_file);
  return 0;
}

}  // namespace zorv::bootapp
