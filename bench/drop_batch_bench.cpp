// A drop batch of 24 full-HD photos on the "Main Image" page, stamped with
// one worker, with one per core and with as many as the window starts, in
// the same run, and the longest pause of the window's event loop while the
// window runs such a batch.
//
//     ./build/bench/drop_batch_bench [rounds [workers...]]
//
// Workers given on the command line replace the cases after the first (one
// worker). The photos are made once into a temporary folder (shaded, grainy
// JPEGs at quality 90, so that they decode and encode like camera pictures).
// Each round runs every case back to back, starting with another each
// round, so that a slow spell of a shared machine weighs on all of them;
// the figures are medians, each speed-up the median of the rounds' own
// ratios. Every case also notes how much processor time other processes
// took while it ran: on a shared machine a round that had to share the
// cores says little about our scaling, so the quiet rounds are reported on
// their own too.
#include <sys/resource.h>
#include <time.h>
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

// Processor time the whole machine has spent busy so far, in seconds (the
// first line of /proc/stat less idle and waiting for the disk; zero where
// there is none).
double MachineBusySeconds() {
    double busy = 0;
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return busy;
    unsigned long long v[8] = {};
    if (std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                    &v[7]) == 8) {
        const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
        for (int i : {0, 1, 2, 5, 6, 7}) busy += static_cast<double>(v[i]) * tick;
    }
    std::fclose(f);
    return busy;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    sw::RegisterStandardFormats();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    std::vector<int> cases = {1};
    for (int i = 2; i < argc; ++i) cases.push_back(std::max(1, std::atoi(argv[i])));
    if (cases.size() == 1) {
        cases.push_back(sw::DefaultBatchJobs());
        if (sw::DefaultDropBatchJobs() != sw::DefaultBatchJobs()) cases.push_back(sw::DefaultDropBatchJobs());
    }
    std::printf("making %d full-HD photos...\n", kPhotos);
    const Corpus corpus = MakeCorpus();

    // One case of a round: its wall time, our processor time, and the
    // processor time others took meanwhile, in cores.
    struct Case {
        double Seconds = 0, Cpu = 0, Others = 0;
    };
    auto run = [&](int jobs) {
        sw::TAppCore core;
        SetUp(core, corpus);
        const double machineStart = MachineBusySeconds();
        const double cpuStart = CpuSeconds();
        const auto start = Clock::now();
        const sw::TBatchSummary s = sw::DropFiles(core, 0, corpus.photos, jobs);
        Case c;
        c.Seconds = Seconds(start);
        c.Cpu = CpuSeconds() - cpuStart;
        c.Others = std::max(0.0, (MachineBusySeconds() - machineStart - c.Cpu) / c.Seconds);
        if (s.Stamped != static_cast<std::size_t>(kPhotos)) std::printf("  only %zu stamped!\n", s.Stamped);
        return c;
    };
    // A round is quiet when others took less than a tenth of a core in each
    // of its cases (the clock ticks of /proc/stat make that coarse).
    constexpr double kQuiet = 0.1;
    const std::size_t n = cases.size();
    std::vector<std::vector<double>> seconds(n), cpu(n), ratios(n), quietRatios(n);
    std::vector<double> others;
    for (int round = 0; round < rounds; ++round) {
        std::vector<Case> c(n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(round)) % n;
            c[i] = run(cases[i]);
        }
        double busiest = 0, sum = 0;
        for (const Case& x : c) busiest = std::max(busiest, x.Others), sum += x.Others;
        others.push_back(sum / static_cast<double>(n));
        for (std::size_t i = 0; i < n; ++i) {
            seconds[i].push_back(c[i].Seconds);
            cpu[i].push_back(c[i].Cpu);
            ratios[i].push_back(c[0].Seconds / c[i].Seconds);
            if (busiest < kQuiet) quietRatios[i].push_back(c[0].Seconds / c[i].Seconds);
        }
    }
    std::printf("%d photos, median of %d rounds; others used %.2f cores (median of the rounds, %.2f at most)\n",
                kPhotos, rounds, Median(others), *std::max_element(others.begin(), others.end()));
    for (std::size_t i = 0; i < n; ++i) {
        std::printf("%2d worker%s %.3f s, processor %.3f s", cases[i], cases[i] == 1 ? ": " : "s:", Median(seconds[i]),
                    Median(cpu[i]));
        if (i > 0) {
            std::printf("   speed-up %.2fx", Median(ratios[i]));
            if (!quietRatios[i].empty())
                std::printf(", %.2fx in the %zu quiet rounds", Median(quietRatios[i]), quietRatios[i].size());
        }
        std::printf("\n");
    }

#if defined(STAMPWRIGHT_BENCH_WINDOW)
    // The same drop on the window: how long its event loop goes without
    // turning while the batch runs, from the drop until the summary.
    QApplication app(argc, argv);
    sw::TForm1 form((corpus.folder + "/Stampwright.ini"));
    form.show();
    SetUp(form.Core(), corpus);
    form.PageControl1->setCurrentIndex(0);
    // For the longest pause also how long the window's thread itself ran in
    // it: a pause the thread spent working is ours to shorten; one it spent
    // waiting for a core that others held is the machine's.
    auto threadMs = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return 1000.0 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e6;
    };
    QElapsedTimer sinceTick;
    double threadAtTick = 0, longest = 0, longestRan = 0;
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double gap = static_cast<double>(sinceTick.nsecsElapsed()) / 1e6;
        sinceTick.start();
        const double now = threadMs();
        if (gap > longest) longest = gap, longestRan = now - threadAtTick;
        threadAtTick = now;
        ++ticks;
    });
    std::vector<double> pauses, ran;
    for (int round = 0; round < rounds; ++round) {
        sinceTick.start();
        threadAtTick = threadMs();
        ticker.start();
        const auto start = Clock::now();
        form.DropFiles(corpus.photos);
        const double returned = Seconds(start);
        form.WaitForBatch();
        const double batch = Seconds(start);
        // The batch ends inside an event (the summary, the last picture
        // shown): its pause counts once the loop turns again.
        for (const int seen = ticks; ticks == seen;)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        ticker.stop();
        std::printf(
            "window: drop returned after %.1f ms; batch %.2f s; longest event-loop pause %.1f ms (the "
            "window's thread ran %.1f ms of it)\n",
            1000 * returned, batch, longest, longestRan);
        pauses.push_back(longest);
        ran.push_back(longestRan);
        longest = longestRan = 0;
    }
    std::printf(
        "window (%d workers): longest event-loop pause %.1f ms (median of %d batches), %.1f ms at most; the "
        "window's thread ran %.1f ms of it (median), %.1f ms at most\n",
        sw::DefaultDropBatchJobs(), Median(pauses), rounds, *std::max_element(pauses.begin(), pauses.end()),
        Median(ran), *std::max_element(ran.begin(), ran.end()));
#endif
    std::filesystem::remove_all(corpus.folder);
    return 0;
}
