// Inputs the fuzz targets reported, read again by the reader that met
// them: each loads or ends in that reader's own error, without a crash, a
// leak, a hang or an allocation beyond what the fuzz targets allow.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "formats/exif/exif.h"
#include "formats/jpeg/jpeg.h"
#include "formats/jpeg/jpeg_patch.h"
#include "formats/metafile/metafile_graphic.h"
#include "image/exceptions.h"
#include "image/format_table.h"
#include "image/photo_metadata.h"
#include "image/stream.h"
#include "test_support.h"

namespace sw {
namespace {

namespace fs = std::filesystem;

TEST(FuzzRegression, EveryKeptInputLoadsOrEndsInACleanError) {
    int read = 0;
    for (const auto& folder : fs::directory_iterator(test::Fixture("fuzz"))) {
        const std::string reader = folder.path().filename().string();
        if (!folder.is_directory() || reader == "exif" || reader == "jpeg_patch") continue;
        for (const auto& file : fs::directory_iterator(folder.path())) {
            SCOPED_TRACE(file.path().string());
            std::unique_ptr<TDibGraphic> g =
                reader == "metafile" ? std::make_unique<TMetaFileGraphic>() : CreateGraphicForFile("input." + reader);
            const std::string bytes = test::ReadFileBytes(file.path().string());
            // In a child whose memory may grow by 256 MB, the fuzz targets'
            // bound on what one input may ask for.
            const std::string answer = test::WithinMemory(256 << 20, [&] {
                TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
                try {
                    g->LoadFromStream(stream);
                } catch (const Exception& e) {
                    return std::string(e.what()).empty() ? std::string("(an empty message)") : std::string("error");
                }
                return std::string("loaded");
            });
            ASSERT_TRUE(answer == "loaded" || answer == "error") << answer;
            // Once more in this process, whose leak check runs at its end.
            TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
            try {
                g->LoadFromStream(stream);
            } catch (const Exception&) {
            }
            ++read;
        }
    }
    EXPECT_GE(read, 3);
}

// Photos stamped without coding them again: each is patched into a file
// that loads, or refused with the reason, quickly and within the bound.
TEST(FuzzRegression, EveryKeptPhotoIsPatchedIntoAFileThatLoadsOrRefused) {
    int read = 0;
    for (const auto& file : fs::directory_iterator(test::Fixture("fuzz/jpeg_patch"))) {
        SCOPED_TRACE(file.path().string());
        const std::string bytes = test::ReadFileBytes(file.path().string());
        ASSERT_GE(bytes.size(), 2u);
        const auto* photo = reinterpret_cast<const uint8_t*>(bytes.data()) + 1;
        const std::string answer = test::WithinMemory(256 << 20, [&] {
            TJpegPatch patch;
            patch.Place = [](int width, int height, int) { return TRect{width / 2, height / 2, width, height}; };
            patch.Draw = [](TDibGraphic& region, int, int) { region.Canvas().FillRect({0, 0, 4, 4}); };
            const TJpegPatchResult result = PatchJpeg(photo, bytes.size() - 1, patch);
            if (result.Path == TJpegPatchPath::None) return result.Reason.empty() ? "(no reason)" : "refused";
            TMemoryStream written(result.Bytes());
            TJpegGraphic loaded;
            try {
                loaded.LoadFromStream(written);
            } catch (const Exception&) {
                return "patched into a file that does not load";
            }
            return "patched";
        });
        EXPECT_TRUE(answer == "patched" || answer == "refused") << answer;
        ++read;
    }
    EXPECT_GE(read, 2);
}

// Exif blocks, as the Exif walk takes them from a photo and patches them
// for a stamped picture of another size: what it gives back, even where
// libexiv2 wrote the block anew, passes the walk again.
TEST(FuzzRegression, EveryKeptExifBlockStaysWholeWhenPatched) {
    int read = 0;
    for (const auto& file : fs::directory_iterator(test::Fixture("fuzz/exif"))) {
        SCOPED_TRACE(file.path().string());
        const std::string bytes = test::ReadFileBytes(file.path().string());
        TPhotoMetadata metadata;
        metadata.Width = 640;
        metadata.Height = 480;
        exif::AdoptExif(metadata, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ASSERT_FALSE(metadata.Exif.empty());
        for (auto [width, height] : {std::pair{320, 240}, std::pair{70000, 480}}) {
            const std::vector<uint8_t> patched = exif::ExifForPicture(metadata, width, height);
            TPhotoMetadata again;
            exif::AdoptExif(again, patched.data(), patched.size());
            EXPECT_FALSE(again.Exif.empty()) << width << " x " << height;
            EXPECT_EQ(again.Orientation, metadata.Orientation);
        }
        ++read;
    }
    EXPECT_GE(read, 1);
}

// libwmf stamps a pen's square nib along every stroke, at a cost of the
// nib's area per pixel; pens are held to a nib that still covers the whole
// picture from any point of it. This 40 x 30 drawing frames a small
// rectangle with a red pen 32767 units wide: every pixel is red, as with
// the pen it asks for.
TEST(FuzzRegression, APenWiderThanThePictureStillPaintsAllOfIt) {
    TMetaFileGraphic g;
    g.LoadFromFile(test::Fixture("fuzz/metafile/pen-asking-for-a-gigabyte-nib.wmf"));
    ASSERT_EQ(g.Width(), 40);
    ASSERT_EQ(g.Height(), 30);
    for (int y = 0; y < g.Height(); ++y)
        for (int x = 0; x < g.Width(); ++x) ASSERT_EQ(g.GetRGB(x, y), MakeRgb(255, 0, 0)) << x << "," << y;
}

}  // namespace
}  // namespace sw
