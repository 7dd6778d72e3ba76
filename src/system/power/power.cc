#include "system/power/power.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/logging_config.h"
#include "system/hooks.h"
#include "system/internal/text.h"
#include "system/process/execute.h"

namespace zorv::system {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

void power_off(std::string_view operation, const Value& wait, const char* flag) {
  (void)run_hooked(operation, {HookValue(wait)}, [&](HookArgs& args) {
    int64_t seconds = forceInt(args[0].value);
    std::string shutdown = shell_quote(which("shutdown")) + " " + flag + " now";
    std::string line = shutdown;
    if (seconds > 0)
      line = shell_quote(which("sleep")) + " " + std::to_string(seconds) + "; " + line;
    ExecuteOptions options;
    options.nowait = true;
    (void)execute(line, options);
    return HookValue();
  });
}

}  // namespace

void reboot(const Value& wait) { power_off("reboot", wait, "-r"); }
void halt(const Value& wait) { power_off("halt", wait, "-h"); }

void daemonize() {
  pid_t pid = ::fork();
  if (pid < 0) throw RuntimeError(fmt::format("First fork failed: {}", std::strerror(errno)));
  if (pid > 0) ::_exit(0);
  if (::chdir("/") != 0) {
    // "/" always exists; nothing sensible to do otherwise.
  }
  ::setsid();
  pid = ::fork();
  if (pid < 0) throw RuntimeError(fmt::format("Second fork failed: {}", std::strerror(errno)));
  if (pid > 0) ::_exit(0);
  try {
    logging::LoggingConfig config;
    config.stderr_level = 0;  // nobody reads our stderr any more
    logging::logging_config(config);
  } catch (const std::exception&) {
  }
  ::close(0);
  ::close(1);
  ::close(2);
  int fd = ::open("/dev/null", O_RDWR);  // becomes descriptor 0
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
  }
}

void setLocalSystemTime(const std::string& timestring) {
  if (timestring.empty())
    throw ValueError(
        "Invalid timestring given. It should be in format like: '2014-07-15 13:20:24.085661'");
  try {
    int y, mo, d, h, mi, s, consumed = 0;
    char fraction[8] = {};
    if (std::sscanf(timestring.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%7[0-9]%n", &y, &mo, &d, &h, &mi,
                    &s, fraction, &consumed) != 7 ||
        static_cast<size_t>(consumed) != timestring.size() || std::strlen(fraction) > 6 || mo < 1 ||
        mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 61) {
      throw ValueError(
          fmt::format("time data '{}' does not match format '%Y-%m-%d %H:%M:%S.%f'", timestring));
    }
    std::string micro = fraction;
    micro.append(6 - micro.size(), '0');
    std::string text = fmt::format("{}-{}-{} {}:{}:{}.{}", y, mo, d, h, mi, s, micro);
    logger().info("Setting Systemtime Time to {}",
                  fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{}", y, mo, d, h, mi, s, micro));
    SpawnOptions options;
    options.argv = {"date", "--set=" + text};
    (void)run(options);
  } catch (const std::exception& e) {
    logger().error("Failed to set System Time: {}", e.what());
  }
}

}  // namespace zorv::system
