/*
 * Stamps a marked signature on JPEG photos while keeping their own coding, and checks the result
 * against the usual way of decoding, drawing and coding again. A core is prepared first; then a
 * test either patches the photo's file directly or takes the window's steps of loading, drawing
 * and saving. The text in LastJpegCoding tells which path was taken: blocks, coefficients or none.
 * Warnings collected through OnWarning tell why a photo did not go the first way. Saving from the
 * window needs the photo loaded and stamped in the same core beforehand.
 */
#include "app/keep_jpeg_quality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "app/watermark_command.h"
#include "image/stream.h"
#include "image/format_table.h"
#include "marked_signature.h"
#include "test_support.h"

namespace sw {
namespace {

using test::TempDir;

std::vector<uint8_t> FileBytes(const std::string& name) {
    const std::string text = test::ReadFileBytes(name);
    return {text.begin(), text.end()};
}

// A core set to stamp the marked signature at 20 % of the width, 4 pixels
// from the corner, keeping the JPEG coding.
void Prepare(TAppCore& core, const TempDir& dir, int position) {
    // Writes the signature into the caller's folder, so a test that lists or reuses that folder
    // must expect signature.png there. The size and margin come from the shared constants, which
    // keeps them in step with the other tests that use the marked signature.
    test::SaveMarkedSignature(dir.File("signature.png"));
    core.LoadSignatureFN(dir.File("signature.png"));
    core.edtWidthPercent.Text = std::to_string(test::kMarkedPercent);
    core.edtPadding.Text = std::to_string(test::kMarkedMargin);
    core.ComboBox1.ItemIndex = position;
    core.cbKeepJpegQuality.Checked = true;
}

std::unique_ptr<TDibGraphic> LoadPicture(const std::string& fileName) {
    auto g = CreateGraphicForFile(fileName);
    g->LoadFromFile(fileName);
    return g;
}

// The photo stamped the usual way: decoded whole, the signature drawn.
std::unique_ptr<TDibGraphic> StampedAsUsual(TAppCore& core, const std::string& photo) {
    // The order matters: the photo is loaded, the pristine copy refreshed from it, and only then
    // the signature drawn. The core is left holding the stamped photo, and some tests call this
    // just for that and then save, ignoring the returned picture.
    core.LoadImageFN(photo);
    core.RefreshPristine();
    core.DrawSignature();
    auto copy = std::make_unique<TDibGraphic>();
    copy->Assign(&core.ImageScrollBox.Graphic());
    return copy;
}

// Works with three pictures for each of the 32 combinations: the patched file, the photo stamped
// as usual, and the photo untouched. Where the last two differ is the signature; there the patched
// picture must resemble the usual one, and well away from it the untouched photo.
TEST(KeepJpegQuality, StampsWhereTheUsualPathStampsInEveryCornerAndOrientation) {
    // The turned photos put the signature upright in the displayed corner;
    // the patched file must show it there too, in the signature's colours,
    // and leave the rest of the photo's pixels alone.
    for (int orientation = 1; orientation <= 8; orientation += 1)
        for (int position = 0; position < 4; ++position) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + ", position " + std::to_string(position));
            TempDir dir;
            TAppCore core;
            Prepare(core, dir, position);
            const std::string photo = test::Fixture("jpeg/orientation-" + std::to_string(orientation) + ".jpg");
            const std::vector<uint8_t> bytes = FileBytes(photo);
            const TJpegPatchResult result =
                StampJpegBytes(bytes.data(), bytes.size(), core.ImageScrollBox1.Graphic(), StampSettingsOf(core));
            // A photo that took another path would make the pixel checks below test something
            // else, so the run stops here and prints the reason.
            ASSERT_EQ(result.Path, TJpegPatchPath::Blocks) << result.Reason;
            const std::vector<uint8_t> output = result.Bytes();
            test::WriteFileBytes(dir.File("out.jpg"), std::string(output.begin(), output.end()));
            const auto patched = LoadPicture(dir.File("out.jpg"));
            const auto usual = StampedAsUsual(core, photo);
            const auto original = LoadPicture(photo);
            ASSERT_EQ(patched->Width(), usual->Width());
            ASSERT_EQ(patched->Height(), usual->Height());
            int signaturePixels = 0, matching = 0;
            // Starts inside out, with the left edge at the width and the right edge at 0, so the
            // first signature pixel sets all four sides. Right and bottom are exclusive: a single
            // pixel at 10, 20 gives 10, 20, 11, 21.
            TRect box{usual->Width(), usual->Height(), 0, 0};
            for (int y = 0; y < usual->Height(); ++y)
                for (int x = 0; x < usual->Width(); ++x) {
                    const TRgb u = usual->GetRGB(x, y), p = patched->GetRGB(x, y), o = original->GetRGB(x, y);
                    // A pixel the signature did not change says nothing about where it lies, so it
                    // counts neither as signature nor as a match.
                    if (u == o) continue;
                    ++signaturePixels;
                    box = {std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x + 1),
                           std::max(box.Bottom, y + 1)};
                    // The usual picture decides which colour is expected; whatever is not clearly
                    // red is taken for green. The limits for the patched pixel are looser, 160
                    // instead of 200, because it has been through JPEG coding. A blend at an edge
                    // may match neither, which the share of 80 % below leaves room for.
                    const bool red = u.Red > 200 && u.Green < 60;
                    const bool close = red ? (p.Red > 160 && p.Green < 110 && p.Blue < 110)
                                           : (p.Green > 160 && p.Red < 110 && p.Blue < 110);
                    if (close) ++matching;
                }
            // Without this floor a signature that was never drawn would leave next to nothing to
            // compare. With 500 signature pixels, more than 400 must match.
            ASSERT_GT(signaturePixels, 100);
            // Edges between red and green share their chroma in 4:2:0.
            EXPECT_GT(matching, signaturePixels * 8 / 10);
            // Beyond the MCUs (16 x 16 here) under the signature and the
            // pixel their colour reaches, the photo is as it was.
            int farDiffering = 0;
            for (int y = 0; y < usual->Height(); ++y)
                for (int x = 0; x < usual->Width(); ++x) {
                    // 17 is one MCU of 16 pixels plus the one pixel beyond it. A box from 100 to
                    // 140 makes the columns 83 to 156 near; outside them even a difference of one
                    // in a colour value counts.
                    const bool near =
                        x >= box.Left - 17 && x < box.Right + 17 && y >= box.Top - 17 && y < box.Bottom + 17;
                    if (!near && !(patched->GetRGB(x, y) == original->GetRGB(x, y))) ++farDiffering;
                }
            EXPECT_EQ(farDiffering, 0);
        }
}

