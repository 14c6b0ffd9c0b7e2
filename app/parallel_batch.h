// Runs one job per file on a fixed number of worker threads. Shared by the
// command line's -j and the window's drop batches, so that both stamp the
// same way and a failing file never stops the others.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace sw {

// What became of one file. The job fills Output and Warnings; the runner
// fills the rest, and Error from whatever the job threw.
struct TBatchOutcome {
    std::size_t Index = 0;  // position of the file in the list
    std::string Input;
    std::string Output;
    bool Ok = false;
    std::string Error;
    std::vector<std::string> Warnings;
    double Milliseconds = 0;
};

// Stamps one file on worker `worker` (0 .. jobs - 1). Each worker keeps its
// own state (its own pictures, the signature loaded once), so a job touches
// nothing another worker uses. Failure is an exception.
using TBatchJob = std::function<void(int worker, const std::string& input, TBatchOutcome& outcome)>;

// The next file of the list, false at its end. Called by one worker at a
// time, so a list of any length can be read as it is consumed.
using TBatchSource = std::function<bool(std::string& name)>;

// Called for every file as it ends, in the order they end, one call at a
// time.
using TBatchReport = std::function<void(const TBatchOutcome& outcome)>;

struct TBatchSummary {
    std::size_t Stamped = 0;
    std::size_t Failed = 0;
    bool Cancelled = false;  // `cancel` was set before the list ended
};

// The number of workers when none is asked for: one per core.
int DefaultBatchJobs();

// A source over a list held in memory.
TBatchSource ListSource(const std::vector<std::string>& names);

// Runs `job` for every file of `next` on `jobs` workers; with one worker on
// the calling thread. At most `jobs` files are in progress at once, so
// memory does not grow with the list. Once `cancel` is set no new file is
// started; the files in progress are finished.
TBatchSummary RunBatch(const TBatchSource& next, int jobs, const TBatchJob& job, const TBatchReport& report,
                       const std::atomic<bool>* cancel = nullptr);

}  // namespace sw
