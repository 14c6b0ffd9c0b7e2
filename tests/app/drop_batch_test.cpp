// Drop batches on several workers: the same files as one worker writes,
// cancel finishing only the files in progress, the window's state after it.
#include "app/drop_batch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "image/format_table.h"
#include "test_support.h"

namespace sw {
namespace {

using test::TempDir;

constexpr TRgb kRed = MakeRgb(255, 0, 0);

// A picture with some texture, so that codecs and scaling have work to do.
void SaveTextured(const std::string& fileName, int w, int h, int seed) {
    // The file name picks the format, and the same size and seed give the same picture. Row y has
    // a dot at each seventh pixel from (y * seed) % 7 on: with seed 3, row 2 has them at 6, 13, 20
    // and so on. With seed 7 the dots line up in columns. Colour values above 255 wrap in the
    // casts, which only adds variety.
    auto g = CreateGraphicForFile(fileName);
    test::MakeSolid(*g, w, h, MakeRgb(uint8_t(40 * seed), 120, 200));
    for (int y = 0; y < h; ++y)
        for (int x = (y * seed) % 7; x < w; x += 7) g->SetRGB(x, y, MakeRgb(uint8_t(x * 3), uint8_t(y * 5), 30));
    g->SaveToFile(fileName);
}

std::set<std::string> FilesIn(const std::string& dir) {
    // Bare names let two folders be compared with each other, and the set sorts them, since a
    // directory is listed in no particular order.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The window's state before a drop: a photo, a signature with an ink core,
// 25 % at a margin of 5, naming option `option`.
void SetUpCore(TAppCore& core, const std::string& dir, int option) {
    // Leaves sig.png and photo.jpg in `dir`, so a test that lists the folder finds these two
    // besides its own files. The 37 x 23 size matters only to options that resize.
    core.edtWidthPercent.Text = "25";
    core.edtPadding.Text = "5";
    core.ComboBox1.ItemIndex = 2;
    core.rgResizeSaveTypes.ItemIndex = option;
    core.edtResizeWidth.Text = "37";
    core.edtResizeHeight.Text = "23";
    SaveTextured(dir + "/sig.png", 40, 20, 3);
    core.LoadSignatureFN(dir + "/sig.png");
    // Painted on the loaded signature only; sig.png on disk keeps its plain texture.
    core.ImageScrollBox1.Graphic().Canvas().Brush.Color = RgbToColor(kRed);
    core.ImageScrollBox1.Graphic().Canvas().FillRect({5, 5, 35, 15});
    SaveTextured(dir + "/photo.jpg", 160, 90, 1);
    core.LoadImageFN(dir + "/photo.jpg");
    core.RefreshPristine();
}

// One drop: the page it falls on, the naming option chosen there, and bare file names that the
// test places in each of its two folders.
struct Case {
    int page;
    int option;
    std::vector<std::string> inputs;
};

// Runs the same drop twice, each time with its own core and folder, so neither run can overwrite
// or read the files of the other. The folders must then hold the same names with the same bytes.
TEST(DropBatchWorkers, OutputsAreByteIdenticalWithOneAndWithSeveralWorkers) {
    const Case cases[] = {
        {0, snNone, {"a.jpg", "b.png", "c.ppm", "d.bmp", "e.pcx", "f.jpg", "g.png"}},
        {1, snWithSignature, {"s1.png", "s2.jpg", "s3.ppm", "s4.bmp", "s5.png"}},
        {2, snWidthHeight, {"r1.png", "r2.png", "r3.png", "r4.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        TempDir serial, parallel;
        std::vector<std::string> serialNames, parallelNames;
        int seed = 1;
        for (const std::string& input : c.inputs) {
            serialNames.push_back(serial.File(input));
            parallelNames.push_back(parallel.File(input));
            // The seed grows with each file, so sizes and contents differ: the first is 97 x 63,
            // the second 104 x 66. If workers mixed up two files, the outputs would not match.
            SaveTextured(serialNames.back(), 90 + 7 * seed, 60 + 3 * seed, seed);
            SaveTextured(parallelNames.back(), 90 + 7 * seed, 60 + 3 * seed, seed);
            ++seed;
        }
        TAppCore one, many;
        SetUpCore(one, serial.Path(), c.option);
        SetUpCore(many, parallel.Path(), c.option);
        // Makes sure that the second drop really gets three workers; with fewer, the comparison
        // below would prove little.
        ASSERT_EQ(DropBatchJobs(many, c.page, parallelNames, 3), 3);
        const TBatchSummary a = DropFiles(one, c.page, serialNames, 1);
        const TBatchSummary b = DropFiles(many, c.page, parallelNames, 3);
        EXPECT_EQ(a.Stamped, c.inputs.size());
        EXPECT_EQ(b.Stamped, c.inputs.size());
        const std::set<std::string> files = FilesIn(serial.Path());
        ASSERT_EQ(files, FilesIn(parallel.Path()));
        // The 2 stands for the signature and the photo from SetUpCore; only a name beyond these
        // and the inputs shows that something was written.
        ASSERT_GT(files.size(), c.inputs.size() + 2) << "outputs were written";
        for (const std::string& file : files)
            EXPECT_EQ(test::ReadFileBytes(serial.File(file)), test::ReadFileBytes(parallel.File(file))) << file;
    }
}

TEST(DropBatchWorkers, CancelFinishesTheFilesInProgressAndLeavesNoPartialFile) {
    // With one worker the outcome is exact, with two it depends on timing, so the checks below
    // give a range for the latter.
    for (int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        TempDir dir;
        TAppCore core;
        SetUpCore(core, dir.Path(), snNone);
        std::vector<std::string> names;
        for (int i = 0; i < 8; ++i) {
            names.push_back(dir.File("p" + std::to_string(i) + ".png"));
            SaveTextured(names.back(), 300, 200, i + 1);
        }
        // Taken once the inputs, signature and photo exist, so that any later name in the folder
        // comes from the batch.
        const std::set<std::string> before = FilesIn(dir.Path());
        std::atomic<bool> cancel{false};
        std::vector<TBatchOutcome> ended;
        TDropBatch batch(core, 0, jobs);
        const TBatchSummary summary = batch.Run(
            ListSource(names),
            [&](const TBatchOutcome& outcome) {
                ended.push_back(outcome);
                cancel = true;
            },
            &cancel);
        EXPECT_TRUE(summary.Cancelled);
        // The first file to end sets the flag; only files already started
        // may end after it.
        EXPECT_GE(ended.size(), 1u);
        // Allows one file for one worker and three for two workers, far fewer than the eight in
        // the list.
        EXPECT_LE(ended.size(), static_cast<std::size_t>(jobs) + (jobs > 1 ? 1 : 0));
        if (jobs == 1) {
            EXPECT_EQ(ended.size(), 1u);
        }
        // The folder must hold what was there before plus one output for each file reported as
        // ended. A leftover partial file, or an output that no outcome reported, would be one name
        // too many.
        std::set<std::string> expected = before;
        for (const TBatchOutcome& outcome : ended) {
            ASSERT_TRUE(outcome.Ok) << outcome.Error;
            expected.insert(std::filesystem::path(outcome.Output).filename().string());
        }
        EXPECT_EQ(FilesIn(dir.Path()), expected) << "only whole outputs of the files that ended";
    }
}

// With three workers the files may end in any order, yet the window must show the last one of the
// list. Width and colour tell the five pictures apart: the last has i = 4, so it is 104 wide and
// has a red value of 20 * 4 = 80.
TEST(DropBatchWorkers, TheWindowShowsTheLastFileOfTheDrop) {
    TempDir dir;
    TAppCore core;
    SetUpCore(core, dir.Path(), snNone);
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        names.push_back(dir.File("p" + std::to_string(i) + ".png"));
        auto g = CreateGraphicForFile(names.back());
        test::MakeSolid(*g, 100 + i, 50, MakeRgb(uint8_t(20 * i), 0, 200));
        g->SaveToFile(names.back());
    }
    DropFiles(core, 0, names, 3);
    EXPECT_EQ(core.Edit1.Text, names.back());
    EXPECT_EQ(core.ImageScrollBox.Graphic().Width(), 104);
    EXPECT_EQ(core.ImageScrollBox.Graphic().GetRGB(1, 1), MakeRgb(80, 0, 200));
    EXPECT_EQ(core.ImageScrollBox2.Graphic().Width(), 104) << "the pristine copy is the last picture";
    EXPECT_EQ(core.ImageScrollBox.MouseMode, mmSelect);
}

// Only asks for the number of workers; no picture is created or stamped. Four are requested, and
// the answer is four or the number of files, whichever is less, unless one file's output is
// another's input or output. Then it is one, because parallel workers would make the result depend
// on their timing.
TEST(DropBatchWorkers, OneWorkerWhereAFileOfTheDropCanWriteAnother) {
    TempDir dir;
    TAppCore core;
    // Stamping signatures, page 1, names its outputs after the photo in the window, so those rows
    // need a photo name though no such file exists.
    core.Edit1.Text = dir.File("photo.jpg");
    const std::string a = dir.File("a.png"), b = dir.File("b.png");
    struct Row {
        int page, option;
        std::vector<std::string> names;
        int jobs;
    } rows[] = {
        {0, snNone, {a, b}, 2},  // no more workers than files
        {0, snNone, {a, b, dir.File("c.png"), dir.File("d.png"), dir.File("e.png")}, 4},
        {0, snNone, {a, dir.File("a_new.png")}, 1},  // the first writes the second
        {0, snNone, {a, b, a}, 1},                   // the same file twice
        {1, snWithSignature, {a, b}, 2},
        {1, snNewSuffix, {a, b}, 1},                          // both write photo_new.png
        {1, snOverwrite, {a, b}, 1},                          // both overwrite the photo
        {2, snOverwrite, {a, b}, 2},                          // each replaces only itself
        {2, snWidthHeight, {a, dir.File("a-33x33.png")}, 1},  // the first writes the second
    };
    // The same core serves all rows, with the option set anew for each. The a-33x33.png row relies
    // on the width and height a new core starts with, since this test sets neither.
    for (const Row& row : rows) {
        core.rgResizeSaveTypes.ItemIndex = row.option;
        EXPECT_EQ(DropBatchJobs(core, row.page, row.names, 4), row.jobs) << row.page << " " << row.option;
    }
}

// The batch's thread and the workers it starts run below the window's
// thread, which keeps its priority.
TEST(DropBatchWorkers, TheBatchYieldsToTheWindowThreadOnly) {
    // On Linux, 0 here means the calling thread, not the whole process. A greater number is a
    // lower priority, and 19 is the end of the scale, where nothing is left to yield.
    const int window = ::getpriority(PRIO_PROCESS, 0);
    if (window >= 19) GTEST_SKIP() << "already at the lowest priority";
    int batch = 0, worker = 0;
    std::thread([&] {
        YieldToWindowThread();
        batch = ::getpriority(PRIO_PROCESS, 0);
        // A new thread inherits the priority of the one that starts it, so the worker needs no
        // call of its own. Each join comes before the values are read, which is why plain ints are
        // enough.
        std::thread([&] { worker = ::getpriority(PRIO_PROCESS, 0); }).join();
    }).join();
    EXPECT_GT(batch, window);
    EXPECT_EQ(worker, batch);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), window);
}

TEST(DropBatchWorkers, TheSummaryNamesEachFailureAndWhatWasNotStarted) {
    TBatchOutcome ok, bad;
    // The outcomes are passed in the order they ended, with b first, but the details must follow
    // the order of the drop: a, whose index is still 0, comes before b.
    bad.Index = 1;  // ended first
    ok.Input = "/p/a.jpg";
    ok.Ok = true;
    ok.Warnings = {"/p/a_new.png: saved as PNG"};
    bad.Input = "/p/b.jpg";
    bad.Error = "Cannot open file";
    // The details hold both the warnings of files that succeeded and the errors of those that
    // failed, one per line.
    const TBatchReportText done = DescribeBatch({1, 1, false}, 2, {bad, ok});
    EXPECT_EQ(done.Summary, "1 stamped, 1 failed.");
    EXPECT_EQ(done.Details, "/p/a_new.png: saved as PNG\n/p/b.jpg: Cannot open file\n");
    // Not started is what remains of the total: 5 - 2 - 0 = 3.
    EXPECT_EQ(DescribeBatch({2, 0, true}, 5, {}).Summary, "Cancelled: 2 stamped, 0 failed. 3 not started.");
}

}  // namespace
}  // namespace sw
