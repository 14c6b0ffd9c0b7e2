// The resize batch's blend: a 12-megapixel RGBA picture mapped onto half its
// size, against one memcpy of the source's colour and alpha. One pass over
// the source, each source row touching one destination row, should cost a
// small multiple of that copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "app/blend_row.h"
#include "app/png_compositing.h"
#include "ratio_reporter.h"
#include "simd_bench.h"

namespace {

using namespace sw;

constexpr int kWidth = 4000, kHeight = 3000;

// Alpha varies so nearly every pixel takes the full blend; `opaque` makes a
// photo's usual all-255 alpha instead.
void FillSource(TPngImage& img, bool opaque) {
    img.CreateBlank(kWidth, kHeight, true);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = img.Scanline(y);
        uint8_t* alpha = img.AlphaScanline(y);
        for (int x = 0; x < kWidth; ++x) {
            row[3 * x] = uint8_t(x * 7 + y);
            row[3 * x + 1] = uint8_t(y * 3);
            row[3 * x + 2] = uint8_t(x ^ y);
            alpha[x] = opaque ? 255 : uint8_t(x * 5 + y * 3);
        }
    }
}

void BM_MemcpySource(benchmark::State& state) {
    size_t size = size_t(kWidth) * kHeight * 4;  // colour and alpha
    sw::bench::MemcpyBaseline(state, size);
}
BENCHMARK(BM_MemcpySource)->Unit(benchmark::kMillisecond)->UseRealTime();

void ResizeBlend(benchmark::State& state, bool opaque) {
    TPngImage source, dest;
    FillSource(source, opaque);
    dest.Assign(source);
    dest.Resize(kWidth / 2, kHeight / 2);
    for (auto _ : state) {
        state.PauseTiming();
        ClearPngAlpha(dest);
        state.ResumeTiming();
        BlendPng(dest, source, 0, 0, kWidth / 2, kHeight / 2);
        benchmark::DoNotOptimize(dest.Scanline(0));
    }
}

void BM_ResizeBlend(benchmark::State& state) { ResizeBlend(state, false); }
BENCHMARK(BM_ResizeBlend)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeBlendOpaque(benchmark::State& state) { ResizeBlend(state, true); }
BENCHMARK(BM_ResizeBlendOpaque)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a processor without AVX2 and FMA gets.
void BM_ResizeBlendPlain(benchmark::State& state) {
    TScopedSimdLevel plain(TSimdLevel::Plain);
    ResizeBlend(state, false);
}
BENCHMARK(BM_ResizeBlendPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> ratios = {{"BM_ResizeBlend", "BM_MemcpySource"},
                                                               {"BM_ResizeBlendOpaque", "BM_MemcpySource"},
                                                               {"BM_ResizeBlendPlain", "BM_MemcpySource"}};
    for (auto& ratio : sw::bench::AtEverySimdLevel("BM_ResizeBlend", BM_ResizeBlend)) ratios.push_back(ratio);
    return sw::bench::RunWithRatios(argc, argv, std::move(ratios));
}