TEST(KeepJpegQuality, TheWindowsSaveCodesTheSameBlocksAsStampingTheFile) {
    // The save finds the changed pixels by comparing with the photo as
    // loaded; decoded whole or MCU by MCU, the photo's pixels must be the
    // same, or the two files would differ.
    for (const char* name : {"testorig.jpg", "grey.jpg", "ycc422.jpg", "restart-every-5-mcus.jpg"}) {
        // The names cover colour, grey, another chroma sampling and restart markers, each of which
        // lays out its MCUs differently in the file.
        SCOPED_TRACE(name);
        TempDir dir;
        TAppCore core;
        Prepare(core, dir, spBottomRight);
        const std::string photo = test::Fixture(std::string("jpeg/") + name);
        ASSERT_TRUE(core.StampKeepingJpegQuality(photo, dir.File("direct.jpg")));
        // Called for its effect on the core: the photo is now loaded and stamped, ready for the
        // window's save.
        StampedAsUsual(core, photo);
        core.SaveImageFN(dir.File("window.jpg"));
        // Checked before the bytes, so that a save which fell back to coding the whole photo shows
        // up as such and not just as two files that differ.
        EXPECT_EQ(core.LastJpegCoding, JpegPatchPathText(TJpegPatchPath::Blocks));
        EXPECT_EQ(test::ReadFileBytes(dir.File("window.jpg")), test::ReadFileBytes(dir.File("direct.jpg")));
    }
}

