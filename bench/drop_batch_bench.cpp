// A drop batch of 24 full-HD photos on the "Main Image" page, stamped with
// one worker and with one per core in the same run, and the longest pause
// of the window's event loop while the window runs such a batch.
//
//     ./build/bench/drop_batch_bench [rounds]
//
// The photos are made once into a temporary folder (shaded, grainy JPEGs at
// quality 90, so that they decode and encode like camera pictures). Rounds
// alternate the order of the two cases, so that a slow spell of a shared
// machine weighs on both; the figures are medians.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/drop_batch.h"
#include "bench_support.h"
#include "formats/register_formats.h"
#include "image/format_table.h"

#if defined(STAMPWRIGHT_BENCH_WINDOW)
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTimer>

#include "app/ui/main_window.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPhotos = 24;

struct Corpus {
    std::string folder;
    std::vector<std::string> photos;
    std::string signature;
};

Corpus MakeCorpus() {
    Corpus c;
    c.folder =
        (std::filesystem::temp_directory_path() / ("stampwright-drop-bench-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(c.folder);
    for (int i = 0; i < kPhotos; ++i) {
        c.photos.push_back(c.folder + "/photo" + std::to_string(i) + ".jpg");
        sw::bench::WriteHdPhoto(c.photos.back(), i);
    }
    sw::TDibGraphic sig;
    sig.NewImage(400, 200, sw::ifTrueColor, nullptr, 96, 96);
    sig.Fill(sw::MakeRgb(255, 255, 255));
    sig.Canvas().Brush.Color = sw::clRed;
    sig.Canvas().FillRect({20, 20, 380, 180});
    c.signature = c.folder + "/signature.png";
    auto png = sw::CreateGraphicForFile(c.signature);
    png->Assign(&sig);
    png->SaveToFile(c.signature);
    return c;
}

void SetUp(sw::TAppCore& core, const Corpus& c) {
    core.edtWidthPercent.Text = "12";
    core.edtPadding.Text = "20";
    core.LoadSignatureFN(c.signature);
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Processor time of the whole process so far (all threads), in seconds: on a
// busy machine it shows whether the workers added work or only waited.
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    sw::RegisterStandardFormats();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int all = sw::DefaultBatchJobs();
    std::printf("making %d full-HD photos...\n", kPhotos);
    const Corpus corpus = MakeCorpus();

    std::vector<double> one, many, cpuOne, cpuMany;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool serial = (round + turn) % 2 == 0;
            sw::TAppCore core;
            SetUp(core, corpus);
            const auto start = Clock::now();
            const double cpuStart = CpuSeconds();
            const sw::TBatchSummary s = sw::DropFiles(core, 0, corpus.photos, serial ? 1 : all);
            const double t = Seconds(start);
            (serial ? cpuOne : cpuMany).push_back(CpuSeconds() - cpuStart);
            if (s.Stamped != static_cast<std::size_t>(kPhotos)) std::printf("  only %zu stamped!\n", s.Stamped);
            (serial ? one : many).push_back(t);
        }
    }
    const double m1 = Median(one), mn = Median(many);
    std::printf("%d photos, 1 worker:   %.2f s (%.0f ms a photo), processor %.2f s\n", kPhotos, m1, 1000 * m1 / kPhotos,
                Median(cpuOne));
    std::printf("%d photos, %d workers:  %.2f s, processor %.2f s   speed-up %.2fx (median of %d rounds)\n", kPhotos,
                all, mn, Median(cpuMany), m1 / mn, rounds);

#if defined(STAMPWRIGHT_BENCH_WINDOW)
    // The same drop on the window: how long its event loop goes without
    // turning while the batch runs, from the drop until the summary.
    QApplication app(argc, argv);
    sw::TForm1 form((corpus.folder + "/Stampwright.ini"));
    form.show();
    SetUp(form.Core(), corpus);
    form.PageControl1->setCurrentIndex(0);
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    for (int round = 0; round < rounds; ++round) {
        sinceTick.start();
        ticker.start();
        const auto start = Clock::now();
        form.DropFiles(corpus.photos);
        const double returned = Seconds(start);
        form.WaitForBatch();
        ticker.stop();
        std::printf("window: drop returned after %.1f ms; batch %.2f s; longest event-loop pause %lld ms\n",
                    1000 * returned, Seconds(start), static_cast<long long>(longest));
        longest = 0;
    }
#endif
    std::filesystem::remove_all(corpus.folder);
    return 0;
}
