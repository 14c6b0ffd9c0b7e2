// A PDF through the main view: the first page is decoded, the document rides
// along, and the stamped page is saved with the other page beside it, as
// one-shot stamping does.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/app_core.h"
#include "formats/pdf/pdf_writer.h"
#include "formats/png/png.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "run_program.h"
#include "test_support.h"

namespace sw {
namespace {

using test::RunTool;
using test::ToolResult;

// A 32 x 16 signature: a white frame, its background, round a red core.
void MakeSignature(const std::string& fileName) { test::SaveFramedSignature(fileName, 32, 16); }

TEST(PdfStamping, FirstPageIsStampedAndTheOtherPageKept) {
    test::TempDir dir;
    const TRgb blue = MakeRgb(0, 0, 200), red = MakeRgb(255, 0, 0);
    TPdfGraphic writer;
    writer.MultiSaveToFile(dir.File("scan.pdf"), 2, [&](int n, bool& freeGraphic) {
        auto* page = new TDibGraphic;
        page->NewImage(160 * n, 96, ifTrueColor, nullptr, 96, 96);
        page->Fill(blue);
        freeGraphic = true;
        return page;
    });
    MakeSignature(dir.File("sig.ppm"));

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

// Page `page`'s first image as poppler's pdfimages extracts it.
std::unique_ptr<TPngGraphic> ExtractedImage(const std::string& pdf, int page, const std::string& prefix) {
    const std::string n = std::to_string(page);
    ToolResult r = RunTool("pdfimages -f " + n + " -l " + n + " -png '" + pdf + "' '" + prefix + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    auto png = std::make_unique<TPngGraphic>();
    png->LoadFromFile(prefix + "-000.png");
    return png;
}

// A stamped PDF of several pages comes out with every page of its source in
// order: the shown page stamped, the others exactly as they were stored, as
// poppler and qpdf see them.
TEST(PdfStamping, EveryPageOfTheSourceTravelsAndOnlyTheFirstIsStamped) {
    const struct {
        const char* file;
        int pages;
    } sources[] = {
        {"tiff2pdf-g4-2pages.pdf", 2},                 // CCITT pages
        {"cairo-3pages.pdf", 3},                       // JPEG and Flate
        {"img2pdf-3pages-jpeg-png-palette.pdf", 3},    // a palette page this reader cannot decode
        {"img2pdf-pikepdf-linearized-3pages.pdf", 3},  // two tables
        {"qpdf-xref-stream.pdf", 3},                   // object streams, through libqpdf
        {"im-3pages.pdf", 3},                          // references to /Length and /ColorSpace
        {"gs-pdfwrite-3pages.pdf", 3},                 // pages 2 and 3 drawn by inline images
    };
    const TRgb red = MakeRgb(255, 0, 0);
    for (const auto& source : sources) {
        SCOPED_TRACE(source.file);
        test::TempDir dir;
        const std::string input = dir.File("scan.pdf");
        test::WriteFileBytes(input, test::ReadFileBytes(test::Fixture(std::string("pdf/") + source.file)));
        MakeSignature(dir.File("sig.ppm"));

        TAppCore core;
        core.Edit2.Text = dir.File("sig.ppm");
        core.LoadSignatureFN();
        core.LoadImageFN(input);
        core.RefreshPristine();
        core.edtWidthPercent.Text = "40";
        core.edtPadding.Text = "2";
        core.ComboBox1.ItemIndex = 3;  // Top Left
        ASSERT_EQ(core.DrawSignature(), TStampResult::Stamped);
        TDibGraphic& stamped = core.ImageScrollBox.Graphic();
        core.SaveImageFN("");
        const std::string output = dir.File("scan_new.pdf");

        ToolResult check = RunTool("qpdf --check '" + output + "'");
        EXPECT_EQ(check.status, 0) << check.output;
        ToolResult info = RunTool("pdfinfo '" + output + "'");
        EXPECT_NE(info.output.find("Pages:           " + std::to_string(source.pages) + "\n"), std::string::npos)
            << info.output;

        // Page 1 is the stamped picture: exactly for black and white, within
        // JPEG's loss for colour, where the stamp's red stays red.
        TPdfGraphic first;
        TFileStream saved(output, FileMode::OpenRead);
        first.SingleLoadFromStream(saved, 1);
        ASSERT_EQ(first.Width(), stamped.Width());
        ASSERT_EQ(first.Height(), stamped.Height());
        int64_t difference = 0, samples = 0, stampedPixels = 0, stillRed = 0;
        for (int y = 0; y < stamped.Height(); ++y)
            for (int x = 0; x < stamped.Width(); ++x) {
                TRgb a = first.GetRGB(x, y), b = stamped.GetRGB(x, y);
                difference += std::abs(a.Red - b.Red) + std::abs(a.Green - b.Green) + std::abs(a.Blue - b.Blue);
                ++samples;
                if (b.Value() == red.Value()) {
                    ++stampedPixels;
                    stillRed += a.Red > a.Green + 100 && a.Red > a.Blue + 100;
                }
            }
        if (stamped.ImageFormat() == ifBlackWhite) {
            EXPECT_EQ(difference, 0);
        } else {
            EXPECT_LT(difference / samples, 24);
            EXPECT_GT(stampedPixels, 4);
            EXPECT_GT(stillRed * 10, stampedPixels * 8);
        }

        // The other pages: the very pixels of the source's pages.
        for (int page = 2; page <= source.pages; ++page) {
            SCOPED_TRACE(page);
            auto before = ExtractedImage(input, page, dir.File("before"));
            auto after = ExtractedImage(output, page, dir.File("after"));
            ASSERT_EQ(after->Width(), before->Width());
            ASSERT_EQ(after->Height(), before->Height());
            for (int y = 0; y < before->Height(); ++y)
                for (int x = 0; x < before->Width(); ++x)
                    ASSERT_EQ(after->GetRGB(x, y).Value(), before->GetRGB(x, y).Value()) << x << "," << y;
            std::filesystem::remove(dir.File("before-000.png"));
            std::filesystem::remove(dir.File("after-000.png"));
        }
    }
}

}  // namespace
}  // namespace sw
