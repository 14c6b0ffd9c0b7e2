// Metafiles opened through the image view, and saving under a format that
// only reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/metafile/emf_player.h"
#include "formats/metafile/metafile_graphic.h"
#include "formats/metafile/metafile_test_data.h"
#include "image/stream.h"
#include "platform/metafile_picture.h"
#include "test_support.h"
#include "view/image_scroll_box.h"

namespace sw {
namespace {

constexpr TRgb kBlack = MakeRgb(0, 0, 0);
constexpr TRgb kRed = MakeRgb(255, 0, 0);

void WriteBytes(const std::string& fileName, const std::vector<uint8_t>& bytes) {
    test::WriteFileBytes(fileName, std::string(bytes.begin(), bytes.end()));
}

struct MetafileViewTest : testing::Test {
    TImageScrollBox view;
    test::TempDir dir;
    std::vector<int> progress;
    void RecordProgress() {
        // A load that goes through ReadFallbackGraphic reports with the view itself as sender, so
        // a different pointer here means the event was raised by some other object.
        view.OnReadWriteProgress = [this](void* sender, uint8_t p) {
            EXPECT_EQ(sender, &view);
            progress.push_back(p);
        };
    }
};

TEST_F(MetafileViewTest, WmfIsDrawnOntoBlackAtItsSize) {
    const std::string name = dir.File("part.WMF");
    // The rectangle spans x 20 to 40 and y 0 to 15 of a 40 by 30 picture. Its colour is a Windows
    // COLORREF with red in the low byte, so 0x0000FF is red.
    WriteBytes(name, test::RectangleWmf(40, 30, 20, 0, 40, 15, 0x0000FF));
    RecordProgress();
    view.LoadFromFile(name, 0);
    // These are the steps of ReadFallbackGraphic: 0 on entry, 25 once it has a file to read, 90
    // when the loader returns, 100 after cleanup. The named file exists, so no temporary copy is
    // made.
    EXPECT_EQ(progress, (std::vector<int>{0, 25, 90, 100}));
    TDibGraphic& g = view.Graphic();
    EXPECT_STREQ(g.ClassName(), "TDibGraphic");
    ASSERT_EQ(g.Width(), 40);
    ASSERT_EQ(g.Height(), 30);
    EXPECT_EQ(g.ImageFormat(), ifTrueColor);
    EXPECT_EQ(g.GetRGB(30, 5), kRed);
    // One point left of the rectangle, one below it and two corners, all of which must keep the
    // black background.
    for (auto [x, y] : {std::pair{0, 0}, {10, 5}, {30, 25}, {39, 29}}) EXPECT_EQ(g.GetRGB(x, y), kBlack);
}

TEST_F(MetafileViewTest, EmfFromAStreamComesBackWithItsPixels) {
    TMetaFileGraphic source;
    source.NewImage(7, 5, ifTrueColor, nullptr, 0, 0);
    // The largest values are 30 * 6 = 180 and 50 * 4 = 200, so no cast wraps and every pixel
    // differs; a flipped or shifted picture cannot pass.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            source.SetRGB(x, y, MakeRgb(static_cast<uint8_t>(30 * x), static_cast<uint8_t>(50 * y), 9));
    TMemoryStream emf;
    source.SaveToStream(emf);
    // TTempCopy copies from the current position to the end, so without this rewind the loader
    // would get an empty file.
    emf.SetPosition(0);
    if (!EmfDrawingBuiltIn()) GTEST_SKIP() << "built without libemf2svg (STAMPWRIGHT_EMF2SVG=OFF)";
    view.LoadFromStream(emf, "drawing.emf", 0);
    ASSERT_EQ(view.Graphic().Width(), 7);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(view.Graphic().GetRGB(x, y), source.GetRGB(x, y));
}

TEST_F(MetafileViewTest, DamagedMetafileFailsAndKeepsThePicture) {
    const std::string name = dir.File("broken.emf");
    // Only the EMF header's record type (1) and its signature at offset 40 are filled in; the
    // sizes stay zero, so the file looks like an EMF but cannot be played.
    std::vector<uint8_t> bytes(200, 0);
    bytes[0] = 1;
    bytes[40] = ' ', bytes[41] = 'E', bytes[42] = 'M', bytes[43] = 'F';
    WriteBytes(name, bytes);
    test::MakeSolid(view.Graphic(), 2, 2, kRed);
    EXPECT_THROW(view.LoadFromFile(name, 0), EInvalidGraphic);
    EXPECT_EQ(view.Graphic().Width(), 2);
    EXPECT_EQ(view.Graphic().GetRGB(1, 1), kRed);
    EXPECT_TRUE(IsMetafileName("/a.b/x.Emf"));
    EXPECT_FALSE(IsMetafileName("/a.wmf/x"));
}

TEST_F(MetafileViewTest, MetafilesClaimingHugePicturesOrRecordsAreRefusedAndKeepThePicture) {
    std::vector<uint8_t> bigRecord = test::RectangleWmf(40, 30, 20, 0, 40, 15, 0x0000FF);
    // The number is stored low byte first, so 0x7F goes last. Doubled into bytes it no longer fits
    // a signed 32-bit integer.
    for (int i = 0; i < 4; ++i) bigRecord[12 + i] = i == 3 ? 0x7F : 0xFF;  // 0x7FFFFFFF words
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Message;
    } cases[] = {
        {"box.wmf", test::EmptyPlaceableWmf(20000, 20000, ScreenDotsPerInch()),
         "Metafile is too large, 20000 x 20000 pixels"},
        {"frame.emf", test::EmptyEmf(800000, 800000), "Metafile is too large"},
        {"record.wmf", bigRecord, "Metafile is not valid"},
    };
    test::MakeSolid(view.Graphic(), 2, 2, kRed);
    for (const auto& c : cases) {
        const std::string name = dir.File(c.Name);
        WriteBytes(name, c.Bytes);
        try {
            view.LoadFromFile(name, 1);
            ADD_FAILURE() << c.Name << " loaded";
        } catch (const EInvalidGraphic& e) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test: the text after c.Message may vary, but the file name must lead.
            EXPECT_EQ(e.Message().rfind(name + ": " + c.Message, 0), 0u) << e.Message();
        }
        EXPECT_EQ(view.Graphic().Width(), 2);
        EXPECT_EQ(view.Graphic().GetRGB(1, 1), kRed);
    }
}

TEST_F(MetafileViewTest, SavingAsEpsIsRefusedBeforeAnyFileIsTouched) {
    test::MakeSolid(view.Graphic(), 4, 4, kRed);
    const std::string fresh = dir.File("new.eps"), existing = dir.File("old.EPS");
    test::WriteFileBytes(existing, "keep me");
    for (const std::string& name : {fresh, existing}) {
        try {
            view.SaveToFile(name);
            ADD_FAILURE() << "saved " << name;
        } catch (const EOrmelinError& e) {
            // Both names expect .EPS because RequireRegisteredFormat upper-cases the extension. It
            // runs before WriteFileSafely, which is why neither file is created or changed.
            EXPECT_EQ(e.Message(), name + ": Graphic files of .EPS format can be read but not written");
        }
    }
    EXPECT_FALSE(FileExists(fresh));
    EXPECT_EQ(test::ReadFileBytes(existing), "keep me");
    TMemoryStream stream;
    // A bare "eps" has no dot to split at and stands for the extension itself.
    EXPECT_THROW(view.SaveToStream(stream, "eps"), EOrmelinError);
    EXPECT_EQ(stream.Size(), 0);
}

}  // namespace
}  // namespace sw
