// One JSON-RPC call whose result is 50 MB of MessagePack in an LZ4 frame,
// fetched from the stand-in service and decoded into model objects, against
// curl downloading the same body to /dev/null in the same run.
//   service_jsonrpc_bench [megabytes] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "foundation/logging/logger.h"
#include "service/service_client.h"
#include "service/test_peers.h"

using namespace zorv;
using namespace zorv::service;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int mb = argc > 1 ? std::atoi(argv[1]) : 50;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  logging::get_logger("zorvcommon.general").set_level(logging::WARNING);
  peers::Standin peer("server");
  peer.scenario(Value::map({{"server", "zorvconfd 4.3.20.1"}, {"big_result_mb", mb}}));
  peers::plain_request(peer.url("/_control/big"));  // the stand-in builds the body once

  ServiceClientOptions o;
  o.address = {peer.address()};
  o.ca_cert_file = peers::pki() + "/ca.pem";
  o.jsonrpc_create_objects = true;
  auto client = ServiceClient::create(o);
  client->connect();

  double best_client = 1e9, best_curl = 1e9, best_plain = 1e9;
  size_t objects = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    Value result = client->jsonrpc("bench_big");
    best_client = std::min(best_client, seconds_since(start));
    objects = result.size();
    if (!result.as_list().front().is_object()) {
      std::fprintf(stderr, "result is not made of objects\n");
      return 1;
    }
    JsonRpcOptions plain;
    plain.create_objects = false;
    start = std::chrono::steady_clock::now();
    client->jsonrpc("bench_big", Value(), plain);
    best_plain = std::min(best_plain, seconds_since(start));
    start = std::chrono::steady_clock::now();
    int rc = peers::run_command({"curl", "-s", "--cacert", peers::pki() + "/ca.pem", "-o",
                                 "/dev/null", peer.url("/_control/big")});
    best_curl = std::min(best_curl, seconds_since(start));
    if (rc != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
  }
  std::printf("result: %zu objects from %d MB of MessagePack\n", objects, mb);
  std::printf("client call and decode into objects: %.3f s\n", best_client);
  std::printf("client call and decode into maps:    %.3f s\n", best_plain);
  std::printf("curl download of the same body:      %.3f s\n", best_curl);
  std::printf("ratio (objects): %.2f\n", best_client / best_curl);
  std::printf("ratio (maps):    %.2f\n", best_plain / best_curl);
  client->stop();
  return 0;
}
