// Draws the README's pictures of the window offscreen: the window with a
// stamped photo on the "Blend Layer" page, and the window in the middle of
// a drop batch, with its menu bar and the progress bar:
//
//     QT_QPA_PLATFORM=offscreen ./build/bench/window_screenshot --stamped docs/screenshot.png [PHOTO]
//     QT_QPA_PLATFORM=offscreen ./build/bench/window_screenshot docs/window-batch.png
//
// Without PHOTO the stamped picture is a made-up full-HD photo.
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QTabWidget>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/main_window.h"
#include "bench_support.h"
#include "formats/register_formats.h"

namespace {

// A logo on white (the colour the stamping leaves out): a yellow disc and
// a word, drawn by Qt without smoothing, so that no pale edge is left
// around the ink once the white is left out.
void WriteLogo(const std::string& fileName) {
    QImage logo(360, 120, QImage::Format_RGB32);
    logo.fill(Qt::white);
    QPainter painter(&logo);
    const QColor ink(25, 40, 130);
    painter.setPen(QPen(ink, 7));
    painter.setBrush(QColor(250, 195, 40));
    painter.drawEllipse(QRectF(8, 8, 104, 104));
    QFont font(QStringLiteral("DejaVu Serif"), 60, QFont::Bold, true);
    font.setPixelSize(78);
    font.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRect(124, 0, 236, 120), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Sign"));
    painter.end();
    logo.save(QString::fromStdString(fileName));
}

bool Save(QWidget& window, const char* fileName) {
    if (window.grab().save(QString::fromLocal8Bit(fileName))) return true;
    std::fprintf(stderr, "could not write %s\n", fileName);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const bool stamped = argc > 1 && std::strcmp(argv[1], "--stamped") == 0;
    const int first = stamped ? 2 : 1;
    if (argc <= first) {
        std::fprintf(stderr, "usage: window_screenshot [--stamped OUTPUT.png [PHOTO] | OUTPUT.png]\n");
        return 2;
    }
    const char* output = argv[first];
    QApplication app(argc, argv);
    sw::RegisterStandardFormats();
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("stampwright-shot-" + std::to_string(::getpid()))).string();
    // The fields show the end of a name: a folder such as a user's.
    const std::string pictures = folder + "/Pictures";
    std::filesystem::create_directories(pictures);
    struct TRemove {
        std::string Folder;
        ~TRemove() { std::filesystem::remove_all(Folder); }
    } remove{folder};
    const std::string signature = pictures + "/logo.png";
    WriteLogo(signature);

    sw::TForm1 form(folder + "/Stampwright.ini");
    form.resize(900, 560);
    form.show();
    form.Core().LoadSignatureFN(signature);

    if (stamped) {
        std::string photo = pictures + "/harbour.jpg";
        if (argc > first + 1) {
            photo = pictures + "/" + std::filesystem::path(argv[first + 1]).filename().string();
            std::filesystem::copy_file(argv[first + 1], photo);
        } else {
            sw::bench::WriteHdPhoto(photo, 3);
        }
        form.PageControl1->setCurrentIndex(1);
        form.Core().edtWidthPercent.Text = "30";
        form.Core().edtPadding.Text = "6";
        form.Core().LoadImageFN(photo);
        form.Core().RefreshPristine();
        form.DrawSignature();
        QApplication::processEvents();
        return Save(form, output) ? 0 : 1;
    }

    std::vector<std::string> photos;
    for (int i = 0; i < 12; ++i) {
        photos.push_back(pictures + "/holiday" + std::to_string(i + 1) + ".jpg");
        sw::bench::WriteHdPhoto(photos.back(), i);
    }
    form.PageControl1->setCurrentIndex(0);
    form.Core().LoadImageFN(photos[0]);
    form.Core().RefreshPristine();
    form.DrawSignature();
    form.DropFiles(photos);
    while (form.BatchRunning() && form.BatchProgress->value() < 3) QApplication::processEvents();
    const bool saved = Save(form, output);
    form.CancelBatch();
    form.WaitForBatch();
    return saved ? 0 : 1;
}
