// Hot paths of the coercion functions: every model attribute passes one.
#include <benchmark/benchmark.h>

#include "foundation/force/force.h"

namespace {

void BM_ForceHostId(benchmark::State& state) {
  const zorv::Value v("Client-042.Sub.Domain.Local");
  for (auto _ : state) benchmark::DoNotOptimize(zorv::forceHostId(v));
}
BENCHMARK(BM_ForceHostId);

void BM_ForceProductId(benchmark::State& state) {
  const zorv::Value v(" Firefox-ESR ");
  for (auto _ : state) benchmark::DoNotOptimize(zorv::forceProductId(v));
}
BENCHMARK(BM_ForceProductId);

void BM_ForceZorvTimestamp(benchmark::State& state) {
  const zorv::Value v("2024-01-31 23:59:59.123456");
  for (auto _ : state) benchmark::DoNotOptimize(zorv::forceZorvTimestamp(v));
}
BENCHMARK(BM_ForceZorvTimestamp);

void BM_ForceStringLowerUnicode(benchmark::State& state) {
  const zorv::Value v(
      "Gr\xc3\xbc\xc3\x9f"
      "e AUS M\xc3\x9c"
      "NCHEN");
  for (auto _ : state) benchmark::DoNotOptimize(zorv::forceStringLower(v));
}
BENCHMARK(BM_ForceStringLowerUnicode);

}  // namespace
