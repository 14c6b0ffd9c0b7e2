// A drop of files run as one batch on worker threads. Each worker stamps
// with a copy of the window's state (its controls, its pictures, the
// signature), so the outputs are the ones the window would write one file
// after the other, and a failing file never stops the others. Plain code:
// the window runs it on a thread of its own and shows its progress.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "app/parallel_batch.h"

namespace sw {

// What a drop needs before its first file: raises the message the user
// sees when the batch cannot start (no naming option chosen on "Blend
// Layer" and "Resize", a separate folder that cannot take the outputs).
void CheckDropBatch(const TAppCore& core, int page, const std::vector<std::string>& names);

// The workers a drop batch starts with: two for each core, but no more than
// eight beyond the cores. Every picture ends with its file flushed to disk,
// and while a worker waits for that flush its core would idle; a second
// worker keeps the core busy. (On a two-core virtual machine whose disk
// others were writing to, the flushes took 40 % of a one-worker batch of HD
// photos; two workers reached 1.6 times its speed, four 2.2 times. Idle,
// two reached 1.8 to 1.9 times, four 2.0.) Each worker holds one picture at
// a time, so memory grows with the workers, not with the drop: hence the
// bound.
int DefaultDropBatchJobs();

// Lowers the calling thread below the program's other threads, and with it
// every thread it starts from then on (the batch's workers): when the
// window's thread wakes on a busy machine it gets a core at once instead of
// a turn after the workers. Call it on the thread that runs the batch.
void YieldToWindowThread();

// The workers a drop may use: `jobs` but no more than it has files, or one
// when a file of the drop can be written by another of its files (the same
// name twice; a picture and its own _new form on "Main Image"; the stamped
// picture overwritten by every signature on "Blend Layer"), since the order
// then decides what is read.
int DropBatchJobs(const TAppCore& core, int page, const std::vector<std::string>& names, int jobs);

// Copies every control value of `from` into `to`, and the pictures a drop
// on `page` reads: the main picture and its pristine copy ("Blend Layer"),
// the signature ("Main Image"), each an unshared copy of its own.
void CopyForDropBatch(const TAppCore& from, TAppCore& to, int page);

class TDropBatch {
public:
    // Workers copy `window`'s state now: the window may change afterwards.
    TDropBatch(const TAppCore& window, int page, int jobs);
    ~TDropBatch();

    int Jobs() const { return static_cast<int>(workers_.size()); }

    // Handles every name; `report` hears of each file as it ends (on the
    // worker that did it). Once `cancel` is set no new file starts.
    TBatchSummary Run(const TBatchSource& names, const TBatchReport& report, const std::atomic<bool>* cancel = nullptr);

    // The window afterwards shows what the last file stamped (in the drop's
    // order) left: its names and its pictures. False when none was stamped;
    // the window then keeps its state.
    bool TakeLastResult(TAppCore& window);

private:
    struct TWorker;
    struct TResult;
    void KeepResult(std::size_t index, TAppCore& worker);

    int page_;
    std::vector<std::unique_ptr<TWorker>> workers_;
    std::mutex resultLock_;
    std::unique_ptr<TResult> result_;
};

// The end of a batch of `total` files in words: "3 stamped, 1 failed.",
// saying how many were not started when it was cancelled; and each failure
// (file and reason) and each warning on a line of its own.
struct TBatchReportText {
    std::string Summary;
    std::string Details;
};
TBatchReportText DescribeBatch(const TBatchSummary& summary, std::size_t total,
                               const std::vector<TBatchOutcome>& outcomes);

// A whole drop on the calling thread: the checks (which raise), the batch on
// DropBatchJobs workers, then the last result into `core`. Every outcome
// goes to `outcomes` when given, in the order the files ended.
TBatchSummary DropFiles(TAppCore& core, int page, const std::vector<std::string>& names, int jobs,
                        std::vector<TBatchOutcome>* outcomes = nullptr);

}  // namespace sw
