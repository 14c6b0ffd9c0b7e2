// Files dropped on the window, and the PNG transparency commands.
#include "app/png_batch.h"

#include <gtest/gtest.h>

#include "app/drop_batch.h"

#include <algorithm>
#include <filesystem>

#include "formats/metafile/metafile_test_data.h"
#include "formats/tiff/tiff.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "test_support.h"

namespace sw {
namespace {

using test::TempDir;

// Drops files on the window's three pages and runs the PNG transparency commands, then checks the
// saved files, the main view and the errors raised. Batch holds the core and the commands working
// on it: a test sets controls through b.core, calls Drop, and reads the results from disk or from
// outcomes. Page 0 stamps the dropped photos, page 1 blends dropped signatures onto the photo
// already named, and page 2 resizes the dropped pictures. Pages 1 and 2 need a naming option
// chosen beforehand. Each test works in its own temporary folder, and some count its entries to
// show that nothing else was written.
constexpr TRgb kWhite = MakeRgb(255, 255, 255);
constexpr TRgb kGreen = MakeRgb(0, 160, 0);
constexpr TRgb kRed = MakeRgb(255, 0, 0);
constexpr TRgb kBlue = MakeRgb(0, 0, 255);

// The extension in the name selects the format, so this one helper writes the JPEG, PNG and PPM
// inputs.
void SavePicture(const std::string& fileName, int w, int h, TRgb color) {
    auto g = CreateGraphicForFile(fileName);
    test::MakeSolid(*g, w, h, color);
    g->SaveToFile(fileName);
}

// A PNG with alpha: `color` inside a fully transparent one-pixel border.
void SaveAlphaSignature(const std::string& fileName, int w, int h, TRgb color) {
    TPngImage png;
    png.CreateBlank(w, h, true);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = png.Scanline(y);
        uint8_t* alpha = png.AlphaScanline(y);
        for (int x = 0; x < w; ++x) {
            // Colour rows are stored blue, green, red, three bytes a pixel, with alpha in a
            // separate row. The border gets the colour too, so only its alpha of 0 keeps it from
            // showing. A 40 x 20 signature has 38 x 18 opaque pixels.
            row[3 * x] = color.Blue;
            row[3 * x + 1] = color.Green;
            row[3 * x + 2] = color.Red;
            alpha[x] = (x == 0 || y == 0 || x == w - 1 || y == h - 1) ? 0 : 255;
        }
    }
    png.SaveToFile(fileName);
}

// Near a colour, for pictures that went through JPEG.
bool Near(TRgb a, TRgb b) {
    // The limits are strict and apply to each channel: a difference of 39 passes and 40 does not.
    // Pure red and pure blue are 255 apart, so the inks cannot be confused.
    return std::abs(a.Red - b.Red) < 40 && std::abs(a.Green - b.Green) < 40 && std::abs(a.Blue - b.Blue) < 40;
}

// The extension decides which class reads the file, and the caller owns the graphic returned.
std::unique_ptr<TDibGraphic> Load(const std::string& fileName) {
    auto g = CreateGraphicForFile(fileName);
    g->LoadFromFile(fileName);
    return g;
}

// Members are constructed in the order declared, so core and png must stay above commands, whose
// constructor receives both.
struct Batch {
    TAppCore core;
    TPngWorkingPictures png;
    TPngCommands commands;
    Batch() : commands(core, png) {
        // 200 x 100 pictures, 40 x 20 signatures at 25 % and a margin of 5:
        // bottom right (150, 70, 195, 95).
        core.edtWidthPercent.Text = "25";
        core.edtPadding.Text = "5";
        core.ComboBox1.ItemIndex = 0;
    }
    // On two workers: a batch stamps as the window did one file at a time.
    TBatchSummary Drop(const std::vector<std::string>& names, int page) {
        core.SelectPage(page);
        TBatchSummary summary = DropFiles(core, page, names, 2, &outcomes);
        return summary;
    }
    // Holds one entry per file, with its input name, success flag, error text and warnings. Tests
    // read it after Drop, so the Batch has to outlive the call.
    std::vector<TBatchOutcome> outcomes;
};

TEST(DropBatch, MainImagePageStampsEachFileUnderItsNewName) {
    TempDir dir;
    // Three clearly different colours reveal a picture saved under another file's name when two
    // workers share the batch.
    const TRgb colors[3] = {MakeRgb(200, 200, 0), MakeRgb(0, 200, 200), MakeRgb(200, 0, 200)};
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        names.push_back(dir.File("photo" + std::to_string(i + 1) + ".jpg"));
        SavePicture(names.back(), 200, 100, colors[i]);
    }
    SavePicture(dir.File("sig.ppm"), 40, 20, kBlue);
    Batch b;
    // LoadSignatureFN is called without a name here, so the path has to be in Edit2 first.
    b.core.Edit2.Text = dir.File("sig.ppm");
    b.core.LoadSignatureFN();
    // A solid signature has only its background colour: give it an ink core.
    b.core.ImageScrollBox1.Graphic().Canvas().Brush.Color = RgbToColor(kRed);
    // This leaves a blue frame five pixels wide around a 30 x 10 red core. After stamping, (175,
    // 82) falls in the core and (152, 72) in the frame, which must let the photo show through.
    b.core.ImageScrollBox1.Graphic().Canvas().FillRect({5, 5, 35, 15});
    b.Drop(names, 0);
    for (int i = 0; i < 3; ++i) {
        auto out = Load(dir.File("photo" + std::to_string(i + 1) + "_new.jpg"));
        EXPECT_TRUE(Near(out->GetRGB(20, 20), colors[i])) << i;
        EXPECT_TRUE(Near(out->GetRGB(175, 82), kRed)) << i;
        EXPECT_TRUE(Near(out->GetRGB(152, 72), colors[i])) << "the signature's background is left out";
    }
    // The last name in drop order is expected here, even if the other worker finishes later.
    EXPECT_EQ(b.core.Edit1.Text, names.back());
}

