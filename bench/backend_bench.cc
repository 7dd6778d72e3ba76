// Inserting 100,000 ProductOnClient records through the extended operations
// over the in-memory store and reading them back (all of them, and the
// records of 100 clients by filter), in C++ without the scripting boundary.
// The comparison with a Python dict-based store is bench/backend_compare.py.
// Run by hand: build/bench/backend_bench.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "backend/config_data_backend.h"
#include "backend/extended_config_data_backend.h"
#include "backend/memory_backend.h"

namespace {

using namespace zorv;
using namespace zorv::backend;

constexpr int kClients = 1000;
constexpr int kProducts = 100;

Value records() {
  std::vector<Value> out;
  out.reserve(kClients * kProducts);
  for (int c = 0; c < kClients; ++c)
    for (int p = 0; p < kProducts; ++p)
      out.push_back(Value::map({{"type", "ProductOnClient"},
                                {"productId", "product-" + std::to_string(p)},
                                {"productType", "LocalbootProduct"},
                                {"clientId", "client" + std::to_string(c) + ".example.org"},
                                {"installationStatus", "installed"},
                                {"actionRequest", "none"},
                                {"actionProgress", ""},
                                {"actionResult", "successful"},
                                {"lastAction", "setup"},
                                {"productVersion", "1." + std::to_string(p % 7)},
                                {"packageVersion", std::to_string(c % 5)},
                                {"modificationTime", "2024-05-17 09:03:07"},
                                {"actionSequence", -1},
                                {"targetConfiguration", "installed"}}));
  return Value(std::move(out));
}

void BM_InsertAndReadBack(benchmark::State& state) {
  const Value data = records();
  for (auto _ : state) {
    auto store = std::make_shared<MemoryBackend>(Map{{"depotId", "depot.example.org"}});
    auto stack = std::make_shared<ExtendedConfigDataBackend>(store);
    store->_setContext(stack.get());
    stack->call("productOnClient_createObjects", Map{{"productOnClients", data}});
    Value all = stack->call("productOnClient_getObjects", Map{{"productType", "LocalbootProduct"}});
    size_t found = all.size();
    for (int c = 0; c < kClients; c += kClients / 100)
      found += stack
                   ->call("productOnClient_getObjects",
                          Map{{"clientId", "client" + std::to_string(c) + ".example.org"}})
                   .size();
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_InsertAndReadBack)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
