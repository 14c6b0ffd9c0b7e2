// The preview restamp a keystroke in the margin field costs on a
// 12-megapixel photo: restore from the pristine copy, snapshot, stamp and
// rebuild the fitted display copy of an 800 x 600 view, against one memcpy
// of the photo. The restore and snapshot share pixels; the first write
// copies the photo once and the display copy reads it once more.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "app/app_core.h"
#include "app/display_scaler.h"
#include "ratio_reporter.h"

namespace {

using namespace sw;

constexpr int kWidth = 4000, kHeight = 3000;
constexpr int kViewWidth = 800, kViewHeight = 600;

std::unique_ptr<TDibGraphic> Photo(int w, int h) {
    auto img = std::make_unique<TDibGraphic>();
    img->NewImage(w, h, ifTrueColor, nullptr, 72, 72);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = img->GetScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = uint8_t(x * 7 + y);
            row[3 * x + 1] = uint8_t(y * 3);
            row[3 * x + 2] = uint8_t(x ^ y);
        }
    }
    return img;
}

void BM_Memcpy(benchmark::State& state) {
    size_t size = size_t(kWidth) * 3 * kHeight;
    sw::bench::MemcpyBaseline(state, size);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole keystroke as the window runs it: the core stamps and redraws the
// main view, and the view's redraw rebuilds the display copy.
void BM_PreviewRestamp(benchmark::State& state) {
    TAppCore core;
    core.ImageScrollBox.SetGraphic(Photo(kWidth, kHeight));
    core.RefreshPristine();
    core.ImageScrollBox1.SetGraphic(Photo(500, 250));
    core.ImageScrollBox1.Graphic().TransparentPixel = tpTopLeft;
    core.ImageScrollBox1.Graphic().SetTransparent(true);
    TDisplayImage display;
    core.ImageScrollBox.OnPictureChanged = [&] {
        const TDibGraphic& picture = std::as_const(core.ImageScrollBox).Graphic();
        TDisplayGeometry g = FitToPage(picture.Width(), picture.Height(), kViewWidth, kViewHeight);
        ScaleForDisplay(picture, g.Width, g.Height, display);
    };
    for (auto _ : state) {
        if (core.DrawSignature() != TStampResult::Stamped) state.SkipWithError("not stamped");
        benchmark::DoNotOptimize(display.Pixels.data());
    }
}
BENCHMARK(BM_PreviewRestamp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The display copy alone.
void BM_DisplayCopy(benchmark::State& state) {
    auto photo = Photo(kWidth, kHeight);
    TDisplayImage display;
    for (auto _ : state) {
        ScaleForDisplay(*photo, kViewWidth, kViewHeight, display);
        benchmark::DoNotOptimize(display.Pixels.data());
    }
}
BENCHMARK(BM_DisplayCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return sw::bench::RunWithRatios(argc, argv, {{"BM_PreviewRestamp", "BM_Memcpy"}, {"BM_DisplayCopy", "BM_Memcpy"}});
}
