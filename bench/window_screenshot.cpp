// Draws the window offscreen in the middle of a drop batch, with its menu
// bar and the progress bar, for the README:
//
//     QT_QPA_PLATFORM=offscreen ./build/bench/window_screenshot docs/window-batch.png
#include <unistd.h>

#include <QApplication>
#include <QPixmap>
#include <QProgressBar>
#include <QTabWidget>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/main_window.h"
#include "bench_support.h"
#include "formats/register_formats.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_screenshot OUTPUT.png\n");
        return 2;
    }
    QApplication app(argc, argv);
    sw::RegisterStandardFormats();
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("stampwright-shot-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder);
    std::vector<std::string> photos;
    for (int i = 0; i < 12; ++i) {
        photos.push_back(folder + "/holiday" + std::to_string(i + 1) + ".jpg");
        sw::bench::WriteHdPhoto(photos.back(), i);
    }
    const std::string signature = folder + "/signature.png";
    {
        auto sig = sw::CreateGraphicForFile(signature);
        sig->NewImage(300, 120, sw::ifTrueColor, nullptr, 96, 96);
        sig->Fill(sw::MakeRgb(255, 255, 255));
        sig->Canvas().Brush.Color = sw::RgbToColor(sw::MakeRgb(20, 30, 120));
        sig->Canvas().FillRect({15, 15, 285, 105});
        sig->SaveToFile(signature);
    }

    sw::TForm1 form(folder + "/Stampwright.ini");
    form.resize(900, 560);
    form.show();
    form.PageControl1->setCurrentIndex(0);
    form.Core().LoadSignatureFN(signature);
    form.Core().LoadImageFN(photos[0]);
    form.Core().RefreshPristine();
    form.DrawSignature();

    form.DropFiles(photos);
    while (form.BatchRunning() && form.BatchProgress->value() < 3) QApplication::processEvents();
    const bool saved = form.grab().save(QString::fromLocal8Bit(argv[1]));
    form.CancelBatch();
    form.WaitForBatch();
    std::filesystem::remove_all(folder);
    if (!saved) std::fprintf(stderr, "could not write %s\n", argv[1]);
    return saved ? 0 : 1;
}
