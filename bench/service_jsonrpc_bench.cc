// One JSON-RPC call whose result is 50 MB of MessagePack in an LZ4 frame
// (285,000 ProductOnClient records) from the stand-in service, each round in
// a fresh process with its connection opened before the clock:
//   - our client decoding into validated objects,
//   - the plain Python client (http.client + lz4.frame + msgpack) into dicts,
//   - the same Python client building a __slots__ object per record with a
//     regular-expression check of its ids,
//   - curl downloading the body to /dev/null (a lower bound).
// The sides alternate round by round; each reports its time and the peak RSS
// of its whole process. Prints min / median / max.
//   service_jsonrpc_bench [megabytes] [rounds]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/common/memory_settings.h"
#include "foundation/logging/logger.h"
#include "service/client/service_client.h"
#include "service/test_peers.h"

using namespace zorv;
using namespace zorv::service;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The child: one call into objects; prints "seconds peak_rss_kib records".
int call_once(const std::string& address, const std::string& ca_file) {
  // As zorvmain runs; ZORV_BENCH_DEFAULT_MALLOC=1 measures glibc's defaults.
  const char* plain_malloc = std::getenv("ZORV_BENCH_DEFAULT_MALLOC");
  if (!plain_malloc || std::string(plain_malloc) != "1") keep_freed_memory();
  logging::get_logger("zorvcommon.general").set_level(logging::WARNING);
  ServiceClientOptions o;
  o.address = {address};
  o.ca_cert_file = ca_file;
  o.jsonrpc_create_objects = true;
  auto client = ServiceClient::create(o);
  client->connect();
  const auto start = std::chrono::steady_clock::now();
  Value result = client->jsonrpc("bench_big");
  const double seconds = seconds_since(start);
  if (result.size() == 0 || !result.as_list().front().is_object()) {
    std::fprintf(stderr, "result is not made of objects\n");
    return 1;
  }
  std::printf("%.6f %ld %zu\n", seconds, peak_rss_kib(), result.size());
  std::fflush(stdout);
  client->stop();
  std::_Exit(0);  // the result's memory goes with the process, as with Python
}

struct Sample {
  double seconds = 0;
  double rss_mib = 0;
};

// Runs `argv`, reading "seconds peak_rss_kib ..." from its output.
Sample run_child(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Sample s;
  long rss = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(out.c_str(), "%lf %ld", &s.seconds, &rss) != 2) {
    std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), out.c_str());
    std::exit(1);
  }
  s.rss_mib = static_cast<double>(rss) / 1024.0;
  return s;
}

// curl's own transfer time (its process start and TLS set-up excluded).
Sample run_curl(const std::string& url, const std::string& ca_file) {
  std::vector<std::string> argv = {"curl",      "-s", "--cacert",          ca_file, "-o",
                                   "/dev/null", "-w", "%{time_total} 0\n", url};
  return run_child(argv);
}

void report(const char* name, std::vector<Sample> samples) {
  auto stat = [&](auto field, const char* unit, double scale) {
    std::vector<double> v;
    for (const Sample& s : samples) v.push_back(s.*field * scale);
    std::sort(v.begin(), v.end());
    std::printf("  %9.3f / %9.3f / %9.3f %s", v.front(), v[v.size() / 2], v.back(), unit);
  };
  std::printf("%-44s", name);
  stat(&Sample::seconds, "s", 1.0);
  stat(&Sample::rss_mib, "MiB", 1.0);
  std::printf("\n");
}

double median(std::vector<Sample> samples, double Sample::*field) {
  std::vector<double> v;
  for (const Sample& s : samples) v.push_back(s.*field);
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--once") return call_once(argv[2], argv[3]);
  int mb = argc > 1 ? std::atoi(argv[1]) : 50;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  logging::get_logger("zorvcommon.general").set_level(logging::WARNING);
  peers::Standin peer("server");
  peer.scenario(Value::map({{"server", "zorvconfd 4.3.20.1"}, {"big_result_mb", mb}}));
  peers::plain_request(peer.url("/_control/big"));  // the stand-in builds the body once
  const std::string ca = peers::pki() + "/ca.pem";
  const std::string self = "/proc/self/exe";
  char exe[4096];
  ssize_t len = readlink(self.c_str(), exe, sizeof exe - 1);
  if (len <= 0) return 1;
  exe[len] = 0;
  const std::string client_py = peers::source_dir() + "/bench/service_call_client.py";

  std::vector<Sample> ours, dicts, slots, curl;
  for (int i = 0; i < rounds; ++i) {
    ours.push_back(run_child({exe, "--once", peer.address(), ca}));
    dicts.push_back(run_child({"/usr/bin/python3", client_py, peer.url("/rpc"), ca, "dicts"}));
    slots.push_back(run_child({"/usr/bin/python3", client_py, peer.url("/rpc"), ca, "slots"}));
    curl.push_back(run_curl(peer.url("/_control/big"), ca));
  }
  std::printf(
      "%d MB of MessagePack, %d alternated rounds, each in a fresh process; "
      "time and peak RSS min / median / max\n",
      mb, rounds);
  report("ours: call into validated objects", ours);
  report("python: http.client+lz4+msgpack to dicts", dicts);
  report("python: same + __slots__ objects + regex", slots);
  report("curl: body to /dev/null (lower bound)", curl);
  std::printf("speed vs python dicts (median): %.2fx; peak RSS vs python dicts (median): %.0f%%\n",
              median(dicts, &Sample::seconds) / median(ours, &Sample::seconds),
              100.0 * median(ours, &Sample::rss_mib) / median(dicts, &Sample::rss_mib));
  std::printf("speed vs python __slots__ (median): %.2fx\n",
              median(slots, &Sample::seconds) / median(ours, &Sample::seconds));
  return 0;
}
