// The worker pool under the command line's -j and the window's drop batches.
#include "app/parallel_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace sw {
namespace {

std::vector<std::string> Names(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("file" + std::to_string(i));
    return names;
}

TEST(ParallelBatch, EveryFileOnceWithItsOwnOutcomeAndAFailureStopsNothing) {
    for (int jobs : {1, 2, 5}) {
        SCOPED_TRACE(jobs);
        const std::vector<std::string> names = Names(40);
        // Guards the two in-flight counters, which the workers share. The report callback fills
        // outcomes without it, so the test counts on RunBatch making those calls one at a time.
        std::mutex lock;
        std::vector<TBatchOutcome> outcomes;
        int inFlight = 0;
        int mostInFlight = 0;
        TBatchSummary summary = RunBatch(
            ListSource(names), jobs,
            [&](int worker, const std::string& input, TBatchOutcome& outcome) {
                EXPECT_GE(worker, 0);
                EXPECT_LT(worker, std::max(jobs, 1));
                {
                    std::lock_guard<std::mutex> hold(lock);
                    mostInFlight = std::max(mostInFlight, ++inFlight);
                }
                // Holds each file open briefly so that workers overlap; without the pause, a pool
                // running too many at once might go unnoticed.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                {
                    std::lock_guard<std::mutex> hold(lock);
                    --inFlight;
                }
                // An exception from the work ends only this file: its text becomes the outcome's
                // Error, and the totals come to 39 stamped and 1 failed out of 40.
                if (input == "file7") throw std::runtime_error("Cannot read file7");
                outcome.Output = input + "_new";
            },
            [&](const TBatchOutcome& outcome) { outcomes.push_back(outcome); });

        EXPECT_EQ(summary.Stamped, 39u);
        EXPECT_EQ(summary.Failed, 1u);
        EXPECT_FALSE(summary.Cancelled);
        // Only the upper limit is checked, because scheduling may keep some workers from ever
        // overlapping.
        EXPECT_LE(mostInFlight, jobs);
        ASSERT_EQ(outcomes.size(), names.size());
        // Outcomes arrive as files finish, which with several workers need not be list order. Once
        // sorted, an Index equal to i at each place shows that no file was lost or reported twice.
        std::sort(outcomes.begin(), outcomes.end(),
                  [](const TBatchOutcome& a, const TBatchOutcome& b) { return a.Index < b.Index; });
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(outcomes[i].Index, i);
            EXPECT_EQ(outcomes[i].Input, names[i]);
            if (names[i] == "file7") {
                EXPECT_FALSE(outcomes[i].Ok);
                EXPECT_EQ(outcomes[i].Error, "Cannot read file7");
            } else {
                EXPECT_TRUE(outcomes[i].Ok);
                EXPECT_EQ(outcomes[i].Output, names[i] + "_new");
                EXPECT_TRUE(outcomes[i].Error.empty());
            }
        }
    }
}

TEST(ParallelBatch, CancelFinishesTheFilesInProgressAndStartsNoOther) {
    for (int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        const std::vector<std::string> names = Names(100);
        std::atomic<bool> cancel{false};
        std::atomic<int> started{0};
        std::size_t reported = 0;
        TBatchSummary summary = RunBatch(
            ListSource(names), jobs,
            [&](int, const std::string&, TBatchOutcome&) {
                // The atomic increment gives each call its own count, so exactly one file, the
                // fourth, raises the flag.
                if (++started == 4) cancel = true;
            },
            [&](const TBatchOutcome& outcome) {
                EXPECT_TRUE(outcome.Ok);
                ++reported;
            },
            &cancel);
        EXPECT_TRUE(summary.Cancelled);
        // Every file started was finished and reported; only the workers'
        // files in progress at the cancel could start after the fourth.
        EXPECT_EQ(summary.Stamped, static_cast<std::size_t>(started.load()));
        EXPECT_EQ(reported, summary.Stamped);
        EXPECT_GE(started.load(), 4);
        // The other workers may each have taken a file already: with 3 jobs up to 4 + 3 - 1 = 6
        // start, with 1 job exactly 4.
        EXPECT_LE(started.load(), 4 + jobs - 1);
    }
}

TEST(ParallelBatch, ReadsTheSourceOnlyAsWorkersTakeFiles) {
    // A list of any length must not be read ahead of the workers: the
    // source is asked for a name only when a worker is free.
    int asked = 0;
    std::atomic<bool> cancel{false};
    TBatchSummary summary = RunBatch(
        [&](std::string& name) {
            ++asked;
            name = "endless";
            // The source never runs dry, so only the cancel flag can end this batch. The single
            // worker raises it while handling the third name, and a fourth request would mean
            // reading ahead.
            return true;
        },
        1, [&](int, const std::string&, TBatchOutcome&) { cancel = asked >= 3; }, nullptr, &cancel);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(summary.Stamped, 3u);
    EXPECT_TRUE(summary.Cancelled);
}

}  // namespace
}  // namespace sw
