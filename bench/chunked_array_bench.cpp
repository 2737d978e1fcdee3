// Index orders take inserts anywhere: random inserts into chunked arrays
// of 100 000 and 1 000 000 values, by chunk size (the default against the
// larger chunks it replaced).
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/common/chunked_array.h"

namespace {

template <size_t kChunk>
void BM_RandomInserts(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  std::vector<int64_t> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = int64_t(i);
  std::mt19937 rng(5);
  for (auto _ : state) {
    state.PauseTiming();
    kestro::TChunkedArray<int64_t, kChunk> a(values);
    state.ResumeTiming();
    for (int k = 0; k < 10000; ++k) a.insert(rng() % a.size(), k);
    benchmark::DoNotOptimize(a[0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_RandomInserts<1024>)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomInserts<512>)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomInserts<2048>)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomInserts<4096>)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
