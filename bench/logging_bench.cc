// Lines per second written to a log file by one thread with 20 registered
// secrets, against Python's logging module writing the same lines through a
// FileHandler with an equivalent masking formatter, measured in the same run.
// Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logging/logger.h"
#include "foundation/logging/logging_config.h"
#include "foundation/logging/secret_filter.h"

namespace {

using namespace zorv::logging;

constexpr int kLines = 200000;

// Like the secrets of a run: host keys (32 hexadecimal digits) and passwords,
// some with characters that have a percent-encoded form.
std::vector<std::string> make_secrets() {
  std::mt19937 random(20);
  auto draw = [&](std::string_view alphabet, size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s += alphabet[random() % alphabet.size()];
    return s;
  };
  std::vector<std::string> secrets;
  for (int i = 0; i < 10; ++i) secrets.push_back(draw("0123456789abcdef", 32));
  for (int i = 0; i < 10; ++i)
    secrets.push_back(draw("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789 +!", 12));
  return secrets;
}

// Argument 0: a disk file system (/tmp here); 1: tmpfs (/dev/shm), as /tmp
// is on the boot image where the netboot flow writes its log.
std::string temp_dir(int64_t where) {
  std::string dir = std::string(where == 0 ? "/tmp" : "/dev/shm") + "/zorv-logbench-XXXXXX";
  if (!mkdtemp(dir.data())) abort();
  return dir;
}

std::map<std::string, double> g_rates;

void BM_ZorvFileLogging(benchmark::State& state) {
  std::string dir = temp_dir(state.range(0));
  auto secrets = make_secrets();
  secret_filter().add_secrets(secrets);
  LoggingConfig config;
  config.stderr_level = LOG_NONE;
  config.log_file = dir + "/log";
  config.file_level = LOG_DEBUG;
  logging_config(config);
  Logger& log = get_logger("zorv.bench");
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) {
      if (i % 10 == 0) {
        log.info("Connecting to https://depot.example.org/repo with password {}", secrets[i % 20]);
      } else {
        log.info("Downloading file {} of {} from https://depot.example.org/repo/product_{}.zorv", i,
                 kLines, i % 7);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  reset_logging();
  std::string command = "rm -rf '" + dir + "'";
  if (system(command.c_str()) != 0) state.SkipWithError("cleanup failed");
}

constexpr const char* kPythonScript = R"PY(
import logging, sys, time
secrets = sys.argv[2:]
encoded = []
from urllib.parse import quote
for s in secrets:
    encoded += [s, quote(s, safe="/")]
encoded.sort(key=len, reverse=True)

class MaskingFormatter(logging.Formatter):
    def format(self, record):
        text = super().format(record)
        for s in encoded:
            text = text.replace(s, "***secret***")
        return text

class LevelFilter(logging.Filter):
    def filter(self, record):
        record.zorvlevel = 6
        record.contextstring = ""
        return True

handler = logging.FileHandler(sys.argv[1])
handler.setFormatter(MaskingFormatter(
    "[%(zorvlevel)d] [%(asctime)s.%(msecs)03d] [%(contextstring)-15s] %(message)s   "
    "(%(filename)s:%(lineno)d)", "%Y-%m-%d %H:%M:%S"))
log = logging.getLogger("zorv.bench")
log.addFilter(LevelFilter())
log.addHandler(handler)
log.setLevel(logging.DEBUG)
log.propagate = False
lines = int(sys.argv[0] and 200000)
start = time.perf_counter()
for i in range(lines):
    if i % 10 == 0:
        log.info("Connecting to https://depot.example.org/repo with password %s", secrets[i % 20])
    else:
        log.info("Downloading file %d of %d from https://depot.example.org/repo/product_%d.zorv",
                 i, lines, i % 7)
print(time.perf_counter() - start)
)PY";

void BM_PythonFileLogging(benchmark::State& state) {
  std::string dir = temp_dir(state.range(0));
  std::string script = dir + "/bench.py";
  FILE* f = fopen(script.c_str(), "w");
  fputs(kPythonScript, f);
  fclose(f);
  std::string command = fmt::format("{} {} {}/log", ZORV_PYTHON_EXECUTABLE, script, dir);
  for (const auto& s : make_secrets()) command += " '" + s + "'";  // no quote characters in them
  for (auto _ : state) {
    FILE* p = popen(command.c_str(), "r");
    double seconds = 0;
    if (!p || fscanf(p, "%lf", &seconds) != 1) state.SkipWithError("python run failed");
    if (p) pclose(p);
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  command = "rm -rf '" + dir + "'";
  if (system(command.c_str()) != 0) state.SkipWithError("cleanup failed");
}

// Keeps the lines-per-second figures to print the ratio.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      g_rates[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_ZorvFileLogging)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(0)->Arg(1);
BENCHMARK(BM_PythonFileLogging)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Arg(0)
    ->Arg(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* where : {"/0", "/1"}) {
    double zorv = 0, python = 0;
    for (const auto& [name, rate] : g_rates) {
      if (name.find(where) == std::string::npos) continue;
      (name.find("Zorv") != std::string::npos ? zorv : python) = rate;
    }
    if (zorv > 0 && python > 0)
      printf("%s: zorv %.0f lines/s, python logging %.0f lines/s, ratio %.1f\n",
             where[1] == '0' ? "/tmp" : "/dev/shm", zorv, python, zorv / python);
  }
  benchmark::Shutdown();
  return 0;
}
