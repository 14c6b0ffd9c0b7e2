/*
 * Runs the watermark command on small pictures written to a temporary folder and checks the
 * resulting pixels. Each test loads a picture into a core, refreshes the pristine copy, writes the
 * opacity as text into the core's edit field and hands AddWatermark the name of a mark file. The
 * blend is read back from the scroll box's graphic and the state before it from the undo graphic.
 * Blends build up on the displayed picture, while stamping a signature goes back to the pristine
 * copy.
 */
#include "app/watermark_command.h"

#include <gtest/gtest.h>

#include "image/format_table.h"
#include "test_support.h"

namespace sw {
namespace {

using test::TempDir;

// Equal channels let one number stand for a pixel in the sums below. The cast keeps only the low
// eight bits, so v has to stay within 0 to 255.
TRgb Grey(int v) { return MakeRgb(uint8_t(v), uint8_t(v), uint8_t(v)); }

// The extension of fileName picks the graphic class and so the format written; the file need not
// exist beforehand.
void SavePicture(const std::string& fileName, int w, int h, TRgb color) {
    auto g = CreateGraphicForFile(fileName);
    test::MakeSolid(*g, w, h, color);
    g->SaveToFile(fileName);
}

// A watermark of one colour but for its top-left pixel, white: the colour
// the command leaves out.
void SaveMark(const std::string& fileName, int w, int h, TRgb color) {
    auto g = CreateGraphicForFile(fileName);
    test::MakeSolid(*g, w, h, color);
    g->SetRGB(0, 0, Grey(255));
    g->SaveToFile(fileName);
}

// A core with a 9 x 7 main picture of grey 100 (also the pristine copy).
void LoadPhoto(TAppCore& core, const TempDir& dir) {
    SavePicture(dir.File("photo.ppm"), 9, 7, Grey(100));
    core.LoadImageFN(dir.File("photo.ppm"));
    // Stamping restores from this copy, so it has to be taken after the load and before any blend.
    core.RefreshPristine();
}

TEST(WatermarkCommand, BlendsCentredAndSnapshotsFirst) {
    TempDir dir;
    TAppCore core;
    LoadPhoto(core, dir);
    SaveMark(dir.File("mark.ppm"), 4, 3, Grey(200));
    int redraws = 0;
    // Hooked up after the photo is loaded, so the count covers the command alone.
    core.ImageScrollBox.OnPictureChanged = [&] { ++redraws; };
    core.edtOpacity.Text = "33";
    AddWatermark(core, dir.File("mark.ppm"));
    const TDibGraphic& g = core.ImageScrollBox.Graphic();
    // (9 - 4) / 2 = 2 and (7 - 3) / 2 = 2: columns 2..5, rows 2..4, but for
    // the mark's transparent top-left pixel at (2, 2).
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            const bool covered = x >= 2 && x < 6 && y >= 2 && y < 5 && !(x == 2 && y == 2);
            // At 33 percent a covered pixel becomes 0.33 * 200 + 0.67 * 100 = 66 + 67 = 133.
            EXPECT_EQ(g.GetRGB(x, y), covered ? Grey(133) : Grey(100)) << x << "," << y;
        }
    EXPECT_EQ(core.FUndoGraphic.GetRGB(3, 3), Grey(100));
    EXPECT_EQ(redraws, 1);
}

TEST(WatermarkCommand, LargerWatermarkIsCentredAtANegativePosition) {
    TempDir dir;
    TAppCore core;
    LoadPhoto(core, dir);
    // 14 x 10 with one black pixel at (3, 1): (9 - 14) / 2 = -2 and
    // (7 - 10) / 2 = -1 (toward zero) put it at (1, 0).
    auto mark = CreateGraphicForFile("ppm");
    test::MakeSolid(*mark, 14, 10, Grey(255));
    mark->SetRGB(3, 1, Grey(0));
    mark->SaveToFile(dir.File("big.ppm"));
    // Full opacity replaces the pixel outright, so the black dot must arrive as exactly 0.
    core.edtOpacity.Text = "100";
    AddWatermark(core, dir.File("big.ppm"));
    const TDibGraphic& g = core.ImageScrollBox.Graphic();
    EXPECT_EQ(g.GetRGB(1, 0), Grey(0));
    // The white around it is the mark's transparent colour.
    EXPECT_EQ(g.GetRGB(0, 0), Grey(100));
    EXPECT_EQ(g.GetRGB(8, 6), Grey(100));
}

TEST(WatermarkCommand, OpacityKeepsItsLowEightBits) {
    TempDir dir;
    TAppCore core;
    LoadPhoto(core, dir);
    SaveMark(dir.File("mark.ppm"), 9, 7, Grey(0));
    core.edtOpacity.Text = "300";  // 300 mod 256 = 44: round(56 * 100 / 100) = 56
    AddWatermark(core, dir.File("mark.ppm"));
    EXPECT_EQ(core.ImageScrollBox.Graphic().GetRGB(4, 3), Grey(56));
}

TEST(WatermarkCommand, TwiceBlendsTwiceAndAPreviewRemovesBoth) {
    TempDir dir;
    TAppCore core;
    LoadPhoto(core, dir);
    // The mark is as large as the picture, so it lands at (0, 0) and covers (1, 1); only the
    // corner is left out.
    SaveMark(dir.File("mark.ppm"), 9, 7, Grey(0));
    SavePicture(dir.File("sig.ppm"), 4, 4, Grey(0));
    core.Edit2.Text = dir.File("sig.ppm");
    core.LoadSignatureFN();
    core.edtOpacity.Text = "50";
    AddWatermark(core, dir.File("mark.ppm"));
    EXPECT_EQ(core.ImageScrollBox.Graphic().GetRGB(1, 1), Grey(50));
    AddWatermark(core, dir.File("mark.ppm"));
    EXPECT_EQ(core.ImageScrollBox.Graphic().GetRGB(1, 1), Grey(25));
    // Each call takes a new snapshot: after 100, 50, 25 the undo graphic holds 50, a single step
    // back and not the loaded picture.
    EXPECT_EQ(core.FUndoGraphic.GetRGB(1, 1), Grey(50));
    core.DrawSignature();
    EXPECT_EQ(core.ImageScrollBox.Graphic().GetRGB(1, 1), Grey(100)) << "stamping starts from the pristine copy";
}

TEST(WatermarkCommand, TheLogosBackgroundLeavesNoBoxBehind) {
    // A 5 x 5 logo, black in a white frame, on a 256-colour picture and on
    // a true-colour one: the frame is the logo's transparent colour.
    for (const char* photo : {"photo.pcx", "photo.ppm"}) {
        SCOPED_TRACE(photo);
        TempDir dir;
        TAppCore core;
        auto g = CreateGraphicForFile(photo);
        g->NewImage(9, 7, std::string(photo) == "photo.pcx" ? ifColor256 : ifTrueColor, nullptr, 72, 72);
        // Columns 0 to 3 are black and the rest white, so the logo's core straddles the edge and
        // is blended over both.
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) g->SetRGB(x, y, x < 4 ? Grey(0) : Grey(255));
        g->SaveToFile(dir.File(photo));
        TDibGraphic before;
        before.Assign(g.get());
        core.LoadImageFN(dir.File(photo));
        core.RefreshPristine();

        auto logo = CreateGraphicForFile("logo.ppm");
        test::MakeSolid(*logo, 5, 5, Grey(255));
        for (int y = 1; y < 4; ++y)
            for (int x = 1; x < 4; ++x) logo->SetRGB(x, y, Grey(0));
        logo->SaveToFile(dir.File("logo.ppm"));
        core.edtOpacity.Text = "50";
        AddWatermark(core, dir.File("logo.ppm"));

        // The logo lands at (2, 1): its core covers columns 3..5, rows 2..4,
        // where the picture takes the blend (or its nearest palette colour).
        TDibGraphic blended;
        blended.Assign(&before);
        // Black over black stays 0 in column 3; black over white at 50 percent gives 127.5,
        // rounded to 128, in columns 4 and 5.
        for (int y = 2; y <= 4; ++y)
            for (int x = 3; x <= 5; ++x) blended.SetRGB(x, y, Grey(x < 4 ? 0 : 128));
        const TDibGraphic& out = core.ImageScrollBox.Graphic();
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                const TRgb expected = blended.GetRGB(x, y);
                EXPECT_EQ(out.GetRGB(x, y), expected) << x << "," << y;
            }
    }
}