TEST(KeepJpegQuality, APastedPictureOfThePhotosSizeTakesNothingFromThePhotosFile) {
    TempDir dir;
    TAppCore core;
    Prepare(core, dir, spTopLeft);
    const std::string photo = test::Fixture("jpeg/testorig.jpg");
    StampedAsUsual(core, photo);
    auto pasted = std::make_unique<TDibGraphic>();
    // The same size as testorig.jpg, so the size alone cannot tell the pasted picture from the
    // photo loaded before it. Solid blue makes anything taken from the photo's file easy to see.
    test::MakeSolid(*pasted, 227, 149, MakeRgb(0, 0, 255));
    core.PasteImage(std::move(pasted));
    core.DrawSignature();
    core.SaveImageFN(dir.File("out.jpg"));
    EXPECT_EQ(core.LastJpegCoding, JpegPatchPathText(TJpegPatchPath::None));
    const auto saved = LoadPicture(dir.File("out.jpg"));
    // The signature is in the top left corner and takes 20 % of 227, about 45 pixels, so this
    // point is well clear of it. The colour is compared with limits, since JPEG does not keep it
    // exactly.
    const TRgb far = saved->GetRGB(200, 120);
    EXPECT_TRUE(far.Blue > 200 && far.Red < 40 && far.Green < 40) << "the pasted picture, not the photo";
}

TEST(KeepJpegQuality, ProgressiveAndArithmeticPhotosKeepTheirCoefficientsAndSaySo) {
    for (const char* name : {"testorig-progressive.jpg", "testimgari.jpg"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        TAppCore core;
        Prepare(core, dir, spBottomLeft);
        std::vector<std::string> warnings;
        core.OnWarning = [&warnings](const std::string& m) { warnings.push_back(m); };
        // Still a success, unlike the photos in the next test: the file is written with its
        // coefficients kept, and the single warning tells the user that it was not done block by
        // block.
        ASSERT_TRUE(core.StampKeepingJpegQuality(test::Fixture(std::string("jpeg/") + name), dir.File("out.jpg")));
        EXPECT_EQ(core.LastJpegCoding, JpegPatchPathText(TJpegPatchPath::Coefficients));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(dir.File("out.jpg") + ": its coefficients kept"), std::string::npos) << warnings[0];
        const auto stamped = LoadPicture(dir.File("out.jpg"));
        EXPECT_EQ(stamped->Width(), 227);
    }
}

// A row without a Change has a photo that cannot be patched at all. In the last row the photo
// itself is fine, and a watermark added after stamping changes pixels outside the signature, which
// only the save from the window can notice.
TEST(KeepJpegQuality, WhatCannotBePatchedIsCodedAsUsualAndSaysWhy) {
    struct {
        const char* Photo;
        std::function<void(TAppCore&, const TempDir&)> Change;  // after stamping
        const char* Why;
    } cases[] = {
        {"jpeg/cmyk-adobe-pil.jpg", nullptr, "the photo is CMYK"},
        {"jpeg/testorig-truncated.jpg", nullptr, "the photo is cut short"},
        {"jpeg/testorig.jpg",
         [](TAppCore& core, const TempDir& dir) {
             test::SaveMarkedSignature(dir.File("mark.png"));
             AddWatermark(core, dir.File("mark.png"));
         },
         "the picture changed beyond the signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Photo);
        TempDir dir;
        TAppCore core;
        Prepare(core, dir, spTopLeft);
        std::vector<std::string> warnings;
        core.OnWarning = [&warnings](const std::string& m) { warnings.push_back(m); };
        const std::string photo = test::Fixture(c.Photo);
        if (!c.Change) {
            EXPECT_FALSE(core.StampKeepingJpegQuality(photo, dir.File("out.jpg")));
        }
        // A refused stamp must leave no file behind, and the save below must start without one.
        EXPECT_FALSE(FileExists(dir.File("out.jpg")));
        StampedAsUsual(core, photo);
        // Has to come after the signature is drawn and before the save, because the save compares
        // the picture with the photo as loaded.
        if (c.Change) c.Change(core, dir);
        core.SaveImageFN(dir.File("out.jpg"));
        EXPECT_EQ(core.LastJpegCoding, JpegPatchPathText(TJpegPatchPath::None));
        // Counts from before the direct attempt, so that attempt must stay silent; the one warning
        // comes from the save, which did write a file.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], dir.File("out.jpg") + ": coded again as a whole: " + c.Why);
        // Coded as usual: the same file as with the setting off.
        core.cbKeepJpegQuality.Checked = false;
        // Only the setting has changed since the save above and the core still holds the same
        // picture, so any difference in the bytes would come from the fallback itself.
        core.SaveImageFN(dir.File("usual.jpg"));
        EXPECT_EQ(test::ReadFileBytes(dir.File("out.jpg")), test::ReadFileBytes(dir.File("usual.jpg")));
    }
}

}  // namespace
}  // namespace sw
