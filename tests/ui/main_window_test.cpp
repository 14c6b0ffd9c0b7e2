/*
 * Runs the main window against a temporary INI file and scripted dialogs, and checks what it
 * restores, shows, saves and passes on to the core. A test writes the INI text it needs before
 * calling Open, and queues answers in dialogs->Answers before the action that asks for a file; a
 * dialog that finds no answer left counts as cancelled. Tests then act on the widgets and compare
 * them with Core(), the pictures and the status bar. Closing the window writes the INI file, so
 * its text is read back only after close().
 */
#include "app/ui/main_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "app/output_naming.h"
#include "app/ui/color_box.h"
#include "app/ui/image_view_widget.h"
#include "app/ui/status_texts.h"
#include "formats/metafile/metafile_test_data.h"
#include "formats/tiff/tiff.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace sw {
namespace {

// Rounded to a whole number because the INI file stores PixelsPerInch as an integer. The placement
// test builds both its matching and its differing resolution from this value.
int ScreenPpi() { return qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch()); }

// Builds the ending that the position keys carry for the current desktop size: a screen of 800 x
// 600 gives "(800x600)", and so the key "NormPos(800x600)".
std::string DesktopSuffix() {
    const QRect r = QGuiApplication::primaryScreen()->geometry();
    return "(" + std::to_string(r.width()) + "x" + std::to_string(r.height()) + ")";
}

// The keys of one section of an INI text, in file order.
std::vector<std::string> SectionKeys(const std::string& text, const std::string& section) {
    std::vector<std::string> keys;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // getline leaves the carriage return of a CRLF file in place, and with it the comparison
        // with the section header below would fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            // Each header sets the flag anew, so the next section ends the wanted one, and keys
            // before the first header are left out. The whole line has to match, so "[Form10]"
            // does not open "Form1".
            inside = line == "[" + section + "]";
        } else if (inside && line.find('=') != std::string::npos) {
            keys.push_back(line.substr(0, line.find('=')));
        }
    }
    return keys;
}

// Saves a plain TDibGraphic through a view, which writes the format the name asks for: PPM for
// most callers and PNG for the checksum test.
void WritePicture(const std::string& fileName, int w, int h, TRgb color) {
    TImageScrollBox view;
    auto picture = std::make_unique<TDibGraphic>();
    test::MakeSolid(*picture, w, h, color);
    view.SetGraphic(std::move(picture));
    view.SaveToFile(fileName);
}

// Opening is left to the tests, because some must write the INI file first and one opens a window
// several times. The ini member is built from dir and so has to be declared after it. The dialogs
// pointer belongs to the current form: Open replaces it, and after form.reset() it must not be
// used.
struct MainWindowTest : ::testing::Test {
    test::TempDir dir;
    std::string ini = dir.File("Stampwright.ini");
    test::TScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<TForm1> form;

    void Open() {
        auto scripted = std::make_unique<test::TScriptedDialogs>();
        dialogs = scripted.get();
        form = std::make_unique<TForm1>(ini, std::move(scripted));
        form->show();
    }
    TAppCore& Core() { return form->Core(); }
    void TearDown() override { form.reset(); }
};

