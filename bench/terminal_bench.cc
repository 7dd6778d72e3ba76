// Terminal output throughput: `cat` of a large file through a remote terminal
// session, counting the bytes of the data records the session sends. Prints
// MB/s; run by hand: build/bench/terminal_bench [megabytes].
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "service/terminal/terminal.h"

using zorv::Map;
using zorv::Value;
using zorv::service::bus::Message;
namespace term = zorv::service::terminal;

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 64;
  char dir_template[] = "/tmp/zorv-terminal-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string file = dir + "/data";
  {
    std::ofstream out(file, std::ios::binary);
    std::string line(1023, 'x');
    line += '\n';
    for (long i = 0; i < megabytes * 1024; ++i) out << line;
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<size_t> bytes{0};
  bool open = false, closed = false;
  auto send = [&](const Message& m) {
    std::lock_guard lock(mutex);
    if (m.is_a("TerminalDataReadMessage")) bytes += m.get("data").as_bytes().size();
    if (m.is_a("TerminalOpenEventMessage")) open = true;
    if (m.is_a("TerminalCloseEventMessage")) closed = true;
    cv.notify_all();
  };
  auto record = [](const char* cls, Map fields) {
    fields.set("sender", "user:bench");
    fields.set("channel", "host:bench");
    return Message::make(cls, fields);
  };
  term::process_messagebus_message(
      record("TerminalOpenRequestMessage", Map{{"terminal_id", "bench"}, {"shell", "/bin/sh"}}),
      send);
  {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
  }
  const auto start = std::chrono::steady_clock::now();
  term::process_messagebus_message(
      record("TerminalDataWriteMessage",
             Map{{"terminal_id", "bench"},
                 {"data", Value::bytes("stty -echo; cat " + file + "; exit\n")}}),
      send);
  {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(600), [&] { return closed; });
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  term::stop_running_terminals();
  std::printf("terminal output: %.1f MB in %.2f s = %.1f MB/s\n", bytes / 1e6, seconds,
              bytes / 1e6 / seconds);
  unlink(file.c_str());
  rmdir(dir.c_str());
  return 0;
}
