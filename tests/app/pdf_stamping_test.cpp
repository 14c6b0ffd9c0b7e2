// A PDF through the main view: the first page is decoded, the document rides
// along, and the stamped page is saved with the other page beside it, as
// one-shot stamping does.
#include <gtest/gtest.h>

#include "app/app_core.h"
#include "formats/pdf_writer.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "test_support.h"

namespace sw {
namespace {

TEST(PdfStamping, FirstPageIsStampedAndTheOtherPageKept) {
    test::TempDir dir;
    const TRgb blue = MakeRgb(0, 0, 200), red = MakeRgb(255, 0, 0), white = MakeRgb(255, 255, 255);
    TPdfGraphic writer;
    writer.MultiSaveToFile(dir.File("scan.pdf"), 2, [&](int n, bool& freeGraphic) {
        auto* page = new TDibGraphic;
        page->NewImage(160 * n, 96, ifTrueColor, nullptr, 96, 96);
        page->Fill(blue);
        freeGraphic = true;
        return page;
    });
    auto sig = CreateGraphicForFile("ppm");
    test::MakeSolid(*sig, 32, 16, white);
    for (int y = 2; y < 14; ++y)
        for (int x = 2; x < 30; ++x) sig->SetRGB(x, y, red);
    sig->SaveToFile(dir.File("sig.ppm"));

    TAppCore core;
    core.Edit2.Text = dir.File("sig.ppm");
    core.LoadSignatureFN();
    core.LoadImageFN(dir.File("scan.pdf"));
    TDibGraphic& main = core.ImageScrollBox.Graphic();
    EXPECT_EQ(main.FrameCount(), 0);
    ASSERT_TRUE(main.SourceDocument);
    EXPECT_EQ(main.SourceDocument->PageCount, 2);
    EXPECT_EQ(main.SourceDocument->PageNo, 1);
    EXPECT_EQ(main.Width(), 160);
    EXPECT_EQ(main.XDotsPerInch(), 96);

    core.RefreshPristine();
    core.edtWidthPercent.Text = "20";  // 32 x 16 on a 160 wide page: its own size
    core.edtPadding.Text = "16";
    core.ComboBox1.ItemIndex = 3;  // Top Left: (16, 16, 48, 32)
    ASSERT_EQ(core.DrawSignature(), TStampResult::Stamped);
    core.SaveImageFN("");

    TPdfGraphic saved;
    TFileStream stream(dir.File("scan_new.pdf"), FileMode::OpenRead);
    EXPECT_EQ(saved.GetImageCount(stream), 2);
    stream.SetPosition(0);
    saved.SingleLoadFromStream(stream, 1);
    ASSERT_EQ(saved.Width(), 160);
    EXPECT_EQ(saved.XDotsPerInch(), 96);
    auto near = [](TRgb a, TRgb b) {
        return std::abs(a.Red - b.Red) < 24 && std::abs(a.Green - b.Green) < 24 && std::abs(a.Blue - b.Blue) < 24;
    };
    EXPECT_TRUE(near(saved.GetRGB(32, 24), red));
    EXPECT_TRUE(near(saved.GetRGB(100, 60), blue));
    TPdfGraphic second;
    stream.SetPosition(0);
    second.SingleLoadFromStream(stream, 2);
    EXPECT_EQ(second.Width(), 320);
    EXPECT_TRUE(near(second.GetRGB(20, 20), blue));
}

}  // namespace
}  // namespace sw