TEST(DropBatch, AFileWhoseFormatCannotBeWrittenIsSavedAsPngAndSaysSo) {
    TempDir dir;
    // The EPS file is built around a TIFF preview, and the preview's green is what the saved PNG
    // has to show.
    TTiffGraphic preview;
    test::MakeSolid(preview, 200, 100, kGreen);
    TMemoryStream tiff;
    preview.SaveToStream(tiff);
    const std::vector<uint8_t> eps = test::Eps({}, tiff.Data());
    test::WriteFileBytes(dir.File("scan.eps"), std::string(eps.begin(), eps.end()));
    // The second file can be written in its own format. It must keep its extension and add no
    // warning, so the list below holds exactly one entry.
    SavePicture(dir.File("photo.jpg"), 200, 100, kGreen);
    Batch b;
    b.Drop({dir.File("scan.eps"), dir.File("photo.jpg")}, 0);
    // Each file's warnings come with its outcome, whichever worker did it.
    std::vector<std::string> warnings;
    for (const TBatchOutcome& outcome : b.outcomes)
        warnings.insert(warnings.end(), outcome.Warnings.begin(), outcome.Warnings.end());
    // PNG keeps colours exactly, so this compares for equality instead of using Near.
    EXPECT_EQ(Load(dir.File("scan_new.png"))->GetRGB(20, 20), kGreen);
    EXPECT_FALSE(std::filesystem::exists(dir.File("scan_new.eps")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("photo_new.jpg")));
    EXPECT_EQ(warnings, std::vector<std::string>{dir.File("scan_new.png") +
                                                 ": saved as PNG, because .EPS files cannot be written"});
}

