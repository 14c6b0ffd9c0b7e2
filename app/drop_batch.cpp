#include "app/drop_batch.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "app/png_batch.h"
#include "formats/png/png.h"
#include "image/exceptions.h"

namespace sw {

namespace {

// An unshared copy of a view's picture, of the same format class, so that
// a worker writes into pixels no other thread reads.
std::unique_ptr<TDibGraphic> CopyPicture(const TDibGraphic& source) {
    std::unique_ptr<TDibGraphic> copy = source.CreateNew();
    copy->Assign(&source);
    copy->TransparentPixel = source.TransparentPixel;
    copy->TransparentColor = source.TransparentColor;
    copy->SetTransparent(source.Transparent());
    return copy;
}

void CopyView(const TImageScrollBox& from, TImageScrollBox& to) {
    to.SetGraphic(CopyPicture(from.Graphic()));
    to.FileName = from.FileName;
    to.AnnotationText = from.AnnotationText;
    to.MouseMode = from.MouseMode;
}

// Where each file of the drop will be written, as far as it is known before
// it is read; empty where it is not.
std::string PlannedOutput(const TAppCore& core, int page, const std::string& name) {
    if (page == 0) return WritableNewFormName(name);
    TOutputNaming naming = core.OutputNaming();
    if (page == 1) {
        naming.SignatureName = name;
        naming.Width = core.ImageScrollBox.Graphic().Width();
        naming.Height = core.ImageScrollBox.Graphic().Height();
    } else {
        naming.ImageName = name;
        naming.Width = StrToIntDef(core.edtResizeWidth.Text, 0);
        naming.Height = StrToIntDef(core.edtResizeHeight.Text, 0);
    }
    return OutputFileName(naming);
}

}  // namespace

void CheckDropBatch(const TAppCore& core, int page, const std::vector<std::string>& names) {
    if (names.empty() || (page != 1 && page != 2)) return;
    if (core.rgResizeSaveTypes.ItemIndex < 0)
        throw Exception(
            "Choose how the new files are named under \" SaveAs FileName Options \" on the \"Main Image\" "
            "page, then drop the files again.");
    // A separate folder that cannot take the outputs ends the batch before
    // the first file is written, not after it.
    const std::string& path = core.edtSaveInPath.Text;
    if (core.cbSaveInPath.Checked && !path.empty() && path[0] == '/') EnsureOutputFolder(ExtractFilePath(path));
}

int DefaultDropBatchJobs() {
    const int cores = DefaultBatchJobs();
    return cores + std::min(cores, 8);
}

void YieldToWindowThread() {
    // Linux keeps the nice value per thread (PRIO_PROCESS with 0 is the
    // calling thread), and a new thread takes its creator's. Five steps
    // give the window's thread three times a worker's weight. Failing
    // changes nothing the batch needs.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0) static_cast<void>(::setpriority(PRIO_PROCESS, 0, std::min(now + 5, 19)));
}

int DropBatchJobs(const TAppCore& core, int page, const std::vector<std::string>& names, int jobs) {
    if (jobs <= 1 || names.size() <= 1) return 1;
    jobs = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), names.size()));
    std::set<std::string> inputs(names.begin(), names.end());
    if (inputs.size() != names.size()) return 1;
    // "Blend Layer" reads the main picture's file again for a PNG pair.
    if (page == 1) inputs.insert(core.Edit1.Text);
    std::set<std::string> outputs;
    for (const std::string& name : names) {
        const std::string output = PlannedOutput(core, page, name);
        if (output.empty()) continue;
        // A file may replace itself: only its own job reads it.
        if ((output != name && inputs.count(output)) || !outputs.insert(output).second) return 1;
    }
    return jobs;
}

void CopyForDropBatch(const TAppCore& from, TAppCore& to, int page) {
    for (const TStoredValue& entry : StoredValues()) {
        std::visit(
            [&](auto field) {
                // The table's accessors take a core to write into; this one
                // is only read.
                *field(to) = *field(const_cast<TAppCore&>(from));
            },
            entry.Field);
    }
    to.edtOpacity = from.edtOpacity;
    to.edtResizeWidth = from.edtResizeWidth;
    to.edtResizeHeight = from.edtResizeHeight;
    to.nWidth = from.nWidth;
    to.nHeight = from.nHeight;
    if (page == 0 || page == 1) CopyView(from.ImageScrollBox1, to.ImageScrollBox1);
    if (page == 1) {
        CopyView(from.ImageScrollBox, to.ImageScrollBox);
        CopyView(from.ImageScrollBox2, to.ImageScrollBox2);
    }
}

struct TDropBatch::TWorker {
    TAppCore core;
    TPngWorkingPictures png;
    TPngCommands commands{core, png};
    bool ownsPixels = false;
};

struct TDropBatch::TResult {
    std::size_t Index = 0;
    std::string Edit1, Edit2;
    int nWidth = 0, nHeight = 0;
    std::unique_ptr<TDibGraphic> Main, Pristine, Signature, Undo;
};

TDropBatch::TDropBatch(const TAppCore& window, int page, int jobs) : page_(page) {
    for (int i = 0; i < std::max(jobs, 1); ++i) {
        workers_.push_back(std::make_unique<TWorker>());
        CopyForDropBatch(window, workers_.back()->core, page);
    }
}

