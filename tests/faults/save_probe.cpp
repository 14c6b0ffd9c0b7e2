// The window's saves as a program of their own, so that the save-fault
// tests can run them with the fault shim preloaded:
//   save_probe PHOTO SIGNATURE
//     stamps the signature at the bottom right and saves under the photo's
//     _new name, as the window's Save does;
//   save_probe --drop JOBS SIGNATURE PHOTO...
//     drops the photos on the "Main Image" page with that signature, on
//     JOBS workers, and prints what the window reports at the batch's end.
// Exit 0 when everything was saved, 1 with the messages on standard error
// when not.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "app/drop_batch.h"
#include "formats/register_formats.h"

namespace {

void SetUp(sw::TAppCore& core, const char* signature) {
    core.LoadSignatureFN(signature);
    core.edtWidthPercent.Text = "20";
    core.edtPadding.Text = "5";
    core.ComboBox1.ItemIndex = 0;
}

int Drop(int jobs, const char* signature, const std::vector<std::string>& photos) {
    sw::TAppCore core;
    SetUp(core, signature);
    std::vector<sw::TBatchOutcome> outcomes;
    const sw::TBatchSummary summary = sw::DropFiles(core, 0, photos, jobs, &outcomes);
    const sw::TBatchReportText text = sw::DescribeBatch(summary, photos.size(), outcomes);
    std::fprintf(stderr, "%s\n%s", text.Summary.c_str(), text.Details.c_str());
    return summary.Failed == 0 && summary.Stamped == photos.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    sw::RegisterStandardFormats();
    try {
        if (argc >= 5 && std::string(argv[1]) == "--drop")
            return Drop(std::atoi(argv[2]), argv[3], std::vector<std::string>(argv + 4, argv + argc));
        if (argc != 3) return 2;
        sw::TAppCore core;
        SetUp(core, argv[2]);
        core.LoadImageFN(argv[1]);
        core.RefreshPristine();
        core.DrawSignature();
        core.SaveImageFN("");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