TEST(WatermarkCommand, BadExtensionOrOpacityChangesNothing) {
    TempDir dir;
    TAppCore core;
    LoadPhoto(core, dir);
    SavePicture(dir.File("mark.ppm"), 9, 7, Grey(0));
    test::WriteFileBytes(dir.File("mark.xyz"), "not a picture");
    // A valid opacity, so the error below can come only from the extension.
    core.edtOpacity.Text = "33";
    try {
        AddWatermark(core, dir.File("mark.xyz"));
        ADD_FAILURE() << "no error";
    } catch (const EOrmelinError& e) {
        EXPECT_STREQ(e.what(), "Graphic files of .xyz format are not supported or not registered");
    }
    core.edtOpacity.Text = "3.5";
    // The mark itself is readable here, which leaves the fractional opacity as the cause: the text
    // must be a whole number.
    EXPECT_THROW(AddWatermark(core, dir.File("mark.ppm")), EConvertError);
    EXPECT_EQ(core.ImageScrollBox.Graphic().GetRGB(4, 3), Grey(100));
    // Still empty after both failures: the command raises before it takes its snapshot, so a
    // failed call leaves no undo step.
    EXPECT_TRUE(core.FUndoGraphic.IsEmpty());
}

}  // namespace
}  // namespace sw