TEST(DropBatch, BlendLayerWithPngPairsBlendsEachSignatureAlone) {
    TempDir dir;
    SavePicture(dir.File("photo.png"), 200, 100, kGreen);
    SaveAlphaSignature(dir.File("a.png"), 40, 20, kRed);
    SaveAlphaSignature(dir.File("b.png"), 40, 20, kBlue);
    Batch b;
    b.core.LoadImageFN(dir.File("photo.png"));
    b.core.RefreshPristine();
    // This option builds the output name from the photo and the signature: photo.png with a.png
    // gives photo-a.png.
    b.core.rgResizeSaveTypes.ItemIndex = snWithSignature;
    b.Drop({dir.File("a.png"), dir.File("b.png")}, 1);

    for (auto [name, ink, other] : {std::tuple{"photo-a.png", kRed, kBlue}, std::tuple{"photo-b.png", kBlue, kRed}}) {
        TPngImage out;
        out.LoadFromFile(dir.File(name));
        ASSERT_EQ(out.Width(), 200) << name;
        bool sawInk = false, sawOther = false;
        for (int y = 0; y < out.Height(); ++y)
            for (int x = 0; x < out.Width(); ++x) {
                const uint8_t* p = out.Scanline(y) + 3 * x;
                TRgb c = MakeRgb(p[2], p[1], p[0]);
                // Exact comparison works because the ink is fully opaque and both the photo and
                // the result are PNG files, so no step alters the colour.
                sawInk |= c == ink;
                sawOther |= c == other;
            }
        EXPECT_TRUE(sawInk) << name;
        // Both signatures land in the same corner of the same photo. Each must be blended onto the
        // unstamped picture, or the second file would carry traces of the first.
        EXPECT_FALSE(sawOther) << name << " holds the other signature";
        const uint8_t* p = out.Scanline(82) + 3 * 175;
        EXPECT_EQ(MakeRgb(p[2], p[1], p[0]), ink) << name;
    }
    EXPECT_EQ(b.core.nWidth, 200);
    EXPECT_EQ(b.core.ImageScrollBox.Graphic().GetRGB(175, 82), kBlue) << "the main view shows the last result";
}

TEST(DropBatch, ASeparateFolderThatCannotBeMadeEndsTheBatchBeforeAnyWrite) {
    TempDir dir;
    SavePicture(dir.File("photo.png"), 200, 100, kGreen);
    SaveAlphaSignature(dir.File("a.png"), 40, 20, kRed);
    SaveAlphaSignature(dir.File("b.png"), 40, 20, kBlue);
    // A plain file standing where a parent folder is needed makes creation fail for any user,
    // whereas permission bits would not stop an administrator.
    test::WriteFileBytes(dir.File("afile"), "a file, not a folder");
    Batch b;
    b.core.LoadImageFN(dir.File("photo.png"));
    b.core.RefreshPristine();
    b.core.rgResizeSaveTypes.ItemIndex = snWithSignature;
    b.core.cbSaveInPath.Checked = true;
    b.core.edtSaveInPath.Text = dir.File("afile/out/");
    for (int page : {1, 2}) {
        SCOPED_TRACE(page);
        try {
            b.Drop({dir.File("a.png"), dir.File("b.png")}, page);
            // Reaching this line means Drop returned normally. ADD_FAILURE records that and lets
            // the loop try the other page.
            ADD_FAILURE() << "the batch went on";
        } catch (const EFCreateError& e) {
            EXPECT_NE(e.Message().find(dir.File("afile/out/")), std::string::npos) << "names it: " << e.Message();
        }
    }
    // The four entries are the photo, the two signatures and the plain file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 4) << "nothing was written";

    // A folder that can be made is made, as before.
    b.core.Edit1.Text = dir.File("photo.png");
    // Two levels are missing, so the parent folder has to be created along with the last one.
    b.core.edtSaveInPath.Text = dir.File("made/deep/");
    b.Drop({dir.File("a.png")}, 1);
    EXPECT_TRUE(FileExists(dir.File("made/deep/photo-a.png")));
}

