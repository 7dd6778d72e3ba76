// 100,000 access-checked calls of host_getObjects(id=...) through a stack the
// request factory builds from configuration files (dispatcher, extended
// layer, access control with a 20-rule ACL, in-memory store), against the
// same calls on a manager built from the same files without the access layer. The two sides
// alternate round by round; min/median/max per side and the ratio of the
// medians are printed. Run by hand: build/bench/access_control_bench.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "backend/backend_manager.h"
#include "backend/extended_config_data_backend.h"
#include "backend/memory_backend.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"

using namespace zorv;
using namespace zorv::backend;

namespace {

class AdminModule : public AuthModule {
 public:
  std::shared_ptr<AuthModule> get_instance() override { return std::make_shared<AdminModule>(); }
  void authenticate(const std::string&, const std::string& password) override {
    if (password != "pw") throw ValueError("bad login");
  }
  std::set<std::string> get_groupnames(const std::string&) override { return {"zorvadmin"}; }
  std::string get_admin_groupname() const override { return "zorvadmin"; }
  std::set<std::string> get_read_only_groupnames() const override { return {}; }
};

constexpr int kCalls = 100000;
constexpr int kRounds = 5;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wall-clock and CPU seconds of this thread for the same span; on a busy
// machine the CPU time shows the cost without the waits for a processor.
std::pair<double, double> run(Backend& stack, int calls) {
  Map args{{"id", "c7.dom.tld"}};
  double cpu_start = thread_cpu_seconds();
  auto start = std::chrono::steady_clock::now();
  size_t found = 0;
  for (int i = 0; i < calls; ++i) found += stack.call("host_getObjects", args).as_list().size();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = thread_cpu_seconds() - cpu_start;
  if (found != static_cast<size_t>(calls)) std::fprintf(stderr, "unexpected result\n");
  return {seconds, cpu};
}

}  // namespace

int main() {
  char name[] = "/tmp/zorv-acl-bench-XXXXXX";
  if (!mkdtemp(name)) return 1;
  std::string dir = name;
  std::filesystem::create_directory(dir + "/backends");
  std::ofstream(dir + "/dispatch.conf") << ".* : memory\n";
  std::ofstream(dir + "/backends/memory.conf")
      << "module = \"Memory\"\nconfig = {\"depotId\": \"d1.dom.tld\"}\n";
  {
    std::ofstream acl(dir + "/acl.conf");
    for (int i = 0; i < 19; ++i) acl << "^product" << i << "_.*: sys_group(other" << i << ")\n";
    acl << ".*: sys_group(zorvadmin)\n";
  }
  registerBackendKind("Memory", [](const Map& options, Backend* context) -> BackendPtr {
    return std::make_shared<MemoryBackend>(options, context);
  });
  auto checked = backendManagerFactory(
      "admin", "pw", dir + "/dispatch.conf", dir + "/backends", "", dir + "/acl.conf", "", {},
      AccessControlSetup{std::make_shared<AdminModule>()}, Map{{"extend", true}});
  // The same stack from the same files, without the access layer.
  auto plain = std::make_shared<BackendManager>(Map{{"dispatchConfigFile", dir + "/dispatch.conf"},
                                                    {"backendConfigDir", dir + "/backends"},
                                                    {"extensionConfigDir", ""},
                                                    {"extend", true}});
  for (Backend* stack : {static_cast<Backend*>(checked.get()), static_cast<Backend*>(plain.get())})
    for (int i = 0; i < 10; ++i)
      stack->call("host_createZorvClient", {{"id", "c" + std::to_string(i) + ".dom.tld"}});
  std::vector<double> with_acl, without, with_acl_cpu, without_cpu;
  for (int round = 0; round < kRounds; ++round) {
    auto [wall_a, cpu_a] = run(*checked, kCalls);
    auto [wall_b, cpu_b] = run(*plain, kCalls);
    with_acl.push_back(wall_a);
    with_acl_cpu.push_back(cpu_a);
    without.push_back(wall_b);
    without_cpu.push_back(cpu_b);
  }
  auto report = [](const char* label, std::vector<double> t) {
    std::sort(t.begin(), t.end());
    std::printf("%-22s min %.3f s  median %.3f s  max %.3f s\n", label, t.front(), t[t.size() / 2],
                t.back());
    return t[t.size() / 2];
  };
  double a = report("access-checked", with_acl);
  double b = report("no access layer", without);
  std::printf("ratio of medians: %.3f\n", a / b);
  double a_cpu = report("access-checked (cpu)", with_acl_cpu);
  double b_cpu = report("no access layer (cpu)", without_cpu);
  std::printf("ratio of cpu medians: %.3f\n", a_cpu / b_cpu);
  std::filesystem::remove_all(dir);
}
