// Saving and loading a 12-megapixel true-colour picture as a one-page PDF
// against the same picture as a JPEG through TJpegGraphic: the PDF wraps the
// same JPEG data, so its own cost is the parsing, the buffering and the
// writing of the document around it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "formats/jpeg/jpeg.h"
#include "formats/pdf/pdf_writer.h"
#include "image/stream.h"
#include "ratio_reporter.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A photo-like picture: broad gradients, soft blobs and sensor-like noise,
// so the entropy coder has real work.
const sw::TDibGraphic& Photo() {
    static const auto img = [] {
        auto g = std::make_unique<sw::TDibGraphic>();
        g->NewImage(kWidth, kHeight, sw::ifTrueColor, nullptr, 96, 96);
        std::mt19937 rng(12345);
        std::normal_distribution<float> noise(0.0f, 4.0f);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = g->GetScanLine(y);
            for (int x = 0; x < kWidth; ++x) {
                float fx = float(x) / kWidth, fy = float(y) / kHeight;
                float blob = 60.0f * std::exp(-((fx - 0.3f) * (fx - 0.3f) + (fy - 0.6f) * (fy - 0.6f)) * 20.0f);
                float v[3] = {200 - 150 * fx * fy - blob, 60 + 120 * fy + 0.5f * blob, 40 + 170 * fx + blob};
                for (int c = 0; c < 3; ++c) {
                    float s = v[c] + noise(rng);
                    row[3 * x + c] = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
                }
            }
        }
        return g;
    }();
    return *img;
}

template <typename Graphic>
const std::vector<uint8_t>& Saved() {
    static const std::vector<uint8_t> bytes = [] {
        Graphic g;
        g.Assign(&Photo());
        sw::TMemoryStream out;
        g.SaveToStream(out);
        return out.Data();
    }();
    return bytes;
}

template <typename Graphic>
void BM_Save(benchmark::State& state) {
    Graphic img;
    img.Assign(&Photo());
    sw::TMemoryStream out;
    out.Data().reserve(size_t(kWidth) * kHeight);
    for (auto _ : state) {
        out.Clear();
        img.SaveToStream(out);
        benchmark::DoNotOptimize(out.Data().data());
    }
    state.counters["MB_out"] = double(out.Size()) / 1e6;
}

template <typename Graphic>
void BM_Load(benchmark::State& state) {
    sw::TMemoryStream stream(Saved<Graphic>());
    for (auto _ : state) {
        stream.SetPosition(0);
        Graphic img;
        img.LoadFromStream(stream);
        benchmark::DoNotOptimize(img.ConstBits());
    }
}

void BM_SaveJpeg(benchmark::State& state) { BM_Save<sw::TJpegGraphic>(state); }
void BM_SavePdf(benchmark::State& state) { BM_Save<sw::TPdfGraphic>(state); }
void BM_LoadJpeg(benchmark::State& state) { BM_Load<sw::TJpegGraphic>(state); }
void BM_LoadPdf(benchmark::State& state) { BM_Load<sw::TPdfGraphic>(state); }

BENCHMARK(BM_SaveJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavePdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Made before timing starts.
    Photo();
    Saved<sw::TJpegGraphic>();
    Saved<sw::TPdfGraphic>();
    return sw::bench::RunWithRatios(argc, argv, {{"BM_SavePdf", "BM_SaveJpeg"}, {"BM_LoadPdf", "BM_LoadJpeg"}});
}