TDropBatch::~TDropBatch() = default;

TBatchSummary TDropBatch::Run(const TBatchSource& names, const TBatchReport& report, const std::atomic<bool>* cancel) {
    // The copies were made on the window's thread and may still share pixels
    // with the window's pictures and with one another: each worker takes
    // pixels of its own on its first file, before it writes. There, not here,
    // so that the workers copy at the same time instead of one after the
    // other before any file starts (a "Blend Layer" drop copies three
    // pictures of the photo's size for every worker).
    auto job = [this](int index, const std::string& input, TBatchOutcome& outcome) {
        TWorker& worker = *workers_[static_cast<std::size_t>(index)];
        if (!worker.ownsPixels) {
            for (TImageScrollBox* view :
                 {&worker.core.ImageScrollBox, &worker.core.ImageScrollBox1, &worker.core.ImageScrollBox2})
                view->Graphic().Bits();
            worker.ownsPixels = true;
        }
        auto warn = [&outcome](const std::string& message) { outcome.Warnings.push_back(message); };
        worker.core.OnWarning = warn;
        TThreadPngWarnings pngWarnings(
            [&outcome, &input](const std::string& message) { outcome.Warnings.push_back(input + ": " + message); });
        worker.commands.LastOutput.clear();
        switch (page_) {
            case 0: worker.commands.StampFile(input); break;
            case 1: worker.commands.DifferentSignaturesStep(input); break;
            case 2: worker.commands.ResizeStep(input); break;
            default: return;
        }
        outcome.Output = worker.commands.LastOutput;
        KeepResult(outcome.Index, worker.core);
    };
    return RunBatch(names, Jobs(), job, report, cancel);
}

void TDropBatch::KeepResult(std::size_t index, TAppCore& worker) {
    std::lock_guard<std::mutex> lock(resultLock_);
    if (result_ && result_->Index > index) return;
    auto result = std::make_unique<TResult>();
    result->Index = index;
    result->Edit1 = worker.Edit1.Text;
    result->Edit2 = worker.Edit2.Text;
    result->nWidth = worker.nWidth;
    result->nHeight = worker.nHeight;
    result->Main = CopyPicture(worker.ImageScrollBox.Graphic());
    result->Undo = CopyPicture(worker.FUndoGraphic);
    if (page_ == 0) result->Pristine = CopyPicture(worker.ImageScrollBox2.Graphic());
    if (page_ == 1 && !IsPngPair(worker.Edit1.Text, worker.Edit2.Text))
        result->Signature = CopyPicture(worker.ImageScrollBox1.Graphic());
    result_ = std::move(result);
}

bool TDropBatch::TakeLastResult(TAppCore& window) {
    std::unique_ptr<TResult> result;
    {
        std::lock_guard<std::mutex> lock(resultLock_);
        result = std::move(result_);
    }
    if (!result) return false;
    window.Edit1.Text = result->Edit1;
    window.Edit2.Text = result->Edit2;
    window.nWidth = result->nWidth;
    window.nHeight = result->nHeight;
    window.FUndoGraphic.Assign(result->Undo.get());
    window.ImageScrollBox.SetGraphic(std::move(result->Main));
    if (result->Pristine) {
        window.ImageScrollBox2.SetGraphic(std::move(result->Pristine));
        window.EnterSelectionMode(window.ImageScrollBox);
    }
    if (result->Signature) {
        window.ImageScrollBox1.SetGraphic(std::move(result->Signature));
        window.EnterSelectionMode(window.ImageScrollBox1);
    }
    return true;
}

TBatchReportText DescribeBatch(const TBatchSummary& summary, std::size_t total,
                               const std::vector<TBatchOutcome>& outcomes) {
    TBatchReportText text;
    text.Summary = std::to_string(summary.Stamped) + " stamped, " + std::to_string(summary.Failed) + " failed.";
    if (summary.Cancelled) {
        const std::size_t done = summary.Stamped + summary.Failed;
        text.Summary =
            "Cancelled: " + text.Summary + " " + std::to_string(total > done ? total - done : 0) + " not started.";
    }
    // In the drop's order, whichever worker ended first.
    std::vector<const TBatchOutcome*> ordered;
    for (const TBatchOutcome& outcome : outcomes) ordered.push_back(&outcome);
    std::stable_sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->Index < b->Index; });
    for (const TBatchOutcome* entry : ordered) {
        const TBatchOutcome& outcome = *entry;
        if (!outcome.Ok) text.Details += outcome.Input + ": " + outcome.Error + "\n";
        for (const std::string& warning : outcome.Warnings) text.Details += warning + "\n";
    }
    return text;
}

TBatchSummary DropFiles(TAppCore& core, int page, const std::vector<std::string>& names, int jobs,
                        std::vector<TBatchOutcome>* outcomes) {
    CheckDropBatch(core, page, names);
    TDropBatch batch(core, page, DropBatchJobs(core, page, names, jobs));
    TBatchSummary summary = batch.Run(ListSource(names), [outcomes](const TBatchOutcome& outcome) {
        if (outcomes) outcomes->push_back(outcome);
    });
    batch.TakeLastResult(core);
    return summary;
}

}  // namespace sw
