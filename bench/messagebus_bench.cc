// JSON-RPC round trips over the message bus against the stand-in service on
// loopback: sequential calls from one thread, and calls from several threads
// at once (matched by rpc_id).
//   messagebus_bench [calls] [threads]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "foundation/logging/logger.h"
#include "service/bus/messagebus.h"
#include "service/test_peers.h"

using namespace zorv;
using namespace zorv::service;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  logging::get_logger("zorvcommon.general").set_level(logging::WARNING);
  peers::Standin peer("server");
  ServiceClientOptions o;
  o.address = {peer.address()};
  o.ca_cert_file = peers::pki() + "/ca.pem";
  auto client = ServiceClient::create(o);
  auto bus = bus::messagebus_of(*client);
  bus->connect();
  Value params = Value::list({1, "text", Value::map({{"k", "v"}})});

  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) bus->jsonrpc("echo_params", params);
  double sequential = seconds_since(start);

  std::atomic<int> next{0};
  start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      while (next.fetch_add(1) < calls) bus->jsonrpc("echo_params", params);
    });
  for (auto& t : pool) t.join();
  double parallel = seconds_since(start);

  std::printf("bus JSON-RPC round trips, one thread:   %8.0f per second (%d calls)\n",
              calls / sequential, calls);
  std::printf("bus JSON-RPC round trips, %2d threads:   %8.0f per second (%d calls)\n", threads,
              calls / parallel, calls);
  client->stop();
  return 0;
}
