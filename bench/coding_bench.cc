// Decoding and encoding of a large JSON-RPC result: LZ4 + MessagePack (the
// service protocol's fast path) and JSON. The data comes from
// $ZORV_BENCH_DATA/rpc.msgpack.lz4 and rpc.json when set (coding_compare.py
// writes them and times the Python counterparts on the same bytes), else it
// is generated here.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/coding/compression.h"
#include "foundation/coding/json.h"
#include "foundation/coding/msgpack.h"

namespace {

using namespace zorv;

Value generate() {
  std::vector<Value> result;
  for (int i = 0; i < 50000; ++i) {
    result.push_back(Value::map({
        {"type", "ProductOnClient"},
        {"productId", fmt::format("product-{}", i % 977)},
        {"productType", "LocalbootProduct"},
        {"clientId", fmt::format("client{}.example.org", i)},
        {"installationStatus", i % 3 ? "installed" : "not_installed"},
        {"actionRequest", "none"},
        {"actionProgress", ""},
        {"actionResult", "successful"},
        {"lastAction", "setup"},
        {"productVersion", fmt::format("1.2.{}", i % 50)},
        {"packageVersion", fmt::format("{}", i % 9)},
        {"modificationTime", "2024-05-17 09:03:07"},
        {"actionSequence", -1},
        {"targetConfiguration", "installed"},
        {"ident", fmt::format("product-{};LocalbootProduct;client{}.example.org", i % 977, i)},
        {"values", Value::list({i, i * 7, -i, 1.5 * i})},
        {"flag", i % 2 == 0},
        {"note", nullptr},
    }));
  }
  return Value::map(
      {{"jsonrpc", "2.0"}, {"id", 1}, {"result", Value(std::move(result))}, {"error", nullptr}});
}

struct Data {
  std::string lz4_msgpack, json;
  Value value;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const Data& data() {
  static const Data d = [] {
    Data out;
    if (const char* dir = std::getenv("ZORV_BENCH_DATA")) {
      out.lz4_msgpack = read_file(std::string(dir) + "/rpc.msgpack.lz4");
      out.json = read_file(std::string(dir) + "/rpc.json");
      out.value = coding::msgpack_decode(coding::decompress_data(out.lz4_msgpack, "lz4"));
    } else {
      out.value = generate();
      out.lz4_msgpack = coding::compress_data(coding::msgpack_encode(out.value), "lz4");
      out.json = coding::json_encode(out.value);
    }
    return out;
  }();
  return d;
}

void BM_DecodeLz4Msgpack(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    Value v = coding::msgpack_decode(coding::decompress_data(d.lz4_msgpack, "lz4"));
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.lz4_msgpack.size()));
}
BENCHMARK(BM_DecodeLz4Msgpack)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_EncodeMsgpackLz4(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    std::string out = coding::compress_data(coding::msgpack_encode(d.value), "lz4");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EncodeMsgpackLz4)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_JsonDecode(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    Value v = coding::json_decode(d.json);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.json.size()));
}
BENCHMARK(BM_JsonDecode)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_JsonEncode(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    std::string out = coding::json_encode(d.value);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_JsonEncode)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
