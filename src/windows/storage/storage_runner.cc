#include "windows/storage/storage_runner.h"

#include <fmt/format.h>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/value.h"
#include "system/process/execute.h"
#include "system/process/process.h"

namespace zorv::windows::storage {

namespace {

logging::Logger& logger() { return logging::get_logger("zorvsystem.storage"); }

Value text_or_null(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

}  // namespace

std::string argv_repr(const std::vector<std::string>& argv) {
  std::vector<Value> items(argv.begin(), argv.end());
  return Value(std::move(items)).repr();
}

ToolOutput run_tool(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                    const std::set<int>& accepted) {
  logger().info("Running command {} with input {}", argv_repr(argv), text_or_null(input).repr());
  system::SpawnOptions options;
  options.argv = argv;
  system::Environment env = system::get_subprocess_environment(nullptr, /*add_lc_all_C=*/true);
  if (auto orig = env.find("LD_LIBRARY_PATH_ORIG"); orig != env.end()) {
    env["LD_LIBRARY_PATH"] = orig->second;
  } else {
    env.erase("LD_LIBRARY_PATH");
  }
  options.env = std::move(env);
  if (input) {
    options.stdin_mode = system::StdinMode::kPipe;
    options.stdin_data = *input;
  } else {
    options.stdin_mode = system::StdinMode::kInherit;
  }
  system::Completed done = system::run(options);
  ToolOutput result{std::move(done.out), std::move(done.err), {}};
  result.output = result.err + result.out;
  logger().debug("Command returncode={}, output={}", done.exit_code, Value(result.output).repr());
  if (!accepted.count(done.exit_code)) {
    throw RuntimeError(fmt::format("Command {} failed: returncode={} output={}", argv_repr(argv),
                                   done.exit_code, result.output));
  }
  return result;
}

}  // namespace zorv::windows::storage
