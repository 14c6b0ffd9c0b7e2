// The menu's commands through their keys, as a user presses them, and the
// preview at device pixels on a high-density screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QWheelEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "app/ui/image_view_widget.h"
#include "app/ui/main_window.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "run_program.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace sw {
namespace {

// Captions of the pages narrower than their text, each page shown in turn.
std::vector<std::string> CutCaptions(TForm1& form) {
    std::vector<std::string> cut;
    // Widgets on a hidden tab page report isVisible() as false, so a page must be current while
    // its captions are measured. The last page stays current afterwards; a caller that needs
    // another one has to select it again.
    for (int page = 0; page < form.PageControl1->count(); ++page) {
        form.PageControl1->setCurrentIndex(page);
        QCoreApplication::processEvents();  // the page's layout
        for (QWidget* w : form.PageControl1->currentWidget()->findChildren<QWidget*>()) {
            // The buttons inside text fields show an icon, not their text.
            if (qobject_cast<QLineEdit*>(w->parentWidget())) continue;
            auto* button = qobject_cast<QAbstractButton*>(w);
            auto* label = qobject_cast<QLabel*>(w);
            const QString text = button ? button->text() : label ? label->text() : QString();
            if (!w->isVisible() || text.isEmpty()) continue;
            // A wrapping label keeps its width and grows downwards, so it is judged by the height
            // its text needs at the present width. Other captions stand on one line and need the
            // width of their size hint.
            const bool fits = label && label->wordWrap() ? w->height() >= w->heightForWidth(w->width())
                                                         : w->width() >= w->sizeHint().width();
            if (!fits) cut.push_back(text.toStdString());
        }
    }
    return cut;
}

// Fixture with one shown form and a fresh directory for its settings file and pictures. The form
// receives the scripted dialogs, and the raw pointer kept here is for reading their records and
// feeding answers, so it is good only while the form lives. dir is declared before form and is
// therefore destroyed after it.
struct MenuTest : ::testing::Test {
    test::TempDir dir;
    test::TScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<TForm1> form;
    void SetUp() override {
        auto scripted = std::make_unique<test::TScriptedDialogs>();
        // Must come before the move below, which leaves scripted empty.
        dialogs = scripted.get();
        form = std::make_unique<TForm1>(dir.File("Stampwright.ini"), std::move(scripted));
        form->show();
        form->activateWindow();
        // Qt matches window shortcuts against the active window, so a key sent too early would run
        // nothing. A fatal failure here also keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // Sends the key to the window and not to a particular field, so a command has to answer
    // through its shortcut.
    void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(form.get(), static_cast<Qt::Key>(key), modifiers);
    }
    // Writes a picture of one colour into the test's directory and returns its full path, ready to
    // serve as a dialog answer. The name given also selects the kind of graphic that is created.
    std::string Picture(const std::string& name, int w, int h, TRgb color) {
        auto g = CreateGraphicForFile(name);
        test::MakeSolid(*g, w, h, color);
        g->SaveToFile(dir.File(name));
        return dir.File(name);
    }
};

// The steps share one form and build on each other: the recorded dialog calls add up (1 after
// opening, 2 after the first save, 3 after Save As), and the second Ctrl+S relies on the name
// given to the first. A step inserted between them shifts the later counts.
TEST_F(MenuTest, EachShortcutRunsItsCommand) {
    const TRgb green = MakeRgb(0, 160, 0);
    const std::string photo = Picture("photo.png", 300, 200, green);
    auto sig = CreateGraphicForFile("png");
    test::MakeSolid(*sig, 40, 20, MakeRgb(255, 255, 255));
    sig->Canvas().Brush.Color = clRed;
    sig->Canvas().FillRect({5, 5, 35, 15});
    sig->SaveToFile(dir.File("sig.png"));

    // Ctrl+O: the picture dialog; the title names the picture.
    dialogs->Answers.push_back(photo);
    Press(Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(dialogs->Calls.size(), 1u);
    EXPECT_EQ(dialogs->Calls[0].Title, "Load image");
    EXPECT_EQ(form->Edit1->text().toStdString(), photo);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("photo.png[*] \u2014 Stampwright"));
    EXPECT_FALSE(form->isWindowModified());
    EXPECT_EQ(form->RecentPictures(), std::vector<std::string>{photo});

    // A stamping marks the picture unsaved; Ctrl+Z brings back the picture
    // as it was before it, one step.
    form->Core().LoadSignatureFN(dir.File("sig.png"));
    form->Button4->click();
    EXPECT_TRUE(form->isWindowModified());
    // A reference and not a copy, so the checks after the stamp and after the undo read the pixels
    // of that moment. The point (283, 189) lies near the bottom-right corner of the 300 x 200
    // picture, where the red bar of the signature lands.
    const TDibGraphic& main = form->Core().ImageScrollBox.Graphic();
    EXPECT_EQ(main.GetRGB(283, 189), MakeRgb(255, 0, 0));
    Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(main.GetRGB(283, 189), green);
    // Stamps again, so that the cleared modified mark below comes from the save and not from the
    // undo.
    form->Button4->click();

    // Ctrl+S without an earlier save asks for a name, then saves there
    // without asking again; the status bar names the file.
    dialogs->Answers.push_back(dir.File("out.png"));
    Press(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(dialogs->Calls.size(), 2u);
    EXPECT_EQ(form->StatusBar1->text().toStdString(), "Saved " + dir.File("out.png"));
    EXPECT_FALSE(form->isWindowModified());
    // With the first file gone, only a real second write can make it exist again. The window is
    // unmodified by then, so this also shows that Ctrl+S writes without pending changes.
    std::filesystem::remove(dir.File("out.png"));
    Press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(dialogs->Calls.size(), 2u);
    EXPECT_TRUE(FileExists(dir.File("out.png")));
    // Ctrl+Shift+S always asks.
    Press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    // No answer is queued any more, so this dialog counts as cancelled; the call is recorded all
    // the same.
    EXPECT_EQ(dialogs->Calls.size(), 3u);

    // The view: actual size, a step in and out, fit.
    TImageViewWidget* view = form->ImageScrollBox;
    Press(Qt::Key_1, Qt::ControlModifier);
    EXPECT_FALSE(view->FitsToPage());
    EXPECT_DOUBLE_EQ(view->Zoom(), 1.0);
    // At zoom 1 each picture pixel takes one unit of the view, hence the picture's own width of
    // 300.
    EXPECT_EQ(view->DisplayGeometry().Width, 300);
    // The zoom-in command has to accept the equals key without Shift as well. One step takes 1.0
    // to 1.5, and the step out below returns exactly to 1.0.
    QTest::keyClick(form.get(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view->Zoom(), 1.5);
    Press(Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view->Zoom(), 1.0);
    Press(Qt::Key_0, Qt::ControlModifier);
    EXPECT_TRUE(view->FitsToPage());

    // Page Down and Page Up in a document of three pages.
    const std::string pages = dir.File("pages.dcx");
    std::filesystem::copy_file(test::Fixture("dcx/3pages-im.dcx"), pages);
    form->OpenRecent(pages);  // not in the list yet: loads all the same
    Press(Qt::Key_PageDown);
    EXPECT_EQ(form->StatusBar1->text(), "Page 2 of 3");
    Press(Qt::Key_PageUp);
    EXPECT_EQ(form->StatusBar1->text(), "Page 1 of 3");
    EXPECT_EQ(form->RecentPictures().front(), pages);

    // Help, About: the version and the libraries.
    form->AboutAction->trigger();
    ASSERT_EQ(dialogs->Abouts.size(), 1u);
    EXPECT_TRUE(dialogs->Abouts[0].contains(QStringLiteral("libpng")));
    EXPECT_TRUE(dialogs->Abouts[0].contains(QStringLiteral("Qt ")));

    // Ctrl+Q closes the window.
    Press(Qt::Key_Q, Qt::ControlModifier);
    // Closing must only hide the window: the fixture still owns the form, reads it here and
    // deletes it later.
    EXPECT_FALSE(form->isVisible());
    // The streamed message is evaluated only when the check fails, so Errors[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(dialogs->Errors.empty()) << dialogs->Errors[0].toStdString();
}

TEST_F(MenuTest, StandardKeysAndEveryButtonReachableWithTab) {
    // The desktop's own keys come first, so that a remapping wins.
    const std::pair<QAction*, QKeySequence::StandardKey> standard[] = {
        {form->OpenPictureAction, QKeySequence::Open}, {form->SaveAction, QKeySequence::Save},
        {form->SaveAsAction, QKeySequence::SaveAs},    {form->QuitAction, QKeySequence::Quit},
        {form->UndoAction, QKeySequence::Undo},        {form->ZoomInAction, QKeySequence::ZoomIn}};
    // A standard key can have several bindings on a platform, and each must be among the action's
    // shortcuts. Where the platform has none, the inner loop checks nothing for that action.
    for (const auto& [action, key] : standard)
        for (const QKeySequence& binding : QKeySequence::keyBindings(key))
            EXPECT_TRUE(action->shortcuts().contains(binding)) << action->text().toStdString();
    // The bit test accepts any policy that includes Tab, such as StrongFocus, and not just
    // TabFocus itself.
    for (QPushButton* button : form->findChildren<QPushButton*>())
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus) << button->objectName().toStdString();
    // The buttons inside the fields answer a key while the field has focus.
    form->PageControl1->setCurrentIndex(0);
    // The field can take the focus only while its page is shown, which is why the page is selected
    // first.
    form->Edit1->setFocus();
    Press(Qt::Key_Down, Qt::AltModifier);
    ASSERT_EQ(dialogs->Calls.size(), 1u);
    EXPECT_EQ(dialogs->Calls[0].Title, "Load image");
}

// Comparing with an empty list, instead of testing for emptiness, makes a failure print the
// captions that are cut.
TEST_F(MenuTest, EveryCaptionFitsThePanel) { EXPECT_EQ(CutCaptions(*form), std::vector<std::string>{}); }

TEST_F(MenuTest, EnterInTheFieldLoadsTheNamedPicture) {
    const std::string photo = Picture("typed.png", 30, 20, MakeRgb(1, 2, 3));
    form->PageControl1->setCurrentIndex(0);
    form->Edit1->setFocus();
    form->Edit1->setText(QString::fromStdString(photo));
    // The field on screen and the core keep separate texts; the core's changes when Return is
    // pressed.
    EXPECT_NE(form->Core().Edit1.Text, photo) << "typing alone names nothing";
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    EXPECT_EQ(form->Core().Edit1.Text, photo);
    EXPECT_EQ(form->Core().ImageScrollBox.Graphic().Width(), 30);
}

TEST_F(MenuTest, CtrlWheelZoomsAroundTheCursorAndTheWheelScrolls) {
    auto picture = std::make_unique<TDibGraphic>();
    // The picture has to outgrow the view or there would be nothing to scroll: at zoom 1.5 it
    // measures 1800 x 1350.
    test::MakeSolid(*picture, 1200, 900, MakeRgb(10, 20, 30));
    form->Core().ImageScrollBox.SetGraphic(std::move(picture));
    TImageViewWidget* view = form->ImageScrollBox;
    view->SetZoom(1.0);
    // A delta of 120 is one notch of an ordinary mouse wheel; positive turns away from the user.
    auto wheel = [view](QPoint at, int delta, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view, &event);
    };
    // Off centre on purpose. In a view 600 wide the point lies 100 left of the middle, and zooming
    // around the middle would shift the picture under it by 100 - 100 / 1.5, about 33 pixels, far
    // beyond the tolerance of 1 allowed for rounding below.
    const QPoint at(view->width() / 3, view->height() / 3);
    int x0, y0;
    view->DisplayGeometry().ViewToImage(at.x(), at.y(), x0, y0);
    wheel(at, 120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view->Zoom(), 1.5);
    int x1, y1;
    view->DisplayGeometry().ViewToImage(at.x(), at.y(), x1, y1);
    EXPECT_NEAR(x1, x0, 1);
    EXPECT_NEAR(y1, y0, 1);
    // Taken after the zoom, which may itself have moved the scroll position.
    const QPoint before = view->ScrollPosition();
    wheel(at, -120, Qt::NoModifier);
    EXPECT_EQ(view->ScrollPosition().y(), before.y() + 60) << "the wheel scrolls down";
}

// Run by the test below in a process of its own, under a scale factor of 2.
TEST(HighDpiChild, PreviewIsDrawnAtDevicePixels) {
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    // In an ordinary run of all tests the factor is not set and the test steps aside.
    if (!factor || std::string(factor) != "2") GTEST_SKIP() << "run by HighDpi with QT_SCALE_FACTOR=2";
    test::TempDir dir;
    auto dialogs = std::make_unique<test::TScriptedDialogs>();
    TForm1 form(dir.File("Stampwright.ini"), std::move(dialogs));
    form.show();
    auto picture = std::make_unique<TDibGraphic>();
    test::MakeSolid(*picture, 2000, 1500, MakeRgb(10, 20, 30));
    form.Core().ImageScrollBox.SetGraphic(std::move(picture));
    TImageViewWidget* view = form.ImageScrollBox;
    // Makes sure the factor took effect; at a ratio of 1 the doubled sizes below would mean
    // nothing.
    ASSERT_DOUBLE_EQ(view->devicePixelRatioF(), 2.0);
    const TDisplayGeometry& g = view->DisplayGeometry();
    ASSERT_FALSE(g.Empty());
    // The geometry counts logical units and the drawn image device pixels, so a preview 400 units
    // wide needs an image of 800.
    EXPECT_EQ(view->DisplayImage().Width, 2 * g.Width);
    EXPECT_EQ(view->DisplayImage().Height, 2 * g.Height);
    EXPECT_EQ(CutCaptions(form), std::vector<std::string>{});
    // Icons come at both densities.
    const QIcon icon = form.Edit1LoadButton->icon();
    EXPECT_EQ(icon.pixmap(QSize(16, 16), 2.0).deviceIndependentSize().toSize(), QSize(16, 16));
    // The same pixmap measured in device pixels: 16 units at ratio 2 make 32. An icon held only at
    // 16 pixels would fall short here.
    EXPECT_EQ(icon.pixmap(QSize(16, 16), 2.0).size(), QSize(32, 32));
}

// Qt reads the scale factor when the application object is created, which happens before the first
// test, so this program starts itself again with the variable set and runs the one child test.
TEST(HighDpi, UnderScaleFactorTwoThePreviewHasDevicePixels) {
    char self[4096];
    // readlink adds no terminator, so one byte of the buffer is kept free for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const test::ToolResult run = test::RunTool(std::string("QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 '") + self +
                                               "' --gtest_filter=HighDpiChild.PreviewIsDrawnAtDevicePixels");
    // An exit status of 0 is not enough: a skipped child test, or a filter that matches no test,
    // can end with 0 too. The output must therefore report one passed test and no skipped one.
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("SKIPPED"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace sw
