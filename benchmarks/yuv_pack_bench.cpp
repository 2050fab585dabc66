// The copy mode's per-frame work on the processor: one 1920 x 1080 frame packed into 4:2:2 words,
// converted with integer arithmetic or, with the overlay shader, only averaged and packed.
#include <benchmark/benchmark.h>

#include <vector>

#include "DirectDrawHelpers.h"

namespace {

const int kWidth = 1920, kHeight = 1080;

void PackFrame(benchmark::State& state, bool bShaderMode) {
  const int srcPitch = kWidth * 4, dstPitch = kWidth * 2;
  std::vector<BYTE> src(static_cast<size_t>(srcPitch) * kHeight), dst(static_cast<size_t>(dstPitch) * kHeight);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<BYTE>(i * 7 + (i >> 11));
  for (auto _ : state) {
    PackYuv422(src.data(), srcPitch, dst.data(), dstPitch, kWidth, kHeight, bShaderMode, false);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_PackFrameConverting(benchmark::State& state) { PackFrame(state, false); }
void BM_PackFrameShaderMode(benchmark::State& state) { PackFrame(state, true); }

BENCHMARK(BM_PackFrameConverting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackFrameShaderMode)->Unit(benchmark::kMillisecond);

}  // namespace
