// Transforms on a 12-megapixel true-colour photo, each against one memcpy of
// the photo in the same run: the watermark at opacity 33 with a full-size
// watermark, a quarter turn, the 800 x 600 display resize, and quantizing
// plus dithering to 256 colours. The colour reduction is also timed against
// the same dithering with a plain linear nearest-colour search per pixel,
// and against ImageMagick's convert on the same file when it is installed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "image/format_table.h"
#include "image/format_transform.h"
#include "image/palette_search.h"
#include "image/resize_transform.h"
#include "image/rotate_transform.h"
#include "image/watermark_transform.h"
#include "ratio_reporter.h"
#include "simd_bench.h"

namespace {

using namespace sw;

constexpr int kWidth = 4000, kHeight = 3000;

// Broad gradients, soft blobs and sensor-like noise: many distinct colours,
// as in a real photo.
void FillPhoto(TDibGraphic& img, int w, int h, unsigned seed) {
    img.NewImage(w, h, ifTrueColor, nullptr, 72, 72);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 4.0f);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = img.GetScanLine(y);
        for (int x = 0; x < w; ++x) {
            float fx = float(x) / w, fy = float(y) / h;
            float blob = 60.0f * std::exp(-((fx - 0.3f) * (fx - 0.3f) + (fy - 0.6f) * (fy - 0.6f)) * 20.0f) -
                         50.0f * std::exp(-((fx - 0.75f) * (fx - 0.75f) + (fy - 0.3f) * (fy - 0.3f)) * 30.0f);
            float v[3] = {200 - 150 * fx * fy - blob, 60 + 120 * fy + 0.5f * blob, 40 + 170 * fx + blob};  // b, g, r
            for (int c = 0; c < 3; ++c) {
                float s = v[c] + noise(rng);
                row[3 * x + c] = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
            }
        }
    }
}

const TDibGraphic& Photo() {
    static const TDibGraphic* photo = [] {
        auto* p = new TDibGraphic;
        FillPhoto(*p, kWidth, kHeight, 1);
        return p;
    }();
    return *photo;
}

void BM_Memcpy(benchmark::State& state) {
    Photo();  // made once, before anything is timed
    sw::bench::MemcpyBaseline(state, size_t(kWidth) * 3 * kHeight);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Watermark33(benchmark::State& state) {
    TDibGraphic mark, dest;
    FillPhoto(mark, kWidth, kHeight, 2);
    TWatermarkTransform t;
    t.Opacity = 33;
    t.Watermark = &mark;
    for (auto _ : state) {
        t.ApplyOnDest(Photo(), dest);
        benchmark::DoNotOptimize(dest.ConstBits());
    }
}
BENCHMARK(BM_Watermark33)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rotate90(benchmark::State& state) {
    TDibGraphic dest;
    TRotateTransform t;
    for (auto _ : state) {
        t.ApplyOnDest(Photo(), dest);
        benchmark::DoNotOptimize(dest.ConstBits());
    }
}
BENCHMARK(BM_Rotate90)->Unit(benchmark::kMillisecond)->UseRealTime();

// As the image view makes its display copy: same format, 800 x 600.
void BM_ResizeForDisplay(benchmark::State& state) {
    TDibGraphic dest;
    TResizeTransform t;
    t.Width = 800;
    t.Height = 600;
    t.OverrideDestFormat = true;
    t.DestFormat = ifTrueColor;
    for (auto _ : state) {
        t.ApplyOnDest(Photo(), dest);
        benchmark::DoNotOptimize(dest.ConstBits());
    }
}
BENCHMARK(BM_ResizeForDisplay)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuantizeDither256(benchmark::State& state) {
    TDibGraphic dest;
    for (auto _ : state) {
        TImageFormatTransform t;
        t.ImageFormat = ifColor256;
        t.ApplyOnDest(Photo(), dest);
        benchmark::DoNotOptimize(dest.ConstBits());
    }
}
BENCHMARK(BM_QuantizeDither256)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same quantizing and error diffusion, each pixel's nearest colour found
// by looking at every palette entry (first best wins, distance 0 stops).
void BM_QuantizeDither256LinearSearch(benchmark::State& state) {
    TDibGraphic dest;
    for (auto _ : state) {
        TImageFormatTransform t;
        t.ImageFormat = ifColor256;
        t.NearestIndex = [&t](TRgb color) { return NearestByLinearSearch(t.Palette, color); };
        t.ApplyOnDest(Photo(), dest);
        benchmark::DoNotOptimize(dest.ConstBits());
    }
}
BENCHMARK(BM_QuantizeDither256LinearSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Against ImageMagick on the same file -----------------------------------

bool photoFileMade = false;

const std::string& PhotoPath() {
    static const std::string path = [] {
        photoFileMade = true;
        std::string p = "/tmp/stampwright-transform-bench-" + std::to_string(::getpid()) + ".ppm";
        auto g = CreateGraphicForFile(p);
        g->Assign(&Photo());
        g->SaveToFile(p);
        return p;
    }();
    return path;
}

// Ours from the same file: read it, quantize and dither.
void BM_FileQuantizeDither256(benchmark::State& state) {
    const std::string path = PhotoPath();
    for (auto _ : state) {
        auto g = CreateGraphicForFile(path);
        g->LoadFromFile(path);
        TImageFormatTransform t;
        t.ImageFormat = ifColor256;
        t.Apply(*g);
        benchmark::DoNotOptimize(g->ConstBits());
    }
}
BENCHMARK(BM_FileQuantizeDither256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ImageMagickQuantizeDither256(benchmark::State& state) {
    if (bench::ImageMagickConvert().empty()) {
        state.SkipWithError("ImageMagick is not installed");
        return;
    }
    const std::string path = PhotoPath();
    for (auto _ : state)
        if (bench::RunQuietly(
                {bench::ImageMagickConvert(), path, "-dither", "FloydSteinberg", "-colors", "256", "null:"}) != 0)
            state.SkipWithError("convert failed");
}
BENCHMARK(BM_ImageMagickQuantizeDither256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> ratios = {
        {"BM_Watermark33", "BM_Memcpy"},
        {"BM_Rotate90", "BM_Memcpy"},
        {"BM_ResizeForDisplay", "BM_Memcpy"},
        {"BM_QuantizeDither256", "BM_Memcpy"},
        {"BM_QuantizeDither256LinearSearch", "BM_QuantizeDither256"},
        {"BM_ImageMagickQuantizeDither256", "BM_FileQuantizeDither256"}};
    // Each level's kernels against the plain code.
    for (auto [name, run] : sw::bench::TNamedBenchmarks{{"BM_Watermark33", BM_Watermark33},
                                                        {"BM_Rotate90", BM_Rotate90},
                                                        {"BM_ResizeForDisplay", BM_ResizeForDisplay}})
        for (auto& ratio : sw::bench::AtEverySimdLevel(name, run)) ratios.push_back(ratio);
    int rc = sw::bench::RunWithRatios(argc, argv, std::move(ratios), 5);
    if (photoFileMade) std::remove(PhotoPath().c_str());
    return rc;
}
