/*
 * Drives TFormStorage against real ini files in a temporary folder and checks both directions:
 * what Restore puts into the controls of a TAppCore, and the exact bytes Save writes back. The
 * usual path is to write an ini, build a fresh core, bind a storage to the file's path, restore,
 * and then look at the core or at the file again. Restore has to come before Save, because a save
 * without it writes nothing. Pictures named in the settings are made on the fly, so that loading
 * them can be checked by size and pixel. The process environment is shared by the tests, so the
 * one that changes it puts it back through a scoped guard.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/app_core.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "test_support.h"

namespace sw {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// The missing ini is itself the input: restoring from it leaves the controls at their defaults and
// still makes the next save count.
TEST(Settings, FirstSaveWritesEveryKeyInOrderWithTheDefaults) {
    TempDir dir;
    std::string ini = dir.File("Stampwright.ini");
    TAppCore core;
    TFormStorage storage(ini);
    // If this save wrote anything, a program that stopped before reading its settings would
    // replace the stored ones with defaults.
    storage.Save(core);
    EXPECT_FALSE(FileExists(ini)) << "saved before any restore";
    storage.Restore(core);
    storage.Save(core);
    // The whole file is compared, so a changed default, a new key or another order fails here.
    // Only the folder is computed, since it depends on the environment the test runs in.
    EXPECT_EQ(ReadFileBytes(ini),
              "[Form1]\n"
              "FormVersion=0\n"
              "ShowCmd=1\n"
              "Flags=0\n"
              "PixelsPerInch=96\n"
              "MinMaxPos=0,0,0,0\n"
              "NormPos=0,0,635,451\n"
              "accTranspareancyBackground_ItemIndex=-1\n"
              "accTranspareancyColor_ItemIndex=-1\n"
              "cbIsTranspareancy_Checked=FALSE\n"
              "Edit1_Text=Image File name\n"
              "Edit2_Text=Load Signature\n"
              "edtPadding_Text=5\n"
              "edtWidthPercent_Text=8\n"
              "PageControl1_TabIndex=1\n"
              "Panel1_Width=206\n"
              "ComboBox1_ItemIndex=0\n"
              "ComboBox1_Text=Bottom Right\n"
              "PageControl1_ActivePage=TabSheet2\n"
              "cbSaveInPath_Checked=FALSE\n"
              "edtSaveInPath_Text=" +
                  DefaultSaveInPath() +
                  "\n"
                  "PageControl1_Width=206\n"
                  "rgResizeSaveTypes_ItemIndex=-1\n"
                  "cbKeepJpegQuality_Checked=FALSE\n"
                  "\n");
}

// Sets environment variables for the length of a test.
class ScopedEnv {
public:
    // The old value has to be recorded before setenv replaces it.
    void Set(const char* name, const std::string& value) {
        Remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void Unset(const char* name) {
        Remember(name);
        ::unsetenv(name);
    }
    // Undoes the changes newest first, so that a variable changed twice ends at its first recorded
    // value. XDG_PICTURES_DIR below is unset and then set: saved_ holds its original state and
    // then nullopt, and walking backwards unsets it first and restores the original last. Walking
    // forwards would leave it unset.
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    void Remember(const char* name) {
        // The text is copied at once, because the pointer from getenv may not outlive a later
        // setenv. A null pointer is kept as nullopt, so that an unset variable is not brought back
        // as an empty one.
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    // One entry for each change, not for each variable, in the order the changes were made; the
    // destructor relies on that order.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Adds one source at a time, each overriding the one before: the home folder, then the entry in
// user-dirs.dirs, then the environment variable. The result ends in a slash each time, though none
// of the sources has one.
TEST(Settings, SeparateFolderDefaultsToThePicturesFolder) {
    TempDir dir;
    ScopedEnv env;
    env.Set("HOME", dir.Path());
    // Keeps the real user's user-dirs.dirs out of the test. The folder does not exist yet, which
    // is what makes the first expectation fall back to home.
    env.Set("XDG_CONFIG_HOME", dir.File("config"));
    env.Unset("XDG_PICTURES_DIR");
    EXPECT_EQ(DefaultSaveInPath(), dir.Path() + "/") << "no pictures folder: home";
    std::filesystem::create_directories(dir.File("config"));
    // The entry wanted comes after a comment and another folder's entry, and its $HOME has to be
    // expanded to the temporary folder.
    WriteFileBytes(dir.File("config/user-dirs.dirs"),
                   "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                   "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(DefaultSaveInPath(), dir.Path() + "/Bilder/");
    // user-dirs.dirs still names Bilder at this point, so this shows that the variable wins over
    // the file.
    env.Set("XDG_PICTURES_DIR", "/srv/photos");
    EXPECT_EQ(DefaultSaveInPath(), "/srv/photos/");
    // Built only now because the core takes its default folder when it is constructed.
    TAppCore core;
    EXPECT_EQ(core.edtSaveInPath.Text, "/srv/photos/");
}

TEST(Settings, RoundTripKeepsHandAddedEntriesAndAPlacementFromAnotherScreen) {
    TempDir dir;
    std::string ini = dir.File("Stampwright.ini");
    WriteFileBytes(ini,
                   "[Custom]\n"
                   "note=added by hand\n"
                   "\n"
                   "[Form1]\n"
                   "FormVersion=0\n"
                   "ShowCmd=3\n"
                   "Flags=2\n"
                   "PixelsPerInch=120\n"
                   "MinMaxPos(1920x1080)=-1,-1,-8,-8\n"
                   "MinMaxPos=-1,-1,-8,-8\n"
                   "NormPos(1920x1080)=100,50,900,650\n"
                   "NormPos=100, 50 ,900,650\n"
                   "accTranspareancyBackground_ItemIndex=15\n"
                   "accTranspareancyColor_ItemIndex=9\n"
                   "cbIsTranspareancy_Checked=yes\n"
                   "Edit1_Text=/no such/photo one.jpg\n"
                   "Edit2_Text=/no such/logo.png\n"
                   "edtPadding_Text=12\n"
                   "edtWidthPercent_Text=25\n"
                   "PageControl1_TabIndex=0\n"
                   "Panel1_Width=250\n"
                   "ComboBox1_ItemIndex=3\n"
                   "ComboBox1_Text=Top Left\n"
                   "PageControl1_ActivePage=TabSheet1\n"
                   "HandAdded=keep me\n"
                   "cbSaveInPath_Checked=TRUE\n"
                   "edtSaveInPath_Text=out/\n"
                   "PageControl1_Width=244\n"
                   "rgResizeSaveTypes_ItemIndex=2\n"
                   "\n"
                   "[After]\n"
                   "z=1\n");
    TAppCore core;
    TFormStorage storage(ini);
    std::optional<TFormPlacement> applied;
    // Has to be set before Restore, which calls it. The optional stays empty if the call never
    // comes, and the copy can be examined afterwards.
    storage.OnApplyPlacement = [&](const TFormPlacement& p) { applied = p; };
    storage.Restore(core);

    // The placement was read and handed over, but belongs to a 120 dpi screen.
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->ShowCmd, 3);
    EXPECT_EQ(applied->PixelsPerInch, 120);
    EXPECT_EQ(applied->NormalPosition, (TRect{100, 50, 900, 650}));
    // The maximised position is the second pair of MinMaxPos; the first pair, -1,-1, is not
    // checked here.
    EXPECT_EQ(applied->MaxPosition, (TPoint{-8, -8}));
    const std::vector<TRect> screen = {{0, 0, 1920, 1080}};
    // The rectangle fits this monitor, so only the difference between 96 and 120 dpi rejects it;
    // the next line changes nothing but the dpi.
    EXPECT_FALSE(PlacementApplies(*applied, 96, screen));
    EXPECT_TRUE(PlacementApplies(*applied, 120, screen));
    EXPECT_FALSE(PlacementApplies(*applied, 120, {{0, 0, 800, 600}}));  // bottom-right off every monitor
    // The two corners may lie on different monitors: 100,50 is on the first, and 900,650 is on the
    // second, which spans 800 to 1600 across and 0 to 900 down.
    EXPECT_TRUE(PlacementApplies(*applied, 120, {{0, 0, 800, 600}, {800, 0, 1600, 900}}));

    // Every control value came back all the same.
    EXPECT_EQ(core.accTranspareancyBackground.ItemIndex, 15);
    EXPECT_EQ(core.accTranspareancyColor.ItemIndex, 9);
    EXPECT_TRUE(core.cbIsTranspareancy.Checked);
    EXPECT_EQ(core.Edit1.Text, "/no such/photo one.jpg");
    EXPECT_EQ(core.Edit2.Text, "/no such/logo.png");
    EXPECT_EQ(core.edtPadding.Text, "12");
    EXPECT_EQ(core.edtWidthPercent.Text, "25");
    EXPECT_EQ(core.PageControl1.TabIndex, 0);
    EXPECT_EQ(core.PageControl1.ActivePage, "TabSheet1");
    EXPECT_EQ(core.Panel1.Width, 250);
    EXPECT_EQ(core.ComboBox1.ItemIndex, 3);
    EXPECT_EQ(core.ComboBox1.Text, "Top Left");
    EXPECT_TRUE(core.cbSaveInPath.Checked);
    EXPECT_EQ(core.edtSaveInPath.Text, "out/");
    EXPECT_EQ(core.PageControl1.Width, 244);
    EXPECT_EQ(core.rgResizeSaveTypes.ItemIndex, 2);
    // Pictures that no longer exist are skipped without a word.
    EXPECT_TRUE(core.ImageScrollBox.Graphic().IsEmpty());

    core.Edit1.Text = "/pictures/next.jpg";
    core.cbIsTranspareancy.Checked = false;
    storage.Save(core);
    // Against the input, the two edited controls differ, NormPos has lost its blanks, and the key
    // the file lacked is added at the end of its own section, not at the end of the file. Foreign
    // sections, the hand-added key and the entries for a screen size stay where they were.
    EXPECT_EQ(ReadFileBytes(ini),
              "[Custom]\n"
              "note=added by hand\n"
              "\n"
              "[Form1]\n"
              "FormVersion=0\n"
              "ShowCmd=3\n"
              "Flags=2\n"
              "PixelsPerInch=120\n"
              "MinMaxPos(1920x1080)=-1,-1,-8,-8\n"
              "MinMaxPos=-1,-1,-8,-8\n"
              "NormPos(1920x1080)=100,50,900,650\n"
              "NormPos=100,50,900,650\n"
              "accTranspareancyBackground_ItemIndex=15\n"
              "accTranspareancyColor_ItemIndex=9\n"
              "cbIsTranspareancy_Checked=FALSE\n"
              "Edit1_Text=/pictures/next.jpg\n"
              "Edit2_Text=/no such/logo.png\n"
              "edtPadding_Text=12\n"
              "edtWidthPercent_Text=25\n"
              "PageControl1_TabIndex=0\n"
              "Panel1_Width=250\n"
              "ComboBox1_ItemIndex=3\n"
              "ComboBox1_Text=Top Left\n"
              "PageControl1_ActivePage=TabSheet1\n"
              "HandAdded=keep me\n"
              "cbSaveInPath_Checked=TRUE\n"
              "edtSaveInPath_Text=out/\n"
              "PageControl1_Width=244\n"
              "rgResizeSaveTypes_ItemIndex=2\n"
              "cbKeepJpegQuality_Checked=FALSE\n"
              "\n"
              "[After]\n"
              "z=1\n"
              "\n");
}

// What happens to a bad value depends on the control. Text that is no number or boolean leaves the
// control alone, but an empty number counts as 0. Out of range, a tab index of 7 is ignored, a
// position of 9 goes to the default 0 even from 2, a save type of 9 is cut to the last, 3, and a
// colour of 16 becomes -1.
TEST(Settings, ValuesThatDoNotConvertLeaveTheControlAsItWas) {
    struct Case {
        const char* line;
        // Moves the control away from its default where the default could hide the result. The
        // checkbox starts unchecked, so "no" proves something only if it was checked before, and
        // "maybe" only if it stays checked.
        std::function<void(TAppCore&)> before;
        std::function<void(const TAppCore&)> check;
    } cases[] = {
        {"cbIsTranspareancy_Checked=yes", nullptr, [](const TAppCore& c) { EXPECT_TRUE(c.cbIsTranspareancy.Checked); }},
        {"cbIsTranspareancy_Checked=Y", nullptr, [](const TAppCore& c) { EXPECT_TRUE(c.cbIsTranspareancy.Checked); }},
        {"cbIsTranspareancy_Checked=-3", nullptr, [](const TAppCore& c) { EXPECT_TRUE(c.cbIsTranspareancy.Checked); }},
        {"cbIsTranspareancy_Checked=0", [](TAppCore& c) { c.cbIsTranspareancy.Checked = true; },
         [](const TAppCore& c) { EXPECT_FALSE(c.cbIsTranspareancy.Checked); }},
        {"cbIsTranspareancy_Checked=no", [](TAppCore& c) { c.cbIsTranspareancy.Checked = true; },
         [](const TAppCore& c) { EXPECT_FALSE(c.cbIsTranspareancy.Checked); }},
        {"cbIsTranspareancy_Checked=maybe", [](TAppCore& c) { c.cbIsTranspareancy.Checked = true; },
         [](const TAppCore& c) { EXPECT_TRUE(c.cbIsTranspareancy.Checked); }},
        {"Panel1_Width=wide", nullptr, [](const TAppCore& c) { EXPECT_EQ(c.Panel1.Width, 206); }},
        {"Panel1_Width=", nullptr, [](const TAppCore& c) { EXPECT_EQ(c.Panel1.Width, 0); }},
        {"PageControl1_ActivePage=TabSheet3", nullptr,
         [](const TAppCore& c) { EXPECT_EQ(c.PageControl1.TabIndex, 2); }},
        {"PageControl1_ActivePage=NoSuchPage", nullptr,
         [](const TAppCore& c) {
             EXPECT_EQ(c.PageControl1.ActivePage, "TabSheet2");
             // Name and index move together: an unknown name changes neither, while TabSheet3 in
             // the case above takes the index to 2.
             EXPECT_EQ(c.PageControl1.TabIndex, 1);
         }},
        {"PageControl1_TabIndex=7", nullptr, [](const TAppCore& c) { EXPECT_EQ(c.PageControl1.TabIndex, 1); }},
        {"ComboBox1_ItemIndex=-1", [](TAppCore& c) { c.ComboBox1.ItemIndex = 2; },
         [](const TAppCore& c) { EXPECT_EQ(c.ComboBox1.ItemIndex, 0); }},
        {"ComboBox1_ItemIndex=9", [](TAppCore& c) { c.ComboBox1.ItemIndex = 2; },
         [](const TAppCore& c) { EXPECT_EQ(c.ComboBox1.ItemIndex, 0); }},
        {"rgResizeSaveTypes_ItemIndex=9", nullptr,
         [](const TAppCore& c) { EXPECT_EQ(c.rgResizeSaveTypes.ItemIndex, 3); }},
        {"accTranspareancyColor_ItemIndex=16", [](TAppCore& c) { c.accTranspareancyColor.ItemIndex = 4; },
         [](const TAppCore& c) { EXPECT_EQ(c.accTranspareancyColor.ItemIndex, -1); }},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        WriteFileBytes(dir.File("s.ini"), std::string("[Form1]\n") + c.line + "\n");
        // A new core for each case, so that a value left by one line cannot satisfy the check of
        // the next.
        TAppCore core;
        // A nullptr in the table makes an empty std::function, and calling that would throw.
        if (c.before) c.before(core);
        TFormStorage storage(dir.File("s.ini"));
        storage.Restore(core);
        c.check(core);
    }
}

// Only a negative version blocks the restore. Other tests here leave FormVersion out and their
// values are still read.
TEST(Settings, NegativeFormVersionRestoresNothing) {
    TempDir dir;
    WriteFileBytes(dir.File("s.ini"), "[Form1]\nFormVersion=-1\nEdit1_Text=/x.jpg\nedtPadding_Text=9\n");
    TAppCore core;
    TFormStorage storage(dir.File("s.ini"));
    storage.Restore(core);
    EXPECT_EQ(core.Edit1.Text, "Image File name");
    EXPECT_EQ(core.edtPadding.Text, "5");
}

TEST(Settings, AfterRestoreLoadsThePicturesTheSettingsName) {
    TempDir dir;
    // The extension in the name picks the format, and nothing is on disk until SaveToFile. PPM
    // stores pixels without loss, so the colours can be compared exactly.
    auto make = [&](const std::string& name, int w, int h, TRgb color) {
        auto g = CreateGraphicForFile(name);
        test::MakeSolid(*g, w, h, color);
        g->SaveToFile(dir.File(name));
    };
    make("main.ppm", 30, 20, MakeRgb(10, 20, 30));
    make("sig.ppm", 8, 4, MakeRgb(200, 0, 0));
    WriteFileBytes(dir.File("s.ini"),
                   "[Form1]\nEdit1_Text=" + dir.File("main.ppm") + "\nEdit2_Text=" + dir.File("sig.ppm") + "\n");
    TAppCore core;
    int signatureRedraws = 0;
    // Connected before Restore, since the pictures are loaded inside it. The test asks for at
    // least one call, so extra redraws are allowed.
    core.ImageScrollBox1.OnPictureChanged = [&] { ++signatureRedraws; };
    TFormStorage storage(dir.File("s.ini"));
    storage.Restore(core);

    const TDibGraphic& main = core.ImageScrollBox.Graphic();
    EXPECT_EQ(main.Width(), 30);
    EXPECT_EQ(main.GetRGB(5, 5), MakeRgb(10, 20, 30));
    // The main picture has to arrive in this second box too; 29,19 is the last pixel of a 30 by 20
    // picture, so the whole of it is there.
    EXPECT_EQ(core.ImageScrollBox2.Graphic().Width(), 30);
    EXPECT_EQ(core.ImageScrollBox2.Graphic().GetRGB(29, 19), MakeRgb(10, 20, 30));
    const TDibGraphic& sig = core.ImageScrollBox1.Graphic();
    EXPECT_EQ(sig.Width(), 8);
    // Loading the signature also makes it transparent, with the colour taken from its top left
    // pixel, and puts its box in selection mode.
    EXPECT_TRUE(sig.Transparent());
    EXPECT_EQ(sig.TransparentPixel, tpTopLeft);
    EXPECT_EQ(core.ImageScrollBox1.MouseMode, mmSelect);
    EXPECT_GE(signatureRedraws, 1);
}

// The index wins whichever line comes first in the file, and the text is then set from it. Without
// an index the stored text is ignored too: "Top Left" alone gives 0 and "Bottom Right".
TEST(Settings, TheIndexDecidesThePositionTextOnRestore) {
    struct Case {
        const char* lines;
        int index;
        const char* text;
    } cases[] = {
        {"ComboBox1_ItemIndex=2\nComboBox1_Text=Top Left\n", 2, "Top Right"},
        {"ComboBox1_Text=Top Left\nComboBox1_ItemIndex=1\n", 1, "Bottom Left"},
        {"ComboBox1_Text=Top Left\n", 0, "Bottom Right"},
        // No corner for the index (an edited text, a hand-edited file): the
        // box's default, so that what it shows is what gets stamped.
        {"ComboBox1_ItemIndex=-1\nComboBox1_Text=Middle\n", 0, "Bottom Right"},
        {"ComboBox1_ItemIndex=4\nComboBox1_Text=Top Left\n", 0, "Bottom Right"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        WriteFileBytes(dir.File("s.ini"), std::string("[Form1]\n") + c.lines);
        TAppCore core;
        TFormStorage storage(dir.File("s.ini"));
        storage.Restore(core);
        EXPECT_EQ(core.ComboBox1.ItemIndex, c.index);
        EXPECT_EQ(core.ComboBox1.Text, c.text);
    }
}

TEST(Settings, AStoredPictureThatNoLongerReadsLeavesTheSignatureLoaded) {
    TempDir dir;
    auto sig = CreateGraphicForFile("sig.ppm");
    test::MakeSolid(*sig, 8, 4, MakeRgb(200, 0, 0));
    sig->SaveToFile(dir.File("sig.ppm"));
    auto main = CreateGraphicForFile("main.jpg");
    test::MakeSolid(*main, 30, 20, MakeRgb(10, 20, 30));
    main->SaveToFile(dir.File("main.jpg"));
    // Its first bytes overwritten: no longer a JPEG.
    std::string bytes = ReadFileBytes(dir.File("main.jpg"));
    // The replacement is 16 characters long, like the bytes it covers, so the file keeps its size
    // and only its start is wrong.
    bytes.replace(0, 16, "damaged damaged ");
    WriteFileBytes(dir.File("main.jpg"), bytes);
    WriteFileBytes(dir.File("s.ini"),
                   "[Form1]\nEdit1_Text=" + dir.File("main.jpg") + "\nEdit2_Text=" + dir.File("sig.ppm") + "\n");

    {
        TAppCore core;
        TFormStorage storage(dir.File("s.ini"));
        // The error reaches the caller, yet the signature must be loaded and transparent by then,
        // so a bad photo does not cost the user the signature.
        EXPECT_ANY_THROW(storage.Restore(core));
        EXPECT_TRUE(core.ImageScrollBox.Graphic().IsEmpty());
        EXPECT_EQ(core.ImageScrollBox1.Graphic().Width(), 8);
        EXPECT_TRUE(core.ImageScrollBox1.Graphic().Transparent());
    }
    {
        // Without the main picture (one-shot mode) nothing fails at all.
        TAppCore core;
        TFormStorage storage(dir.File("s.ini"));
        // The photo's path still comes back into Edit1, but the damaged file behind it is not
        // loaded, so nothing throws.
        storage.Restore(core, TRestorePictures::SignatureOnly);
        EXPECT_TRUE(core.ImageScrollBox.Graphic().IsEmpty());
        EXPECT_EQ(core.Edit1.Text, dir.File("main.jpg"));
        EXPECT_EQ(core.ImageScrollBox1.Graphic().Width(), 8);
    }
    {
        // A damaged signature still stops the restore.
        WriteFileBytes(dir.File("sig.ppm"), "P7 damaged");
        TAppCore core;
        TFormStorage storage(dir.File("s.ini"));
        // The main picture is left out here as well, so the exception can come only from the
        // signature.
        EXPECT_ANY_THROW(storage.Restore(core, TRestorePictures::SignatureOnly));
    }
}

}  // namespace
}  // namespace sw
