// Files dropped on the window and the transparency controls, through the
// widgets: the batch logic itself is tested without a window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>

#include "app/ui/color_box.h"
#include "app/ui/main_window.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace sw {
namespace {

// CreateGraphicForFile picks the graphic from the extension, so this one helper writes JPEG, PNG
// or PPM according to the name it is given.
void WritePicture(const std::string& fileName, int w, int h, TRgb color) {
    auto g = CreateGraphicForFile(fileName);
    test::MakeSolid(*g, w, h, color);
    g->SaveToFile(fileName);
}

// Sends the window the drop a file manager would make of these files.
void DropOn(QWidget* window, const std::vector<std::string>& files) {
    // Both events hold only a pointer to this object, so it has to outlive the two sendEvent
    // calls. They deliver synchronously, which makes a local variable enough.
    QMimeData mime;
    QList<QUrl> urls;
    for (const auto& f : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f)));
    mime.setUrls(urls);
    // The enter event goes first because Qt passes a drop on to the widget that accepted the drag.
    // Without it the window would not receive the drop.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
}

// Gives each test a shown window with its own temporary folder and INI file. The form takes
// ownership of the scripted dialogs, so the raw pointer is good only while the form lives. The
// form is declared last and is therefore destroyed before the folder its INI file lies in.
struct DropTest : ::testing::Test {
    test::TempDir dir;
    test::TScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<TForm1> form;
    void SetUp() override {
        auto scripted = std::make_unique<test::TScriptedDialogs>();
        // The pointer has to be taken before the move below, which leaves scripted null.
        dialogs = scripted.get();
        form = std::make_unique<TForm1>(dir.File("Stampwright.ini"), std::move(scripted));
        form->show();
    }
};

TEST_F(DropTest, JpegsDroppedOnMainImageEachGetTheirNewFile) {
    std::vector<std::string> files;
    for (int i = 1; i <= 3; ++i) {
        files.push_back(dir.File("photo" + std::to_string(i) + ".jpg"));
        // Red becomes 60, 120 and 180, far enough apart that outputs mixed up between files would
        // miss the tolerance of 8 used below for JPEG loss.
        WritePicture(files.back(), 60, 40, MakeRgb(uint8_t(60 * i), 100, 100));
    }
    WritePicture(dir.File("sig.ppm"), 20, 10, MakeRgb(0, 0, 255));
    // LoadSignatureFN takes no argument, so the file name must already be in the core's Edit2
    // field when it is called.
    form->Core().Edit2.Text = dir.File("sig.ppm");
    form->Core().LoadSignatureFN();
    // The open page decides what a drop does: page 0 stamps the files, while page 2, used by the
    // tests below, resizes them.
    form->PageControl1->setCurrentIndex(0);
    DropOn(form.get(), files);
    EXPECT_TRUE(form->BatchRunning()) << "the drop returns before the batch ends";
    form->WaitForBatch();
    EXPECT_TRUE(dialogs->Errors.empty());
    EXPECT_TRUE(dialogs->BatchSummaries.empty()) << "nothing to report";
    EXPECT_EQ(form->StatusBar1->text(), "3 stamped, 0 failed.");
    // The field ends up with the last file of the batch, not the first one dropped.
    EXPECT_EQ(form->Edit1->text().toStdString(), files.back());
    for (int i = 1; i <= 3; ++i) {
        auto out = CreateGraphicForFile("jpg");
        out->LoadFromFile(dir.File("photo" + std::to_string(i) + "_new.jpg"));
        EXPECT_NEAR(out->GetRGB(5, 5).Red, 60 * i, 8) << "each output holds its own picture";
    }
}

TEST_F(DropTest, AJpegOnTheResizePageFailsAloneAndTheSummaryListsIt) {
    WritePicture(dir.File("a.jpg"), 20, 10, MakeRgb(1, 2, 3));
    WritePicture(dir.File("b.png"), 20, 10, MakeRgb(1, 2, 3));
    // This option puts the size into the output name. No size is set here, so the 33x33 expected
    // below comes from the window's own defaults.
    form->Core().rgResizeSaveTypes.ItemIndex = snWidthHeight;
    form->PageControl1->setCurrentIndex(2);
    DropOn(form.get(), {dir.File("a.jpg"), dir.File("b.png")});
    form->WaitForBatch();
    EXPECT_TRUE(dialogs->Errors.empty());
    EXPECT_TRUE(FileExists(dir.File("b-33x33.png"))) << "the batch went on after the JPEG";
    // The failure of a single file goes into one summary at the end of the batch and not into an
    // error box, which is why Errors stays empty above.
    ASSERT_EQ(dialogs->BatchSummaries.size(), 1u);
    EXPECT_EQ(dialogs->BatchSummaries[0].first, "1 stamped, 1 failed.");
    EXPECT_TRUE(dialogs->BatchSummaries[0].second.startsWith(QString::fromStdString(dir.File("a.jpg") + ": ")));
    EXPECT_FALSE(form->BatchProgress->isVisible());
}

