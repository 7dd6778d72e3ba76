// Decoding a service result of 100,000 ProductOnClient wire maps (one
// LZ4-compressed MessagePack body) into validated model objects: our side
// alone. Counters: "ours_s" (best round) and "bytes_per_object" (heap held
// per decoded object). The comparison with Python (alternated rounds on the
// same body) is bench/decode_compare.py. Run by hand:
// build/bench/model_decode_bench.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <string>

#include "foundation/coding/compression.h"
#include "foundation/coding/msgpack.h"
#include "foundation/model/wire.h"

namespace {

using zorv::Map;
using zorv::Value;

constexpr int kObjects = 100000;

Value wire_map(int i) {
  static const char* statuses[] = {"installed", "not_installed", "unknown"};
  static const char* requests[] = {"none", "setup", "uninstall", "update"};
  return Value::map({{"targetConfiguration", i % 7 == 0 ? Value("installed") : Value()},
                     {"installationStatus", statuses[i % 3]},
                     {"actionRequest", requests[i % 4]},
                     {"lastAction", "setup"},
                     {"actionProgress", i % 5 == 0 ? Value("") : Value("running step 3 of 7")},
                     {"actionResult", "successful"},
                     {"productVersion", "10.0.19045"},
                     {"packageVersion", std::to_string(i % 20 + 1)},
                     {"modificationTime", "2024-05-17 12:34:56"},
                     {"actionSequence", -1},
                     {"productId", "product-" + std::to_string(i % 500)},
                     {"productType", i % 2 ? "LocalbootProduct" : "NetbootProduct"},
                     {"clientId", "client" + std::to_string(i / 500) + ".domain.example"},
                     {"type", "ProductOnClient"},
                     {"ident", "product-" + std::to_string(i % 500) + ";" +
                                   (i % 2 ? "LocalbootProduct" : "NetbootProduct") + ";client" +
                                   std::to_string(i / 500) + ".domain.example"}});
}

const std::string& body() {
  static const std::string compressed = [] {
    std::vector<Value> maps;
    maps.reserve(kObjects);
    for (int i = 0; i < kObjects; ++i) maps.push_back(wire_map(i));
    return zorv::coding::compress_data(zorv::coding::msgpack_encode(Value(std::move(maps))), "lz4");
  }();
  return compressed;
}

Value decode_and_validate(const std::string& data) {
  return zorv::model::deserialize_msgpack(zorv::coding::decompress_data(data, "lz4"));
}

void BM_ProductOnClientDecodeValidate(benchmark::State& state) {
  const std::string& data = body();
  double best = 1e9;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Value objects = decode_and_validate(data);
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(objects);
  }
  size_t before = mallinfo2().uordblks;
  Value held = decode_and_validate(data);
  size_t after = mallinfo2().uordblks;
  state.SetItemsProcessed(state.iterations() * kObjects);
  state.counters["body_bytes"] = static_cast<double>(data.size());
  state.counters["bytes_per_object"] = static_cast<double>(after - before) / kObjects;
  state.counters["ours_s"] = best;
}
BENCHMARK(BM_ProductOnClientDecodeValidate)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
