/*
 * Spreads a list of files over workers that share one source, one report callback and one summary.
 * RunBatch keeps a TBatchRun on its stack while each worker loops in Work: take a file under the
 * source lock, run the job with no lock held, then count and report it under the report lock. The
 * first worker to see the end of the list or a cancel sets a flag that stops the others at their
 * next turn.
 */
#include "app/parallel_batch.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace sw {

// The library returns 0 when it cannot tell the core count; 1 then keeps RunBatch on the calling
// thread.
int DefaultBatchJobs() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

// The source refers to `names` without copying it, so the list must outlive the source and stay
// unchanged. The position is shared, so copies of the returned function continue one walk instead
// of each starting over.
TBatchSource ListSource(const std::vector<std::string>& names) {
    auto position = std::make_shared<std::size_t>(0);
    return [&names, position](std::string& name) {
        if (*position >= names.size()) return false;
        name = names[(*position)++];
        return true;
    };
}

namespace {

class TBatchRun {
public:
    TBatchRun(const TBatchSource& next, const TBatchJob& job, const TBatchReport& report,
              const std::atomic<bool>* cancel)
        : next_(next), job_(job), report_(report), cancel_(cancel) {}

    void Work(int worker) {
        for (;;) {
            TBatchOutcome outcome;
            {
                // One lock covers the end flag, the cancel test and the source call, so Index
                // follows the order in which the source hands out names. The flag also keeps the
                // source from being called again after it returned false.
                std::lock_guard<std::mutex> lock(sourceLock_);
                if (ended_) return;
                if (cancel_ && cancel_->load()) {
                    cancelled_ = true;
                    ended_ = true;
                    return;
                }
                if (!next_(outcome.Input)) {
                    ended_ = true;
                    return;
                }
                outcome.Index = taken_++;
            }
            Stamp(worker, outcome);
            // A separate lock lets other workers take new files while a slow report runs.
            std::lock_guard<std::mutex> lock(reportLock_);
            (outcome.Ok ? summary_.Stamped : summary_.Failed) += 1;
            if (report_) report_(outcome);
        }
    }

    TBatchSummary Summary() const {
        TBatchSummary summary = summary_;
        summary.Cancelled = cancelled_;
        return summary;
    }

private:
    void Stamp(int worker, TBatchOutcome& outcome) {
        auto start = std::chrono::steady_clock::now();
        try {
            job_(worker, outcome.Input, outcome);
            // Reached only if the job returned; a throw leaves Ok false and the file counts as
            // failed.
            outcome.Ok = true;
        } catch (const std::bad_alloc&) {
            // Not the library's internal name for it.
            outcome.Error = "Not enough memory to stamp this picture";
        } catch (const std::exception& e) {
            outcome.Error = e.what();
        } catch (...) {
            outcome.Error = "Unknown error";
        }
        outcome.Milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    // References, not copies: the caller's functions must last until RunBatch returns.
    const TBatchSource& next_;
    const TBatchJob& job_;
    const TBatchReport& report_;
    const std::atomic<bool>* cancel_;
    std::mutex sourceLock_;
    std::mutex reportLock_;
    std::size_t taken_ = 0;
    bool ended_ = false;
    bool cancelled_ = false;
    TBatchSummary summary_;
};

}  // namespace

TBatchSummary RunBatch(const TBatchSource& next, int jobs, const TBatchJob& job, const TBatchReport& report,
                       const std::atomic<bool>* cancel) {
    TBatchRun run(next, job, report, cancel);
    if (jobs <= 1) {
        run.Work(0);
        return run.Summary();
    }
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(jobs));
    for (int worker = 0; worker < jobs; ++worker) workers.emplace_back([&run, worker] { run.Work(worker); });
    // After the joins no worker can touch the counters, so Summary reads them without a lock.
    for (std::thread& w : workers) w.join();
    return run.Summary();
}

}  // namespace sw