TEST_F(DropTest, NoNamingOptionSaysWhereToChooseOne) {
    WritePicture(dir.File("b.png"), 20, 10, MakeRgb(1, 2, 3));
    form->Core().rgResizeSaveTypes.ItemIndex = snNone;
    form->PageControl1->setCurrentIndex(2);
    DropOn(form.get(), {dir.File("b.png")});
    // The missing option is found before a batch starts, so it is reported once as an error and
    // not per file in a summary.
    EXPECT_FALSE(form->BatchRunning());
    ASSERT_EQ(dialogs->Errors.size(), 1u);
    EXPECT_TRUE(dialogs->Errors[0].contains(QStringLiteral("under \" SaveAs FileName Options \"")));
}

TEST_F(DropTest, TheResizeButtonResizesTheFilesOfAMultiFileDialog) {
    WritePicture(dir.File("a.png"), 20, 10, MakeRgb(1, 2, 3));
    WritePicture(dir.File("b.png"), 20, 10, MakeRgb(1, 2, 3));
    form->Core().rgResizeSaveTypes.ItemIndex = snWidthHeight;
    // The scripted dialog returns several chosen files as one string, with the names joined by a
    // bar.
    dialogs->Answers.push_back(dir.File("a.png") + "|" + dir.File("b.png"));
    // A click from code needs the button enabled but not visible, so the test does not have to
    // open the resize page first.
    form->ResizeFilesButton->click();
    form->WaitForBatch();
    EXPECT_TRUE(FileExists(dir.File("a-33x33.png")));
    EXPECT_TRUE(FileExists(dir.File("b-33x33.png")));
}

TEST_F(DropTest, CancelInTheStatusBarStopsTheBatch) {
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back(dir.File("p" + std::to_string(i) + ".png"));
        // Twelve pictures of 400 x 300 give the batch enough work to be still running when Cancel
        // is clicked straight after the drop.
        WritePicture(files.back(), 400, 300, MakeRgb(uint8_t(i), 2, 3));
    }
    form->Core().rgResizeSaveTypes.ItemIndex = snWidthHeight;
    form->PageControl1->setCurrentIndex(2);
    DropOn(form.get(), files);
    ASSERT_TRUE(form->BatchCancel->isVisible());
    form->BatchCancel->click();
    form->WaitForBatch();
    EXPECT_TRUE(form->StatusBar1->text().startsWith(QStringLiteral("Cancelled: ")))
        << form->StatusBar1->text().toStdString();
    // Only the last file is checked, because earlier ones may have been finished before the cancel
    // took effect.
    EXPECT_FALSE(FileExists(dir.File("p11-33x33.png")));
}

TEST_F(DropTest, TransparencyControlsPreviewTheReplacement) {
    const TRgb white = MakeRgb(255, 255, 255), blue = MakeRgb(0, 0, 255);
    auto photo = CreateGraphicForFile("png");
    test::MakeSolid(*photo, 30, 20, white);
    photo->SetRGB(3, 3, blue);
    photo->SaveToFile(dir.File("photo.png"));
    form->Core().LoadImageFN(dir.File("photo.png"));
    // Takes the loaded picture as the unmodified copy, which lets the second click below bring the
    // white pixels back.
    form->Core().RefreshPristine();

    form->accTranspareancyColor->SetItemIndex(15);      // White
    form->accTranspareancyBackground->SetItemIndex(9);  // Red
    // The core keeps its own copy of both choices, so they are set here as well as in the boxes.
    form->Core().accTranspareancyColor.ItemIndex = 15;
    form->Core().accTranspareancyBackground.ItemIndex = 9;
    form->cbIsTranspareancy->click();
    const TDibGraphic& main = form->Core().ImageScrollBox.Graphic();
    EXPECT_TRUE(dialogs->Errors.empty());
    EXPECT_EQ(main.GetRGB(0, 0), MakeRgb(255, 0, 0));
    // The blue pixel differs from the chosen white, so the replacement has to leave it alone.
    EXPECT_EQ(main.GetRGB(3, 3), blue);
    form->cbIsTranspareancy->click();
    EXPECT_EQ(main.GetRGB(0, 0), white);

    // "PNG Save as With transparancy" proposes NAME.EXT_new.png.
    dialogs->Answers.push_back(dir.File("out.png"));
    form->Button2->click();
    ASSERT_FALSE(dialogs->Calls.empty());
    EXPECT_EQ(dialogs->Calls.back().ProposedName, dir.File("photo.png") + "_new.png");
    EXPECT_TRUE(FileExists(dir.File("out.png")));
}

}  // namespace
}  // namespace sw
