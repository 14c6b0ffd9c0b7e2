#include "app/app_core.h"

#include <gtest/gtest.h>

#include "image/format_table.h"
#include "image/stream.h"
#include "test_support.h"

namespace sw {
namespace {

using test::TempDir;

void SavePicture(const std::string& fileName, int w, int h, TRgb color) {
    auto g = CreateGraphicForFile(fileName);
    test::MakeSolid(*g, w, h, color);
    g->SaveToFile(fileName);
}

TEST(AppCore, LoadStampSaveUsesTheControlValues) {
    TempDir dir;
    const TRgb blue = MakeRgb(0, 0, 200), red = MakeRgb(255, 0, 0), white = MakeRgb(255, 255, 255);
    SavePicture(dir.File("photo.ppm"), 100, 80, blue);
    // A 20 x 10 signature: a white frame (its background) round a red core.
    auto sig = CreateGraphicForFile("ppm");
    test::MakeSolid(*sig, 20, 10, white);
    for (int y = 2; y < 8; ++y)
        for (int x = 2; x < 18; ++x) sig->SetRGB(x, y, red);
    sig->SaveToFile(dir.File("sig.ppm"));

    TAppCore core;
    core.Edit2.Text = dir.File("sig.ppm");
    core.LoadSignatureFN();
    core.LoadImageFN(dir.File("photo.ppm"));
    EXPECT_EQ(core.Edit1.Text, dir.File("photo.ppm"));
    EXPECT_EQ(core.ImageScrollBox.MouseMode, mmSelect);
    core.RefreshPristine();

    int redraws = 0;
    core.ImageScrollBox.OnPictureChanged = [&] { ++redraws; };
    core.edtWidthPercent.Text = "20";  // 20 x 10 on a 100 wide picture: its own size
    core.edtPadding.Text = "3";
    core.ComboBox1.ItemIndex = 3;      // Top Left: (3, 3, 23, 13)
    EXPECT_EQ(core.DrawSignature(), TStampResult::Stamped);
    EXPECT_EQ(redraws, 1);
    const TDibGraphic& main = core.ImageScrollBox.Graphic();
    EXPECT_EQ(main.GetRGB(10, 8), red);
    EXPECT_EQ(main.GetRGB(4, 4), blue);  // the signature's background is left out
    EXPECT_EQ(core.FUndoGraphic.GetRGB(10, 8), blue);
    EXPECT_EQ(core.ImageScrollBox2.Graphic().GetRGB(10, 8), blue) << "the pristine copy was drawn into";

    // Moving the stamp leaves only the new one.
    core.ComboBox1.ItemIndex = 2;  // Top Right: (77, 3, 97, 13)
    core.DrawSignature();
    EXPECT_EQ(main.GetRGB(10, 8), blue);
    EXPECT_EQ(main.GetRGB(87, 8), red);

    core.SaveImageFN("");
    auto saved = CreateGraphicForFile("ppm");
    saved->LoadFromFile(dir.File("photo_new.ppm"));
    EXPECT_EQ(saved->GetRGB(87, 8), red);
    EXPECT_EQ(saved->GetRGB(10, 8), blue);
}

TEST(AppCore, FailedLoadKeepsTheNewNameAndAnEmptyPicture) {
    TempDir dir;
    TAppCore core;
    SavePicture(dir.File("a.ppm"), 10, 10, MakeRgb(1, 2, 3));
    core.LoadImageFN(dir.File("a.ppm"));
    EXPECT_THROW(core.LoadImageFN(dir.File("missing.ppm")), Exception);
    EXPECT_EQ(core.Edit1.Text, dir.File("missing.ppm"));
    test::WriteFileBytes(dir.File("bad.ppm"), "not a picture");
    EXPECT_THROW(core.LoadImageFN(dir.File("bad.ppm")), Exception);
    EXPECT_EQ(core.Edit1.Text, dir.File("bad.ppm"));
    EXPECT_TRUE(core.ImageScrollBox.Graphic().IsEmpty());

    // Width or margin that is not a number: restored, not drawn.
    core.edtPadding.Text = "5px";
    core.ImageScrollBox1.Graphic().NewImage(4, 4, ifTrueColor, nullptr, 72, 72);
    EXPECT_THROW(core.DrawSignature(), EConvertError);
    core.edtPadding.Text = "";
    EXPECT_EQ(core.DrawSignature(), TStampResult::Skipped);
}

}  // namespace
}  // namespace sw