TEST_F(MainWindowTest, FirstStartShowsDefaultsAndClosingWritesEveryKeyInOrder) {
    Open();
    // No INI file exists at this point, so the values down to the close are the built-in defaults.
    EXPECT_EQ(form->windowTitle(), "Stampwright");
    EXPECT_EQ(form->size(), QSize(635, 451));
    EXPECT_EQ(form->frameGeometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(form->AdvSplitter1->sizes().value(0), 206);
    EXPECT_EQ(form->PageControl1->currentIndex(), 1);
    EXPECT_EQ(form->PageControl1->tabText(1), "Blend Layer");
    EXPECT_EQ(form->accTranspareancyColor->ItemIndex(), -1);
    EXPECT_EQ(form->accTranspareancyBackground->ItemIndex(), -1);
    EXPECT_EQ(form->rgResizeSaveTypesItems->checkedId(), -1);
    EXPECT_EQ(form->rgResizeSaveTypes->title(), " SaveAs FileName Options ");
    EXPECT_EQ(form->StatusBar1->text(), kCreatedStatusText);
    EXPECT_EQ(form->Edit1->text(), "Image File name");
    EXPECT_EQ(form->Edit2->text(), "Load Signature");
    EXPECT_EQ(form->edtWidthPercent->text(), "8");
    EXPECT_EQ(form->edtPadding->text(), "5");
    EXPECT_EQ(form->ComboBox1->currentText(), "Bottom Right");
    EXPECT_EQ(form->ComboBox1->count(), 4);
    EXPECT_EQ(form->Edit1SaveButton->toolTip(), "Save Image");
    EXPECT_EQ(form->Edit1LoadButton->toolTip(), "Load Image");
    EXPECT_EQ(form->Edit2LoadButton->toolTip(), "Load Signature");
    // The watermark command and the separate folder's row are reachable.
    EXPECT_FALSE(form->Button1->isHidden());
    EXPECT_FALSE(form->edtOpacity->parentWidget()->isHidden());
    EXPECT_TRUE(form->ImageScrollBox2->isHidden());
    EXPECT_TRUE(dialogs->Errors.empty());

    // Taken while the window is still open, to be compared below with the position that closing
    // stores.
    const QRect g = form->geometry();
    form->close();
    // Written out, not taken from the program's table: the order is the
    // file's, which other copies of the program read.
    const std::vector<std::string> expected = {"FormVersion",
                                               "ShowCmd",
                                               "Flags",
                                               "PixelsPerInch",
                                               "MinMaxPos" + DesktopSuffix(),
                                               "MinMaxPos",
                                               "NormPos" + DesktopSuffix(),
                                               "NormPos",
                                               "accTranspareancyBackground_ItemIndex",
                                               "accTranspareancyColor_ItemIndex",
                                               "cbIsTranspareancy_Checked",
                                               "Edit1_Text",
                                               "Edit2_Text",
                                               "edtPadding_Text",
                                               "edtWidthPercent_Text",
                                               "PageControl1_TabIndex",
                                               "Panel1_Width",
                                               "ComboBox1_ItemIndex",
                                               "ComboBox1_Text",
                                               "PageControl1_ActivePage",
                                               "cbSaveInPath_Checked",
                                               "edtSaveInPath_Text",
                                               "PageControl1_Width",
                                               "rgResizeSaveTypes_ItemIndex",
                                               "cbKeepJpegQuality_Checked"};
    // The form still exists here, so the file must have been written by close() and not by the
    // destructor.
    const std::string text = test::ReadFileBytes(ini);
    // Comparing whole lists catches a missing, an extra, a repeated and a misplaced key alike.
    EXPECT_EQ(SectionKeys(text, "Form1"), expected);
    // The stored right and bottom are exclusive, so they are computed from the width and height.
    // QRect::right() would give one less: 634 instead of 635 for a window 635 wide at 0.
    const std::string normPos = "NormPos=" + std::to_string(g.left()) + "," + std::to_string(g.top()) + "," +
                                std::to_string(g.left() + g.width()) + "," + std::to_string(g.top() + g.height());
    // The newline ends the last number, so a longer number that merely begins with the same digits
    // does not match.
    EXPECT_NE(text.find(normPos + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Panel1_Width=206\n"), std::string::npos);
    EXPECT_NE(text.find("PageControl1_ActivePage=TabSheet2"), std::string::npos);
}

// The values differ from the defaults where the first-start test pins one, such as margin 12
// instead of 5 and page 2 instead of 1, so a key that was not read shows up. The check boxes use
// two spellings of true, "yes" and "TRUE", and both must be understood. The two picture files do
// not exist.
const char* const kStoredControls =
    "accTranspareancyBackground_ItemIndex=15\n"
    "accTranspareancyColor_ItemIndex=9\n"
    "cbIsTranspareancy_Checked=yes\n"
    "Edit1_Text=/nowhere/photo.jpg\n"
    "Edit2_Text=/nowhere/logo.png\n"
    "edtPadding_Text=12\n"
    "edtWidthPercent_Text=20\n"
    "PageControl1_TabIndex=2\n"
    "Panel1_Width=250\n"
    "ComboBox1_ItemIndex=3\n"
    "ComboBox1_Text=Top Left\n"
    "PageControl1_ActivePage=TabSheet3\n"
    "cbSaveInPath_Checked=TRUE\n"
    "edtSaveInPath_Text=out/\n"
    "PageControl1_Width=250\n"
    "rgResizeSaveTypes_ItemIndex=2\n";

TEST_F(MainWindowTest, PlacementOnlyUnderItsConditionsButEveryValueRestored) {
    // Each refused case breaks a single condition: 24 more pixels per inch, a left edge of 710
    // equal to the right one, or a right edge of 50000 beyond the screens. A failure therefore
    // points at the condition that was not checked.
    struct Case {
        const char* name;
        int ppiOffset;
        const char* normPos;
        bool applied;
    } cases[] = {
        {"same resolution", 0, "10,20,710,520", true},
        {"other resolution", 24, "10,20,710,520", false},
        {"left not less than right", 0, "710,20,710,520", false},
        {"corner off every screen", 0, "10,20,50000,520", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, because closing the window at the end of the previous one
        // has overwritten the file.
        test::WriteFileBytes(ini,
                             "[Extra]\nNote=kept by hand\n\n[Form1]\nFormVersion=0\nShowCmd=1\nFlags=0\n"
                             "PixelsPerInch=" +
                                 std::to_string(ScreenPpi() + c.ppiOffset) +
                                 "\nMinMaxPos=-1,-1,-1,-1\nNormPos=" + c.normPos + "\n" + kStoredControls + "\n");
        Open();
        if (c.applied) {
            // The stored numbers are edges and not a size: 710 - 10 gives the width 700 and 520 -
            // 20 the height 500.
            EXPECT_EQ(form->geometry(), QRect(10, 20, 700, 500));
        } else {
            // A refused placement falls back to the default position and size as a whole, even
            // where only one edge was wrong.
            EXPECT_EQ(form->frameGeometry().topLeft(), QPoint(0, 0));
            EXPECT_EQ(form->size(), QSize(635, 451));
        }

        EXPECT_EQ(form->accTranspareancyBackground->ItemIndex(), 15);
        // Item 9 is red, and the colour value keeps red in its lowest byte, hence 0x0000FF.
        EXPECT_EQ(form->accTranspareancyColor->SelectedColor(), 0x0000FF);
        EXPECT_TRUE(form->cbIsTranspareancy->isChecked());
        EXPECT_EQ(form->Edit1->text(), "/nowhere/photo.jpg");
        EXPECT_EQ(form->Edit2->text(), "/nowhere/logo.png");
        EXPECT_EQ(form->edtPadding->text(), "12");
        EXPECT_EQ(form->edtWidthPercent->text(), "20");
        EXPECT_EQ(form->PageControl1->currentIndex(), 2);
        EXPECT_EQ(form->AdvSplitter1->sizes().value(0), 250);
        EXPECT_EQ(form->ComboBox1->currentIndex(), 3);
        EXPECT_EQ(form->ComboBox1->currentText(), "Top Left");
        EXPECT_TRUE(form->cbSaveInPath->isChecked());
        EXPECT_EQ(form->edtSaveInPath->text(), "out/");
        EXPECT_EQ(form->rgResizeSaveTypesItems->checkedId(), 2);
        // Restoring the page announces nothing; missing pictures are skipped.
        EXPECT_EQ(form->StatusBar1->text(), kCreatedStatusText);
        EXPECT_TRUE(dialogs->Errors.empty());

        // Selecting everything first makes the typed 7 replace the restored 12 instead of being
        // added to it.
        form->edtPadding->selectAll();
        test::TypeKeys(form->edtPadding, "7");
        form->close();
        // The old window has to be gone before the next case writes the INI file and opens another
        // one on it.
        form.reset();
        const std::string text = test::ReadFileBytes(ini);
        // Saving changes the window's own section only: a section the program does not know
        // survives with its contents.
        EXPECT_NE(text.find("[Extra]\nNote=kept by hand\n"), std::string::npos) << text;
        EXPECT_NE(text.find("edtPadding_Text=7\n"), std::string::npos);
        // The current resolution is stored, also in the case that started with a different one.
        EXPECT_NE(text.find("PixelsPerInch=" + std::to_string(ScreenPpi()) + "\n"), std::string::npos);
        EXPECT_NE(text.find("rgResizeSaveTypes_ItemIndex=2\n"), std::string::npos);
    }
}

TEST_F(MainWindowTest, StoredPictureThatFailsShowsErrorAndWindowOpens) {
    const std::string broken = dir.File("broken.ppm");
    // The header announces 48 bytes of pixels and two follow, so the file exists but cannot be
    // decoded. A file that is merely missing would be skipped without an error.
    test::WriteFileBytes(broken, "P6\n4 4\n255\nxx");
    WritePicture(dir.File("logo.ppm"), 8, 8, MakeRgb(0, 0, 255));
    test::WriteFileBytes(
        ini, "[Form1]\nEdit1_Text=" + broken + "\nEdit2_Text=" + dir.File("logo.ppm") + "\nedtPadding_Text=9\n");
    Open();
    // Exactly one error: the signature next to the broken picture loads normally.
    ASSERT_EQ(dialogs->Errors.size(), 1u);
    EXPECT_TRUE(form->isVisible());
    // This key comes after the broken picture in the file, so the failure did not stop the
    // remaining settings from being applied.
    EXPECT_EQ(form->edtPadding->text(), "9");
    // The name stays in the field although its picture could not be loaded.
    EXPECT_EQ(form->Edit1->text(), QString::fromStdString(broken));
}

// A main picture 200 x 100 of white and a 10 x 10 red signature whose white
// top-left pixel is left out, drawn at its own size in the top-left corner.
struct StampingWindowTest : MainWindowTest {
    void SetUp() override {
        Open();
        auto main = std::make_unique<TDibGraphic>();
        test::MakeSolid(*main, 200, 100, MakeRgb(255, 255, 255));
        Core().ImageScrollBox.SetGraphic(std::move(main));
        // Stamping starts from the pristine copy, so that copy has to be renewed after the picture
        // is set. Otherwise a restamp would not start from this white picture.
        Core().RefreshPristine();
        auto sig = std::make_unique<TDibGraphic>();
        test::MakeSolid(*sig, 10, 10, MakeRgb(255, 0, 0));
        sig->SetRGB(0, 0, MakeRgb(255, 255, 255));
        sig->TransparentPixel = tpTopLeft;
        sig->SetTransparent(true);
        Core().ImageScrollBox1.SetGraphic(std::move(sig));
        form->ComboBox1->setCurrentIndex(3);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // test has to emit it itself.
        emit form->ComboBox1->activated(3);
        form->edtWidthPercent->selectAll();
        // A width of 0 percent keeps the signature at its own 10 x 10 pixels. Typing it also
        // stamps, so the tests start with the signature already in the picture.
        test::TypeKeys(form->edtWidthPercent, "0");
    }
    TRgb At(int x, int y) { return Core().ImageScrollBox.Graphic().GetRGB(x, y); }
};

TEST_F(StampingWindowTest, EachKeystrokeInMarginRestampsOnce) {
    const TRgb red = MakeRgb(255, 0, 0), white = MakeRgb(255, 255, 255);
    EXPECT_EQ(At(10, 10), red);  // margin 5: columns and rows 5..14

    // Every stamping redraws the main view once: count the redraws on the
    // way to the widget.
    int redraws = 0;
    // The widget's own hook is kept and called from the counting one, because the display would no
    // longer follow the picture without it.
    const std::function<void()> widgetHook = Core().ImageScrollBox.OnPictureChanged;
    Core().ImageScrollBox.OnPictureChanged = [&] {
        ++redraws;
        widgetHook();
    };
    form->edtPadding->selectAll();
    test::TypeKeys(form->edtPadding, "2");
    EXPECT_EQ(Core().edtPadding.Text, "2");
    EXPECT_EQ(redraws, 1);
    // With margin 2 the signature covers columns and rows 2 to 11, so (5, 5) lies inside and (12,
    // 12) is just outside.
    EXPECT_EQ(At(5, 5), red);
    EXPECT_EQ(At(12, 12), white);

    test::TypeKeys(form->edtPadding, "0");  // "20"
    EXPECT_EQ(redraws, 2);
    // With margin 20 it covers 20 to 29. Pixel (5, 5), red a moment ago, has to be white again
    // because each stamping starts from the pristine copy.
    EXPECT_EQ(At(25, 25), red);
    EXPECT_EQ(At(5, 5), white) << "the earlier signature is gone";
    EXPECT_TRUE(dialogs->Errors.empty());

    // An invalid value marks the field and says why, without a box; the
    // preview keeps the last valid margin.
    test::TypeKeys(form->edtPadding, "x");
    EXPECT_TRUE(dialogs->Errors.empty());
    EXPECT_TRUE(form->edtPadding->property("invalid").toBool());
    EXPECT_EQ(form->StatusBar1->text(), "Margins: \"20x\" is not a whole number");
    EXPECT_EQ(At(25, 25), red);
    // A drag that ends where it starts is a click.
    test::Drag(form->edtPadding, {3, 3}, {3, 3});
    EXPECT_TRUE(dialogs->Errors.empty()) << "nor on a click into the field";

    // The click above moved the cursor to the left part of the text, so it has to go back to the
    // end for Backspace to remove the "x".
    test::PressKey(form->edtPadding, Qt::Key_End);
    test::PressKey(form->edtPadding, Qt::Key_Backspace);
    EXPECT_FALSE(form->edtPadding->property("invalid").toBool());
    EXPECT_EQ(At(25, 25), red);
    EXPECT_TRUE(dialogs->Errors.empty());
    // The counting hook refers to local variables of this test and must not stay in place after
    // they are gone.
    Core().ImageScrollBox.OnPictureChanged = widgetHook;
}

TEST_F(StampingWindowTest, PreviewButtonAndPositionBoxRestamp) {
    form->ComboBox1->setCurrentIndex(0);
    emit form->ComboBox1->activated(0);  // Bottom Right
    // With margin 5 the signature starts at 200 - 5 - 10 = 185 across and 100 - 5 - 10 = 85 down,
    // so it covers 185 to 194 and 85 to 94.
    EXPECT_EQ(At(192, 90), MakeRgb(255, 0, 0));
    EXPECT_EQ(At(10, 10), MakeRgb(255, 255, 255));

    form->ComboBox1->lineEdit()->setCursorPosition(0);
    test::TypeKeys(form->ComboBox1->lineEdit(), "XY");  // edited text selects no position
    EXPECT_EQ(Core().ComboBox1.ItemIndex, -1);
    EXPECT_EQ(Core().ComboBox1.Text, "XYBottom Right") << "typing goes on where the cursor is";
    // Text that names no corner leaves the picture without a signature instead of keeping the last
    // position.
    EXPECT_EQ(At(192, 90), MakeRgb(255, 255, 255));

    // A corner's name typed into the box takes effect at once, in any case.
    form->ComboBox1->lineEdit()->clear();
    test::TypeKeys(form->ComboBox1->lineEdit(), "top left");
    EXPECT_EQ(Core().ComboBox1.ItemIndex, 3);
    EXPECT_EQ(Core().ComboBox1.Text, "top left");
    // The typed spelling stays in the box: matching the name must not replace it with the item's
    // "Top Left" while the user is still typing.
    EXPECT_EQ(form->ComboBox1->currentText(), "top left");
    EXPECT_EQ(At(10, 10), MakeRgb(255, 0, 0));
    EXPECT_EQ(At(192, 90), MakeRgb(255, 255, 255));

    Core().ComboBox1.ItemIndex = 3;
    form->Button4->click();
    EXPECT_EQ(At(10, 10), MakeRgb(255, 0, 0));

    // A click into one of the restamping fields restamps as well.
    Core().ComboBox1.ItemIndex = 0;
    // The corner was changed in the core alone, without a widget event, so it is the click that
    // has to move the signature.
    test::Drag(form->edtResizeHeight, {3, 3}, {3, 3});
    EXPECT_EQ(At(192, 90), MakeRgb(255, 0, 0));
    EXPECT_EQ(At(10, 10), MakeRgb(255, 255, 255));
}

TEST_F(MainWindowTest, PagesSelectionAndClearingSetTheStatusText) {
    Open();
    // The window opens on page 1, so starting with 0 makes every step a real change. Selecting the
    // page already shown would emit no signal and set no text.
    for (int page : {0, 2, 1}) {
        form->PageControl1->setCurrentIndex(page);
        EXPECT_EQ(form->StatusBar1->text(), PageStatusText(page));
        EXPECT_EQ(Core().PageControl1.TabIndex, page);
        EXPECT_EQ(Core().PageControl1.ActivePage, kPageNames[page]);
    }

    // A picture as large as the view, so view pixels are picture pixels.
    const QSize size = form->ImageScrollBox->size();
    const std::string file = dir.File("photo.ppm");
    WritePicture(file, size.width(), size.height(), MakeRgb(90, 90, 90));
    // The answer is queued first because LoadImage asks the dialog at once.
    dialogs->Answers.push_back(file);
    form->LoadImage();
    ASSERT_TRUE(dialogs->Errors.empty());
    EXPECT_TRUE(form->ImageScrollBox->RubberbandAnimated());
    EXPECT_TRUE(form->ImageScrollBox->RubberbandShowGrips());

    test::Drag(form->ImageScrollBox, {10, 20}, {110, 220});
    EXPECT_EQ(form->StatusBar1->text(), "(10,20),(110,220)");
    test::Drag(form->ImageScrollBox, {50, 60}, {50, 60});
    // A click clears the selection, which is shown as empty text and not as a rectangle of zeros.
    EXPECT_EQ(form->StatusBar1->text(), "");
}

TEST(StatusTexts, RubberbandRectangle) {
    EXPECT_EQ(RubberbandStatusText({10, 20, 110, 220}), "(10,20),(110,220)");
    // A rectangle with no height still has its text; the empty text below belongs to the one whose
    // four values are zero.
    EXPECT_EQ(RubberbandStatusText({0, 0, 5, 0}), "(0,0),(5,0)");
    EXPECT_EQ(RubberbandStatusText({}), "");
    // The pages are numbered 0 to 2, and a number past them gives a null pointer.
    EXPECT_EQ(PageStatusText(3), nullptr);
}

TEST(PictureFilter, QtFormKeepsEveryEntryInOrder) {
    const QString qt = QtFilterFromPictureFilter(kPictureFilter);
    const QStringList entries = qt.split(QStringLiteral(";;"));
    ASSERT_EQ(entries.size(), 21);
    // Patterns that occur twice, such as *.pcx and *.jpg, are kept twice, since the conversion
    // must not merge or reorder anything.
    EXPECT_EQ(entries[0],
              "All (*.pcx *.png_old *.png *.eps *.pcx *.pdf *.jpeg *.jpg *.tiff *.tif *.ppm *.png *.jpg *.jpeg "
              "*.bmp *.ico *.wmf)");
    EXPECT_EQ(entries[1], "PCX Image (*.pcx)");
    EXPECT_EQ(entries[3], "Portable Network Graphic (*.png)");
    EXPECT_EQ(entries[9], "PNG graphics from DevExpress (*.png)");
    EXPECT_EQ(entries[20], "Metafiles (*.wmf)");
    // Qt's dialog reads it back as the same entries.
    QFileDialog dialog;
    dialog.setNameFilter(qt);
    EXPECT_EQ(dialog.nameFilters(), entries);
}

TEST_F(MainWindowTest, LoadImageRefreshesPristineAndCancelChangesNothing) {
    Open();
    const std::string file = dir.File("photo.ppm");
    WritePicture(file, 40, 30, MakeRgb(1, 2, 3));
    dialogs->Answers.push_back(file);
    form->LoadImage();
    ASSERT_TRUE(dialogs->Errors.empty());
    ASSERT_EQ(dialogs->Calls.size(), 1u);
    EXPECT_EQ(dialogs->Calls[0].Title, "Load image");
    EXPECT_EQ(dialogs->Calls[0].Filter, ReadablePictureFilter());
    EXPECT_NE(dialogs->Calls[0].Folder, "") << "the pictures folder before any picture";
    EXPECT_EQ(form->Edit1->text(), QString::fromStdString(file));
    // ImageScrollBox2 holds the pristine copy, so its width of 40 shows that loading renewed it.
    EXPECT_EQ(Core().ImageScrollBox2.Graphic().Width(), 40);

    // Marks the shown picture only, so that a reload, or a reset from the pristine copy, would be
    // noticed below.
    Core().ImageScrollBox.Graphic().SetRGB(0, 0, MakeRgb(9, 9, 9));  // as a stamp would
    form->LoadImage();                                               // cancelled
    EXPECT_EQ(dialogs->Calls[1].Folder, dir.Path()) << "then the picture's folder";
    EXPECT_EQ(form->Edit1->text(), QString::fromStdString(file));
    EXPECT_EQ(Core().ImageScrollBox2.Graphic().GetRGB(0, 0), MakeRgb(1, 2, 3));
    EXPECT_EQ(Core().ImageScrollBox.Graphic().GetRGB(0, 0), MakeRgb(9, 9, 9));

    // A file that cannot be read: the error box naming it, and nothing else
    // changes: the field, the picture shown, the pristine copy.
    const std::string broken = dir.File("broken.ppm");
    test::WriteFileBytes(broken, "P6\n4 4\n255\nxx");
    dialogs->Answers.push_back(broken);
    form->LoadImage();
    ASSERT_EQ(dialogs->Errors.size(), 1u);
    EXPECT_TRUE(dialogs->Errors[0].startsWith(QString::fromStdString(broken + ": ")))
        << dialogs->Errors[0].toStdString();
    EXPECT_EQ(form->Edit1->text(), QString::fromStdString(file));
    // The mark is still there, so the failed load neither replaced nor restored the shown picture.
    EXPECT_EQ(Core().ImageScrollBox.Graphic().GetRGB(0, 0), MakeRgb(9, 9, 9));
    EXPECT_EQ(Core().ImageScrollBox2.Graphic().Width(), 40);
}

TEST_F(MainWindowTest, SaveImageAppendsTheExtensionOnlyWhenTheFilterLacksIt) {
    Open();
    const std::string photo = dir.File("photo.jpg");
    // A real JPEG file is used, so the picture's own format decides the proposed name and the
    // default extension.
    std::filesystem::copy_file(test::Fixture("jpeg/testorig.jpg"), photo);
    dialogs->Answers.push_back(photo);
    form->LoadImage();
    ASSERT_TRUE(dialogs->Errors.empty());

    dialogs->Answers.push_back(dir.File("result.xyz"));
    form->SaveImage();
    ASSERT_TRUE(dialogs->Errors.empty()) << dialogs->Errors[0].toStdString();
    const auto& call = dialogs->Calls.back();
    EXPECT_EQ(call.Title, "Save Image with Signature");
    EXPECT_EQ(call.ProposedName, dir.File("photo_new.jpg"));
    EXPECT_EQ(call.DefaultExtension, "jpg");
    // The filter does not contain ".xyz", so the default extension is added after it and the file
    // becomes result.xyz.jpg.
    const std::string saved = test::ReadFileBytes(dir.File("result.xyz.jpg"));
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(saved.substr(0, 2), "\xFF\xD8");  // written by the JPEG writer
    EXPECT_FALSE(std::filesystem::exists(dir.File("result.xyz")));

    // ".p" occurs in the filter: the name stays and no writer takes it.
    std::string tableMessage;
    // Takes the message from the format table itself, so the comparison below does not depend on
    // its wording. If nothing were thrown the text would stay empty and the assertion after the
    // block would stop the test.
    try {
        CreateGraphicForFile("result.p");
    } catch (const std::exception& e) {
        tableMessage = e.what();
    }
    ASSERT_FALSE(tableMessage.empty());
    dialogs->Answers.push_back(dir.File("result.p"));
    form->SaveImage();
    ASSERT_EQ(dialogs->Errors.size(), 1u);
    // The error box puts the full file name before the message of the format table.
    EXPECT_EQ(dialogs->Errors[0].toStdString(), dir.File("result.p") + ": " + tableMessage);
    EXPECT_FALSE(std::filesystem::exists(dir.File("result.p")));

    // The count stays at the one error from before, so cancelling adds none.
    form->SaveImage();  // cancelled: nothing happens
    EXPECT_EQ(dialogs->Errors.size(), 1u);
}

TEST_F(MainWindowTest, SaveImageOffersOnlyWhatItCanWriteAndNamesWhatItLeftOut) {
    Open();
    // A picture from a format that is only read is offered as PNG, and a
    // name given without extension gets ".png".
    const std::string scan = dir.File("scan.eps");
    {
        // The EPS file gets its picture from a TIFF preview, which is built in memory and wrapped
        // by the test helper.
        TTiffGraphic preview;
        test::MakeSolid(preview, 20, 10, MakeRgb(0, 0, 200));
        TMemoryStream tiff;
        preview.SaveToStream(tiff);
        const std::vector<uint8_t> eps = test::Eps({}, tiff.Data());
        test::WriteFileBytes(scan, std::string(eps.begin(), eps.end()));
    }
    dialogs->Answers.push_back(scan);
    form->LoadImage();
    dialogs->Answers.push_back(dir.File("result"));
    form->SaveImage();
    ASSERT_TRUE(dialogs->Errors.empty()) << dialogs->Errors[0].toStdString();
    EXPECT_EQ(dialogs->Calls.back().ProposedName, dir.File("scan_new.png"));
    // A PNG file starts with one non-text byte, so the letters are compared from position 1.
    EXPECT_EQ(test::ReadFileBytes(dir.File("result.png")).substr(1, 3), "PNG");

    // A picture of three pages saved as one picture: the status bar says so.
    const std::string pages = dir.File("pages.dcx");
    std::filesystem::copy_file(test::Fixture("dcx/3pages-im.dcx"), pages);
    dialogs->Answers.push_back(pages);
    form->LoadImage();
    dialogs->Answers.push_back(dir.File("first.png"));
    form->SaveImage();
    ASSERT_TRUE(dialogs->Errors.empty()) << dialogs->Errors[0].toStdString();
    // The file name appears twice: once in the text about the saved file and once at the head of
    // the note about the pages left out.
    EXPECT_EQ(form->StatusBar1->text().toStdString(),
              "Saved " + dir.File("first.png") + " (" + dir.File("first.png") + ": only page 1 of 3 was saved)");
}

TEST_F(MainWindowTest, LoadSignatureOffersEveryReadableFormatAndDoesNotRestamp) {
    Open();
    auto main = std::make_unique<TDibGraphic>();
    test::MakeSolid(*main, 50, 50, MakeRgb(255, 255, 255));
    Core().ImageScrollBox.SetGraphic(std::move(main));
    Core().RefreshPristine();
    const std::string logo = dir.File("logo.ppm");
    WritePicture(logo, 8, 4, MakeRgb(0, 0, 200));
    dialogs->Answers.push_back(logo);
    form->LoadSignature();
    ASSERT_TRUE(dialogs->Errors.empty());
    EXPECT_EQ(dialogs->Calls.back().Title, "Load Signature image");
    const QString filter = dialogs->Calls.back().Filter;
    // Runs over the registered formats instead of a fixed list, so a newly registered format is
    // covered without changing the test.
    for (const TFormatEntry& f : RegisteredFormats())
        EXPECT_TRUE(filter.contains("*." + QString::fromStdString(f.Extension).toLower())) << f.Extension;
    EXPECT_TRUE(filter.contains("*.bmp"));
    EXPECT_EQ(form->Edit2->text(), QString::fromStdString(logo));
    EXPECT_EQ(Core().ImageScrollBox1.Graphic().Width(), 8);
    // Loading a signature also switches on its transparency, which a plain load of the main
    // picture is not checked for here.
    EXPECT_TRUE(Core().ImageScrollBox1.Graphic().Transparent());
    EXPECT_EQ(Core().ImageScrollBox.Graphic().GetRGB(45, 45), MakeRgb(255, 255, 255));
}

}  // namespace
}  // namespace sw

namespace sw {
namespace {

TEST_F(MainWindowTest, PngWarningsShowInABoxAndLoadsShowTheBusyCursor) {
    Open();
    // A PNG whose pHYs chunk has a wrong checksum: libpng drops the chunk
    // with a warning and reads the picture.
    const std::string file = dir.File("warned.png");
    WritePicture(file, 6, 4, MakeRgb(0, 128, 0));
    std::string bytes = test::ReadFileBytes(file);
    const size_t phys = bytes.find("pHYs");
    ASSERT_NE(phys, std::string::npos);
    // XOR with a value other than zero changes the byte whatever it was, so the checksum is
    // certain to be wrong.
    bytes[phys + 4 + 9] ^= 0x55;  // the chunk's 9 data bytes, then its checksum
    test::WriteFileBytes(file, bytes);

    // The cursor as the decoder reports its progress, row by row.
    std::vector<bool> waitCursor;
    Core().ImageScrollBox.OnReadWriteProgress = [&](void*, uint8_t) {
        // overrideCursor returns null while no busy cursor is set, so the pointer is tested before
        // its shape is read.
        const QCursor* cursor = QApplication::overrideCursor();
        waitCursor.push_back(cursor && cursor->shape() == Qt::WaitCursor);
    };
    dialogs->Answers.push_back(file);
    form->LoadImage();
    // The callback writes into a local vector, so it is removed as soon as the load is over.
    Core().ImageScrollBox.OnReadWriteProgress = nullptr;
    // Without any progress report the count of false entries below would be zero as well, and the
    // test would prove nothing.
    ASSERT_FALSE(waitCursor.empty());
    EXPECT_EQ(std::count(waitCursor.begin(), waitCursor.end(), false), 0) << "the load ran without the busy cursor";
    EXPECT_TRUE(dialogs->Errors.empty());
    ASSERT_FALSE(dialogs->Warnings.empty());
    EXPECT_EQ(dialogs->Warnings[0].first, "PNG Error");
    EXPECT_FALSE(dialogs->Warnings[0].second.isEmpty());
    // The damaged chunk leads to a warning only; the picture itself is loaded at its full width of
    // 6.
    EXPECT_EQ(Core().ImageScrollBox.Graphic().Width(), 6);
    // The busy cursor has to be taken back after the load, or it would stay over the whole
    // application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindowTest, TheSeparateFolderRowIsShownWithAChooser) {
    std::optional<std::string> oldPictures;
    // The value is copied into a string because the pointer from getenv may become invalid once
    // setenv changes the variable.
    if (const char* p = std::getenv("XDG_PICTURES_DIR")) oldPictures = p;
    ::setenv("XDG_PICTURES_DIR", dir.File("Pictures").c_str(), 1);
    // The default folder is taken from the variable during start-up, so the window is opened while
    // the test value is set. The old value is put back right afterwards, before an assertion can
    // end the test early.
    Open();
    if (oldPictures)
        ::setenv("XDG_PICTURES_DIR", oldPictures->c_str(), 1);
    else
        ::unsetenv("XDG_PICTURES_DIR");
    form->PageControl1->setCurrentIndex(0);
    QWidget* row = form->edtSaveInPath->parentWidget();
    EXPECT_TRUE(row->isVisibleTo(form.get()));
    EXPECT_EQ(form->edtSaveInPath->text().toStdString(), dir.File("Pictures") + "/") << "the user's pictures";
    EXPECT_EQ(form->edtSaveInPathChooseButton->toolTip(), "Choose Folder");

    dialogs->Answers.push_back(dir.File("out"));
    form->edtSaveInPathChooseButton->trigger();
    ASSERT_EQ(dialogs->Calls.size(), 1u);
    EXPECT_EQ(dialogs->Calls[0].ProposedName, dir.File("Pictures") + "/") << "starts at the current folder";
    // The chosen folder came without a slash at its end, and the window adds one.
    EXPECT_EQ(form->edtSaveInPath->text().toStdString(), dir.File("out") + "/");
    EXPECT_EQ(Core().edtSaveInPath.Text, dir.File("out") + "/");

    form->edtSaveInPathChooseButton->trigger();  // cancelled: no answer left
    // Cancelling keeps the folder chosen before, and does not go back to the default or to an
    // empty text.
    EXPECT_EQ(Core().edtSaveInPath.Text, dir.File("out") + "/");
    EXPECT_TRUE(dialogs->Errors.empty());
}

}  // namespace
}  // namespace sw
