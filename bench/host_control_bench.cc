// Host control to 200 stand-in client agents (one stand-in process on
// 127.0.0.1 serving every host, each call answered after 0.2 s as a busy
// agent would): hostControl_uptime to all hosts with the default limit of 50
// jobs at once, against the same calls made one by one (maxconnections 1).
// The sides alternate which goes first round by round; min/median/max per
// side and the ratio of the medians are printed. Run by hand as root:
// build/bench/host_control_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "backend/extended_config_data_backend.h"
#include "backend/host_control.h"
#include "backend/memory_backend.h"
#include "foundation/logging/logger.h"
#include "service/test_peers.h"

using namespace zorv;
using namespace zorv::backend;
namespace peers = zorv::service::peers;

namespace {

constexpr int kHosts = 200;

double run(HostControlBackend& layer) {
  auto start = std::chrono::steady_clock::now();
  Value result = layer.call("hostControl_uptime", {});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  size_t ok = 0;
  for (const auto& [host, entry] : result.as_map()) ok += entry.as_map().get("error")->is_null();
  if (ok != kHosts) std::fprintf(stderr, "only %zu of %d hosts answered\n", ok, kHosts);
  return seconds;
}

void report(const char* name, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%12s: min %.3f s  median %.3f s  max %.3f s\n", name, times.front(),
              times[times.size() / 2], times.back());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  logging::get_logger("zorv.general").set_level(logging::WARNING);
  peers::Child agent({"/usr/bin/python3", peers::source_dir() + "/tests/backend/agent_standin.py",
                      "--cert", peers::pki() + "/server.pem", "--key", peers::pki() + "/server.key",
                      "--delay", "0.2"});
  int port = std::stoi(agent.wait_line("PORT "));

  auto store = std::make_shared<MemoryBackend>(Map{{"depotId", "depot.dom.tld"}});
  auto stack = std::make_shared<ExtendedConfigDataBackend>(store);
  store->_setContext(stack.get());
  for (int i = 0; i < kHosts; ++i)
    stack->call("host_createZorvClient",
                {{"id", "h" + std::to_string(i) + ".dom.tld"},
                 {"ipAddress", "127.0.0.1"},
                 {"zorvHostKey", std::string(28, '0') + std::to_string(1000 + i)}});
  auto hook = [](service::ServiceClientOptions& o) { o.ca_cert_file = peers::pki() + "/ca.pem"; };
  HostControlBackend parallel(stack, Map{{"zorvclientdport", port}});
  HostControlBackend serial(stack, Map{{"zorvclientdport", port}, {"maxconnections", 1}});
  parallel.set_client_options_hook(hook);
  serial.set_client_options_hook(hook);

  std::vector<double> p, s;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      p.push_back(run(parallel));
      s.push_back(run(serial));
    } else {
      s.push_back(run(serial));
      p.push_back(run(parallel));
    }
  }
  report("parallel", p);
  report("one by one", s);
  std::sort(p.begin(), p.end());
  std::sort(s.begin(), s.end());
  std::printf("ratio (one by one / parallel, medians): %.1f\n", s[s.size() / 2] / p[p.size() / 2]);
}
