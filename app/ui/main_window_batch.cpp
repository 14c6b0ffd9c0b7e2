// Drop batches off the window's thread: the batch runs on a thread of its
// own with its workers, and the window hears of each file through its event
// loop, so that it stays responsive and the drop returns at once.
#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <atomic>
#include <mutex>
#include <thread>

#include "app/drop_batch.h"
#include "app/ui/main_window.h"

namespace sw {

// Runs one drop batch at a time and keeps later drops in waitingDrops_. DropFiles either queues a
// drop or hands it to StartBatch, whose thread stores each outcome here under Lock and posts
// ShowBatchProgress, then posts FinishBatch once the run is over. FinishBatch joins the thread,
// shows the result and starts the next waiting drop. batch_ is non-null from StartBatch until
// FinishBatch or StopBatch takes it, and the other methods test it to learn whether a batch is
// running.
struct TForm1::TRunningBatch {
    std::unique_ptr<TDropBatch> Batch;
    // Not changed once the thread starts, so both threads read it without Lock.
    std::vector<std::string> Names;
    std::atomic<bool> Cancel{false};
    std::thread Thread;
    std::mutex Lock;  // guards what the workers report
    std::vector<TBatchOutcome> Outcomes;
    TBatchSummary Summary;
};

void TForm1::DropFiles(const std::vector<std::string>& names) {
    if (names.empty()) return;
    const int page = PageControl1->currentIndex();
    if (batch_) {
        // The page is stored with the names, so switching tabs while the drop waits does not
        // change what is done to it.
        waitingDrops_.emplace_back(page, names);
        return;
    }
    StartBatch(page, names);
}

void TForm1::ResizeFilesFromDialog() {
    PointDialogsAtPicture();
    const std::vector<std::string> names =
        dialogs_->OpenPictures(this, QStringLiteral("Resize pictures"), ReadablePictureFilter());
    if (names.empty()) return;
    // Must come before DropFiles, which takes the page from the current tab.
    PageControl1->setCurrentIndex(2);
    DropFiles(names);
}

void TForm1::StartBatch(int page, std::vector<std::string> names) {
    auto running = std::make_shared<TRunningBatch>();
    try {
        // Whatever throws in this block does so before batch_ or a control has changed, so a
        // refused drop only shows its error.
        CheckDropBatch(*core_, page, names);
        running->Batch =
            std::make_unique<TDropBatch>(*core_, page, DropBatchJobs(*core_, page, names, DefaultDropBatchJobs()));
    } catch (const std::exception& e) {
        ShowError(e.what());
        return;
    }
    running->Names = std::move(names);
    BatchProgress->setRange(0, static_cast<int>(running->Names.size()));
    BatchProgress->setValue(0);
    BatchProgress->show();
    BatchCancel->setEnabled(true);
    BatchCancel->show();
    StatusBar1->setText(QStringLiteral("Stamping %1 files...").arg(running->Names.size()));
    batch_ = std::move(running);

    // The thread uses this plain pointer; the object outlives it because FinishBatch and StopBatch
    // join before letting go of it.
    TRunningBatch* run = batch_.get();
    run->Thread = std::thread([this, run] {
        YieldToWindowThread();
        const TBatchSummary summary = run->Batch->Run(
            ListSource(run->Names),
            [this, run](const TBatchOutcome& outcome) {
                {
                    std::lock_guard<std::mutex> lock(run->Lock);
                    run->Outcomes.push_back(outcome);
                }
                QMetaObject::invokeMethod(
                    this, [this] { ShowBatchProgress(); }, Qt::QueuedConnection);
            },
            &run->Cancel);
        {
            std::lock_guard<std::mutex> lock(run->Lock);
            run->Summary = summary;
        }
        QMetaObject::invokeMethod(
            this, [this] { FinishBatch(); }, Qt::QueuedConnection);
    });
}

void TForm1::ShowBatchProgress() {
    if (!batch_) return;
    std::size_t done;
    std::string last;
    {
        std::lock_guard<std::mutex> lock(batch_->Lock);
        // The count is read afresh, not added up per call: if three outcomes are stored before the
        // first queued call runs, all three calls show 3.
        done = batch_->Outcomes.size();
        if (done) last = batch_->Outcomes.back().Input;
    }
    BatchProgress->setValue(static_cast<int>(done));
    // After a cancel the bar still advances, but the cancelling message stays.
    if (!batch_->Cancel)
        StatusBar1->setText(QStringLiteral("%1 of %2: %3")
                                .arg(done)
                                .arg(batch_->Names.size())
                                .arg(QString::fromStdString(ExtractFileName(last))));
}

void TForm1::CancelBatch() {
    if (!batch_) return;
    batch_->Cancel = true;
    waitingDrops_.clear();
    BatchCancel->setEnabled(false);
    StatusBar1->setText(QStringLiteral("Cancelling: the pictures in progress are finished first..."));
}

void TForm1::FinishBatch() {
    if (!batch_) return;
    // Leaves batch_ null, which lets StartBatch below install the next batch.
    std::shared_ptr<TRunningBatch> run = std::move(batch_);
    // From here the batch's thread writes nothing more, so Summary and Outcomes are read without
    // Lock.
    run->Thread.join();
    const bool shown = run->Batch->TakeLastResult(*core_);
    if (shown) {
        // What the batch shows was written by it.
        savedName_.clear();
        SetUnsaved(false);
        AddRecent(core_->Edit1.Text);
    }
    ShowCoreValues();
    BatchProgress->hide();
    BatchCancel->hide();

    const TBatchReportText text = DescribeBatch(run->Summary, run->Names.size(), run->Outcomes);
    StatusBar1->setText(QString::fromStdString(text.Summary));
    if (!text.Details.empty())
        dialogs_->ShowBatchSummary(this, QString::fromStdString(text.Summary), QString::fromStdString(text.Details));

    // Starts only the oldest drop; its own FinishBatch starts the one after.
    if (!waitingDrops_.empty()) {
        auto [page, names] = std::move(waitingDrops_.front());
        waitingDrops_.pop_front();
        StartBatch(page, std::move(names));
    }
}

// Blocks the caller until the thread ends, and discards the outcomes and summary unshown.
void TForm1::StopBatch() {
    if (!batch_) return;
    batch_->Cancel = true;
    batch_->Thread.join();
    batch_.reset();
}

// Keeps the event loop running because the queued FinishBatch is what clears batch_. It also waits
// through drops still queued, unless CancelBatch emptied them first.
void TForm1::WaitForBatch() {
    while (batch_) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace sw