TEST(DropBatch, BlendLayerWithAJpegPhotoGoesThroughTheFormatTable) {
    TempDir dir;
    SavePicture(dir.File("photo.jpg"), 200, 100, kGreen);
    SaveAlphaSignature(dir.File("a.png"), 40, 20, kRed);
    SaveAlphaSignature(dir.File("b.png"), 40, 20, kBlue);
    Batch b;
    b.core.LoadImageFN(dir.File("photo.jpg"));
    b.core.RefreshPristine();
    b.core.rgResizeSaveTypes.ItemIndex = snWithSignature;
    b.Drop({dir.File("a.png"), dir.File("b.png")}, 1);
    // The photo is a JPEG but the results are named .png. The green has been through JPEG
    // compression, so the colours are compared with Near.
    auto a = Load(dir.File("photo-a.png"));
    auto bb = Load(dir.File("photo-b.png"));
    EXPECT_EQ(std::string(a->ClassName()), "TPngGraphic");
    EXPECT_TRUE(Near(a->GetRGB(175, 82), kRed));
    EXPECT_TRUE(Near(bb->GetRGB(175, 82), kBlue));
    EXPECT_TRUE(Near(bb->GetRGB(20, 20), kGreen));
}

TEST(DropBatch, ResizePageScalesAPngToTheGivenSize) {
    TempDir dir;
    SaveAlphaSignature(dir.File("big.png"), 200, 100, kRed);
    Batch b;
    b.core.edtResizeWidth.Text = "100";
    b.core.edtResizeHeight.Text = "50";
    // This option puts the size into the name, which is why the result is looked for as
    // big-100x50.png.
    b.core.rgResizeSaveTypes.ItemIndex = snWidthHeight;
    b.Drop({dir.File("big.png")}, 2);
    TPngImage out;
    out.LoadFromFile(dir.File("big-100x50.png"));
    EXPECT_EQ(out.Width(), 100);
    EXPECT_EQ(out.Height(), 50);
    // Three bytes a pixel and red last: 3 * 50 + 2 is the red byte of column 50, in the middle row
    // of the reduced picture.
    EXPECT_EQ(out.Scanline(25)[3 * 50 + 2], 255);
    EXPECT_EQ(b.core.ImageScrollBox.Graphic().Width(), 100);
}

TEST(DropBatch, AFailingFileLeavesTheOthersToBeStamped) {
    TempDir dir;
    SaveAlphaSignature(dir.File("one.png"), 20, 10, kRed);
    // The resize page fails on this JPEG. It stands between two good files to show that the batch
    // continues past it.
    SavePicture(dir.File("two.jpg"), 20, 10, kRed);
    SaveAlphaSignature(dir.File("three.png"), 20, 10, kRed);
    Batch b;
    b.core.edtResizeWidth.Text = "10";
    b.core.edtResizeHeight.Text = "5";
    b.core.rgResizeSaveTypes.ItemIndex = snWidthHeight;
    const TBatchSummary summary = b.Drop({dir.File("one.png"), dir.File("two.jpg"), dir.File("three.png")}, 2);
    EXPECT_EQ(summary.Stamped, 2u);
    EXPECT_EQ(summary.Failed, 1u);
    EXPECT_TRUE(FileExists(dir.File("one-10x5.png")));
    EXPECT_FALSE(FileExists(dir.File("two-10x5.png")));
    EXPECT_TRUE(FileExists(dir.File("three-10x5.png")));
    // The failed entry is found by its flag, so the check does not depend on the order in which
    // the workers' results are stored.
    const auto failed = std::find_if(b.outcomes.begin(), b.outcomes.end(), [](auto& o) { return !o.Ok; });
    ASSERT_NE(failed, b.outcomes.end());
    EXPECT_EQ(failed->Input, dir.File("two.jpg"));
    EXPECT_FALSE(failed->Error.empty());
    EXPECT_EQ(b.core.Edit1.Text, dir.File("three.png")) << "the window shows the last file stamped";
}

