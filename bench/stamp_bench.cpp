// Stamping a 12-megapixel photo, against one memcpy of the photo: the
// restore, the snapshot and the copy the first write makes are inherent;
// the drawing itself should cost only the signature's rectangle.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "app/stamping.h"
#include "ratio_reporter.h"

namespace {

using namespace sw;

constexpr int kWidth = 4000, kHeight = 3000;

void FillPhoto(TDibGraphic& img, int w, int h) {
    img.NewImage(w, h, ifTrueColor, nullptr, 72, 72);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = img.GetScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = uint8_t(x * 7 + y);
            row[3 * x + 1] = uint8_t(y * 3);
            row[3 * x + 2] = uint8_t(x ^ y);
        }
    }
}

void BM_Memcpy(benchmark::State& state) {
    size_t size = size_t(kWidth) * 3 * kHeight;
    sw::bench::MemcpyBaseline(state, size);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Stamp(benchmark::State& state) {
    TDibGraphic pristine, main, signature, undo;
    FillPhoto(pristine, kWidth, kHeight);
    main.Assign(&pristine);
    FillPhoto(signature, 500, 250);
    signature.TransparentPixel = tpTopLeft;
    signature.SetTransparent(true);
    TStampSettings settings{"8", "5", spBottomRight};
    for (auto _ : state) {
        DrawSignature(main, pristine, signature, undo, settings);
        benchmark::DoNotOptimize(main.ConstBits());
    }
}
BENCHMARK(BM_Stamp)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one independent copy costs: Assign, then the first write detaches.
void BM_AssignAndWrite(benchmark::State& state) {
    TDibGraphic source, copy;
    FillPhoto(source, kWidth, kHeight);
    for (auto _ : state) {
        copy.Assign(&source);
        copy.SetRGB(0, 0, MakeRgb(1, 2, 3));
        benchmark::DoNotOptimize(copy.ConstBits());
    }
}
BENCHMARK(BM_AssignAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return sw::bench::RunWithRatios(argc, argv, {{"BM_Stamp", "BM_Memcpy"}, {"BM_AssignAndWrite", "BM_Memcpy"}});
}
