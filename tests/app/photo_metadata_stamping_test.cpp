// Camera photos through the application: the signature lands in the corner
// the viewer shows, and the photo's metadata travels into the stamped copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "app/command_line.h"
#include "app/display_scaler.h"
#include "app/drop_batch.h"
#include "app/marked_signature.h"
#include "image/format_table.h"
#include "run_program.h"
#include "run_python.h"
#include "test_support.h"

namespace sw {
namespace {

using test::Fixture;
using test::RunTool;
using test::TempDir;

// Stamps photos by several routes and checks the files written: the core driven step by step,
// dropped batches, single runs that take their settings from a file, and the command line. The
// orientation tests share one path: MakeOrientedPhotos writes eight tagged photos, a route stamps
// them at positions 0 to 3, SeenByViewer returns the copies as displayed, and
// ExpectUprightInCorner checks where the signature lies. Photo N sits at index N - 1 in these
// lists, so their order must be kept. The remaining tests compare hashes of whole files, the
// metadata after a resize, and the preview's pixels. exiftool must be runnable for tagging and
// reading back.
uint64_t Fnv1a(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The photo `source` stamped by the core at the bottom right and saved under
// its _new name; the stamped file's bytes.
std::string StampWithCore(const TempDir& dir, const std::string& source, const std::string& name, int position = 0) {
    // The fixture is copied into the temporary folder first, because the output name is derived
    // from the photo's own path.
    const std::string photo = dir.File(name);
    test::WriteFileBytes(photo, test::ReadFileBytes(source));
    test::SaveFramedSignature(dir.File("sig.png"), 30, 12);
    TAppCore core;
    core.LoadSignatureFN(dir.File("sig.png"));
    core.LoadImageFN(photo);
    core.RefreshPristine();
    // The recorded hashes rest on these settings and on the 30 x 12 signature. Changing either
    // alters the stamped pixels, and with them the expected figures.
    core.edtWidthPercent.Text = "20";
    core.edtPadding.Text = "4";
    core.ComboBox1.ItemIndex = position;
    EXPECT_EQ(core.DrawSignature(), TStampResult::Stamped);
    // With an empty name the core chooses the output name itself. The next line reads
    // NewFormName(photo), so both must arrive at the same path.
    core.SaveImageFN("");
    return test::ReadFileBytes(NewFormName(photo));
}

// Photos that carry no orientation and no metadata to keep are written as
// they were before metadata was kept: the figures are the outputs of the
// program before that change.
TEST(PhotoMetadataStamping, PhotosWithoutMetadataGiveTheBytesTheyGaveBefore) {
    // The hash covers the whole file, so a change in encoding or in the metadata written shows
    // here as well as a change in the picture.
    struct Case {
        const char* fixture;
        const char* name;
        uint64_t hash;
    } cases[] = {
        {"jpeg/testorig.jpg", "a.jpg", 0x9397cb3d13bae793ull},
        {"jpeg/grey.jpg", "b.jpg", 0x7aa20f44a63140a1ull},
        {"jpeg/rgb-no-transform.jpg", "c.jpg", 0x519ecfdf596cbbbdull},
        {"jpeg/ycck-im.jpg", "d.jpg", 0x7a1402e64fd07baaull},
        {"pngsuite/basn2c08.png", "e.png", 0xca8e03bc0d82d124ull},
        {"pngsuite/basn0g08.png", "f.png", 0x42f6a6fddeed7e29ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        const std::string out = StampWithCore(dir, Fixture(c.fixture), c.name);
        // A failed ASSERT leaves the whole test, so later cases do not run. A wrong hash below is
        // only recorded and the loop goes on.
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(Fnv1a(out), c.hash);
    }
}

// --- The signature upright in the chosen corner of the displayed photo -----

constexpr int kMargin = test::kMarkedMargin;
// ExpectMarkedSignatureAt receives neither the margin nor the percentage, so each orientation test
// has to stamp with these shared values for the expected place to match.
constexpr int kPercent = test::kMarkedPercent;
using test::SaveMarkedSignature;
using test::SeenByViewer;
using test::TSeen;

// Grey 224 x 144 photos photo-N.jpg (or .png) tagged with orientation
// N = 1..8 by exiftool; their names.
std::vector<std::string> MakeOrientedPhotos(const std::string& folder, const std::string& extension = ".jpg") {
    std::vector<std::string> names;
    std::string args;
    for (int n = 1; n <= 8; ++n) {
        names.push_back(folder + "/photo-" + std::to_string(n) + extension);
        auto g = CreateGraphicForFile(names.back());
        // The unequal sides make a quarter turn visible in the size alone: 224 x 144 stored is 144
        // x 224 displayed.
        test::MakeSolid(*g, 224, 144, MakeRgb(128, 128, 128));
        g->SaveToFile(names.back());
        // "-execute" separates the commands, so a single exiftool process tags all eight files,
        // and "#=" writes the number rather than a described value. For n = 2 this adds " -execute
        // -Orientation#=2" and the quoted name; the first command needs no separator.
        args +=
            (n > 1 ? " -execute" : "") + std::string(" -Orientation#=") + std::to_string(n) + " '" + names.back() + "'";
    }
    auto r = RunTool("exiftool -q -overwrite_original" + args);
    // ASSERT_EQ works only in functions returning void. A failed exiftool run is therefore
    // reported here and the names are still returned.
    EXPECT_EQ(r.status, 0) << r.output;
    return names;
}

// The stamped copy of photo-N (orientation N) shows the signature where
// the same settings put it on an upright photo of the displayed size.
void ExpectUprightInCorner(const TSeen& seen, int orientation, int position) {
    SCOPED_TRACE("orientation " + std::to_string(orientation) + ", position " + std::to_string(position));
    // Orientations 5 to 8 include a quarter turn, which swaps the displayed sides. Orientation 6
    // is checked as 144 x 224, orientation 3 as 224 x 144.
    const bool onSide = orientation >= 5;
    test::ExpectMarkedSignatureAt(seen, onSide ? 144 : 224, onSide ? 224 : 144, position);
}

// The controls hold text, so the numbers are converted first. This has to run before DrawSignature
// or DropFiles, which are given no stamp settings of their own.
void SetStampControls(TAppCore& core, const std::string& signature, int position) {
    core.LoadSignatureFN(signature);
    core.edtWidthPercent.Text = std::to_string(kPercent);
    core.edtPadding.Text = std::to_string(kMargin);
    core.ComboBox1.ItemIndex = position;
}

// The stamped copies keep the photo's orientation tag, unchanged.
void ExpectOrientationKept(const std::vector<std::string>& stamped) {
    for (size_t i = 0; i < stamped.size(); ++i) {
        // Three -s options print the bare value and -n keeps it numeric, so the whole output for
        // the third file is "3" and a newline.
        auto r = RunTool("exiftool -s -s -s -n -Orientation '" + stamped[i] + "'");
        EXPECT_EQ(r.output, std::to_string(i + 1) + "\n") << stamped[i];
    }
}

TEST(PhotoMetadataStamping, TheWindowsSaveStampsEveryOrientationUprightInTheChosenCorner) {
    TempDir dir;
    SaveMarkedSignature(dir.File("sig.png"));
    const std::vector<std::string> photos = MakeOrientedPhotos(dir.Path());
    for (int position = 0; position < 4; ++position) {
        std::vector<std::string> stamped;
        for (const std::string& photo : photos) {
            TAppCore core;
            SetStampControls(core, dir.File("sig.png"), position);
            core.LoadImageFN(photo);
            core.RefreshPristine();
            ASSERT_EQ(core.DrawSignature(), TStampResult::Stamped);
            // The size is read before the new name is added, so the names run from stamped-1 to
            // stamped-8. The next position writes to the same names, which is why the copies are
            // examined inside the position loop.
            stamped.push_back(dir.File("stamped-" + std::to_string(stamped.size() + 1) + ".jpg"));
            core.SaveImageFN(stamped.back());
        }
        const std::vector<TSeen> seen = SeenByViewer(stamped);
        for (int n = 1; n <= 8; ++n) ExpectUprightInCorner(seen[n - 1], n, position);
        if (position == 0) ExpectOrientationKept(stamped);
    }
}

TEST(PhotoMetadataStamping, DropBatchesStampEveryOrientationUprightInTheChosenCorner) {
    TempDir dir;
    SaveMarkedSignature(dir.File("sig.png"));
    const std::vector<std::string> photos = MakeOrientedPhotos(dir.Path());
    for (int position = 0; position < 4; ++position) {
        // One core serves all eight photos of a position, so this also checks that a photo's
        // orientation does not carry over to the next file in the batch.
        TAppCore core;
        SetStampControls(core, dir.File("sig.png"), position);
        core.SelectPage(0);
        DropFiles(core, core.PageControl1.TabIndex, photos, 2);
        std::vector<std::string> stamped;
        // DropFiles is not asked for the names here; they are worked out in the order of the
        // photos, whichever worker finishes first.
        for (const std::string& photo : photos) stamped.push_back(NewFormName(photo));
        const std::vector<TSeen> seen = SeenByViewer(stamped);
        for (int n = 1; n <= 8; ++n) ExpectUprightInCorner(seen[n - 1], n, position);
    }
}

// The "Blend Layer" page with a PNG photo and PNG signatures blends them
// with their alpha, on the photo as displayed too.
TEST(PhotoMetadataStamping, PngSignatureBatchesStampEveryOrientationUprightInTheChosenCorner) {
    TempDir dir;
    SaveMarkedSignature(dir.File("sig.png"));
    const std::vector<std::string> photos = MakeOrientedPhotos(dir.Path(), ".png");
    for (int position = 0; position < 4; ++position) {
        std::vector<std::string> stamped;
        for (const std::string& photo : photos) {
            TAppCore core;
            SetStampControls(core, dir.File("sig.png"), position);
            // The roles are reversed on this page: the photo is named in Edit1 and the signature
            // is the dropped file. Each photo therefore needs a drop of its own.
            core.Edit1.Text = photo;
            // This page needs a naming option; without one the drop raises an error before it
            // handles a file.
            core.rgResizeSaveTypes.ItemIndex = snNewSuffix;
            core.SelectPage(1);
            DropFiles(core, core.PageControl1.TabIndex, {dir.File("sig.png")}, 2);
            stamped.push_back(core.GetOutputFileName());
        }
        const std::vector<TSeen> seen = SeenByViewer(stamped);
        for (int n = 1; n <= 8; ++n) ExpectUprightInCorner(seen[n - 1], n, position);
        if (position == 1) ExpectOrientationKept(stamped);
    }
}

TEST(PhotoMetadataStamping, OneShotRunsStampEveryOrientationUprightInTheChosenCorner) {
    TempDir dir;
    SaveMarkedSignature(dir.File("sig.png"));
    const std::vector<std::string> photos = MakeOrientedPhotos(dir.Path());
    // The program reads its settings beside itself: a copy of its own.
    const std::string exe = dir.File("stampwright");
    // copy_file fails if the target already exists, so the copy is made once, ahead of the loop.
    // Only the settings file beside it is rewritten for each position.
    std::filesystem::copy_file(STAMPWRIGHT_EXE, exe);
    for (int position = 0; position < 4; ++position) {
        test::WriteFileBytes(dir.File("Stampwright.ini"),
                             "[Form1]\nEdit2_Text=" + dir.File("sig.png") + "\nedtWidthPercent_Text=" +
                                 std::to_string(kPercent) + "\nedtPadding_Text=" + std::to_string(kMargin) +
                                 "\nComboBox1_ItemIndex=" + std::to_string(position) + "\n");
        std::vector<std::string> stamped;
        for (const std::string& photo : photos) {
            // Removing both display variables makes the run work without a screen, and
            // XDG_DATA_HOME keeps the program's data inside the temporary folder instead of the
            // user's own.
            auto r = RunTool("env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" + dir.File("data") + "' '" + exe +
                             "' '" + photo + "'");
            ASSERT_EQ(r.status, 0) << r.output;
            stamped.push_back(NewFormName(photo));
        }
        const std::vector<TSeen> seen = SeenByViewer(stamped);
        for (int n = 1; n <= 8; ++n) ExpectUprightInCorner(seen[n - 1], n, position);
        if (position == 3) ExpectOrientationKept(stamped);
    }
}

TEST(PhotoMetadataStamping, TheCommandLineStampsEveryOrientationUprightInTheChosenCorner) {
    TempDir dir;
    SaveMarkedSignature(dir.File("sig.png"));
    const std::vector<std::string> photos = MakeOrientedPhotos(dir.Path());
    for (int position = 0; position < 4; ++position) {
        // The position is passed by name, so the order of kPositionNames has to agree with the
        // index given to ExpectUprightInCorner. The closing "--" ends the options, and the photos
        // follow as plain arguments to a single run.
        std::string command = std::string("'") + STAMPWRIGHT_EXE + "' --signature '" + dir.File("sig.png") +
                              "' --width-percent " + std::to_string(kPercent) + " --margin " + std::to_string(kMargin) +
                              " --position " + kPositionNames[position] + " -j 2 --";
        std::vector<std::string> stamped;
        for (const std::string& photo : photos) {
            command += " '" + photo + "'";
            stamped.push_back(NewFormName(photo));
        }
        auto r = RunTool(command);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<TSeen> seen = SeenByViewer(stamped);
        for (int n = 1; n <= 8; ++n) ExpectUprightInCorner(seen[n - 1], n, position);
        if (position == 1) ExpectOrientationKept(stamped);
    }
}

TEST(PhotoMetadataStamping, TheResizeBatchSetsTheExifSizeAndRemovesTheThumbnail) {
    TempDir dir;
    const std::string photo = dir.File("photo.png"), thumb = dir.File("thumb.jpg");
    auto g = CreateGraphicForFile(photo);
    test::MakeSolid(*g, 60, 40, MakeRgb(90, 120, 150));
    g->SaveToFile(photo);
    test::WriteFileBytes(thumb, test::ReadFileBytes(Fixture("jpeg/testorig.jpg")));
    // "<=" fills the tag from the contents of the named file, so the photo gets a real JPEG as its
    // thumbnail.
    auto r = RunTool(
        "exiftool -q -overwrite_original -Make=ExampleCam -ExifImageWidth=60 -ExifImageHeight=40 "
        "'-ThumbnailImage<=" +
        thumb + "' '" + photo + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    // Without this check the empty length expected at the end would also pass if no thumbnail had
    // ever been stored.
    ASSERT_FALSE(test::ExifToolTag(photo, "ThumbnailLength").empty());

    TAppCore core;
    // 50 x 30 does not have the 60 x 40 photo's proportions, so both numbers must be taken as
    // given and neither derived from the other.
    core.edtResizeWidth.Text = "50";
    core.edtResizeHeight.Text = "30";
    core.rgResizeSaveTypes.ItemIndex = snNewSuffix;
    core.SelectPage(2);
    DropFiles(core, core.PageControl1.TabIndex, {photo}, 2);
    const std::string out = core.GetOutputFileName();
    EXPECT_EQ(test::ExifToolTag(out, "ImageSize"), "50x30");
    EXPECT_EQ(test::ExifToolTag(out, "ExifImageWidth"), "50");
    EXPECT_EQ(test::ExifToolTag(out, "ExifImageHeight"), "30");
    // The camera name has to survive. Otherwise dropping all metadata would also satisfy the
    // thumbnail check below.
    EXPECT_EQ(test::ExifToolTag(out, "Make"), "ExampleCam");
    EXPECT_EQ(test::ExifToolTag(out, "ThumbnailLength"), "");
    EXPECT_EQ(test::ExifToolTag(out, "Warning"), "");
}

// The window shows every orientation's photo upright, as the viewer does,
// and fits and selects in the displayed sides.
TEST(PhotoMetadataStamping, ThePreviewShowsEveryOrientationUpright) {
    auto Load = [](int n) {
        auto g = CreateGraphicForFile("jpg");
        g->LoadFromFile(Fixture("jpeg/orientation-" + std::to_string(n) + ".jpg"));
        return g;
    };
    // Orientation 1 needs no turning, so its scaled picture serves as the reference for the other
    // seven.
    auto upright = Load(1);
    TDisplayImage want;
    ScaleForDisplay(*upright, 224, 144, want);
    for (int n = 2; n <= 8; ++n) {
        SCOPED_TRACE("orientation " + std::to_string(n));
        auto photo = Load(n);
        int w, h;
        ShownSize(*photo, w, h);
        ASSERT_EQ(w, 224);
        ASSERT_EQ(h, 144);
        TDisplayImage shown;
        ScaleForDisplay(*photo, w, h, shown);
        // The loop below indexes both pictures with one counter, so their lengths must agree
        // first.
        ASSERT_EQ(shown.Pixels.size(), want.Pixels.size());
        // The files' chroma is sampled on the stored grid: within 3 levels.
        int worst = 0;
        // Each of the three low bytes is compared on its own and the largest difference is kept.
        // 0x808080 against 0x80837F gives 1, 3 and 0, so worst becomes 3 and still passes.
        for (size_t i = 0; i < shown.Pixels.size(); ++i)
            for (int shift : {0, 8, 16})
                worst = std::max(
                    worst, std::abs(int((shown.Pixels[i] >> shift) & 0xFF) - int((want.Pixels[i] >> shift) & 0xFF)));
        EXPECT_LE(worst, 3);
    }
}

}  // namespace
}  // namespace sw