TEST(DropBatch, NoNamingOptionSaysWhereToChooseOneBeforeAnyFile) {
    TempDir dir;
    SavePicture(dir.File("photo.png"), 200, 100, kGreen);
    SaveAlphaSignature(dir.File("a.png"), 40, 20, kRed);
    Batch b;
    b.core.LoadImageFN(dir.File("photo.png"));
    b.core.RefreshPristine();
    for (int page : {1, 2}) {
        try {
            b.Drop({dir.File("a.png")}, page);
            // FAIL records the failure and returns from the test rather than throwing, so the
            // handler below does not catch it.
            FAIL() << "no error";
        } catch (const Exception& e) {
            // The match includes the label's quotes and inner spaces, so changing that wording in
            // the program means changing it here.
            EXPECT_NE(std::string(e.what()).find("under \" SaveAs FileName Options \""), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2) << "nothing was written";
}

TEST(PngCommands, TransparencyPreviewReplacesTheChosenColour) {
    TempDir dir;
    auto photo = CreateGraphicForFile("png");
    test::MakeSolid(*photo, 30, 20, kWhite);
    photo->Canvas().Brush.Color = RgbToColor(kBlue);
    // The blue block covers columns 10 to 19 and rows 5 to 14. The two corners tested lie in the
    // white, and (15, 10) lies in the blue.
    photo->Canvas().FillRect({10, 5, 20, 15});
    photo->SaveToFile(dir.File("photo.png"));
    Batch b;
    b.core.LoadImageFN(dir.File("photo.png"));
    b.core.RefreshPristine();

    b.core.cbIsTranspareancy.Checked = true;
    b.commands.cbIsTranspareancyClick(clWhite, clRed);
    // This is a reference, so the later checks see what each further command leaves in the main
    // view without fetching the graphic again.
    const TDibGraphic& main = b.core.ImageScrollBox.Graphic();
    EXPECT_EQ(main.GetRGB(0, 0), kRed);
    EXPECT_EQ(main.GetRGB(29, 19), kRed);
    EXPECT_EQ(main.GetRGB(15, 10), kBlue);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "only photo.png";

    b.core.cbIsTranspareancy.Checked = false;
    b.commands.cbIsTranspareancyClick(clWhite, clRed);
    // Unticking the box has to bring the white back, so the preview must not have replaced the
    // loaded picture for good.
    EXPECT_EQ(main.GetRGB(0, 0), kWhite);

    // No background colour chosen: nothing is painted.
    b.core.cbIsTranspareancy.Checked = true;
    b.commands.cbIsTranspareancyClick(clWhite, clNone);
    EXPECT_EQ(main.GetRGB(0, 0), kWhite);
}

TEST(PngCommands, PngSaveMarksTheChosenColourTransparent) {
    TempDir dir;
    auto photo = CreateGraphicForFile("png");
    test::MakeSolid(*photo, 30, 20, kWhite);
    // A single blue pixel on white gives one place that must stay opaque while the rest becomes
    // transparent.
    photo->SetRGB(3, 3, kBlue);
    photo->SaveToFile(dir.File("photo.png"));
    Batch b;
    b.core.LoadImageFN(dir.File("photo.png"));
    // The suffix is added to the whole name, extension included, so photo.png is proposed as
    // photo.png_new.png.
    EXPECT_EQ(b.commands.PngSaveProposal(), dir.File("photo.png") + "_new.png");
    b.commands.SavePngWithTransparency(dir.File("out.png"), clNone);  // no colour chosen: white
    // Read back, the file's transparent colour is alpha 0 on white.
    TPngImage out;
    out.LoadFromFile(dir.File("out.png"));
    ASSERT_TRUE(out.HasAlpha());
    // The corner was white and reads back fully transparent; the blue pixel at column 3, row 3
    // keeps an alpha of 255.
    EXPECT_EQ(out.AlphaScanline(0)[0], 0);
    EXPECT_EQ(out.AlphaScanline(3)[3], 255);
    EXPECT_EQ(b.core.ImageScrollBox.Graphic().GetRGB(0, 0), MakeRgb(0, 0, 0)) << "white shows black";
    EXPECT_EQ(b.core.ImageScrollBox.Graphic().GetRGB(3, 3), kBlue);
}

}  // namespace
}  // namespace sw
