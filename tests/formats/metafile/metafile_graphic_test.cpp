/*
 * Loads small WMF and EMF files built in memory into TMetaFileGraphic and checks the size, the
 * pixels and the reported progress. Saving always goes to EMF, so the round trip needs a build
 * that can draw EMF; elsewhere the tests expect the kEmfLeftOut message instead. Bad files must
 * fail with a given message, leave an earlier picture alone and, when they claim too much, be
 * refused by their headers. The shared helpers LoadBytes, SaveBytes and LoadBytesError carry the
 * bytes in and out.
 */
#include "formats/metafile/metafile_graphic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/metafile/emf_player.h"
#include "formats/metafile/metafile_player.h"
#include "formats/metafile/metafile_test_data.h"
#include "image/stream.h"
#include "test_support.h"

namespace sw {
namespace {

using test::ExpectSamePixels;
using test::LoadBytes;
using test::LoadBytesError;
using test::MakeDistinctPixels;
using test::SaveBytes;

constexpr TRgb kWhite = MakeRgb(255, 255, 255);
constexpr TRgb kRed = MakeRgb(255, 0, 0);

TEST(MetaFileGraphic, PartialDrawingIsWhiteElsewhereWithItsProgress) {
    TMetaFileGraphic meta;
    // Red over the right half of the top half of a 40 x 30 picture.
    std::vector<int> progress = LoadBytes(meta, test::RectangleWmf(40, 30, 20, 0, 40, 15, 0x0000FF));
    // The exact list also fails when a step is reported twice or the end is missing.
    EXPECT_EQ(progress, (std::vector<int>{0, 95, 100}));
    ASSERT_EQ(meta.ImageFormat(), ifTrueColor);
    ASSERT_EQ(meta.Width(), 40);
    ASSERT_EQ(meta.Height(), 30);
    EXPECT_EQ(meta.XDotsPerInch(), ScreenDotsPerInch());
    EXPECT_EQ(meta.GetRGB(30, 5), kRed);
    // White is what the load puts where nothing is drawn. The points avoid only the top right
    // quarter, so red that spills over any side of the rectangle's quarter can be noticed.
    for (auto [x, y] : {std::pair{0, 0}, {10, 5}, {30, 25}, {39, 29}, {5, 20}}) EXPECT_EQ(meta.GetRGB(x, y), kWhite);
}

TEST(MetaFileGraphic, OneBitmapComesOutPixelForPixel) {
    TDibGraphic bitmap;
    // The pixels differ from each other and both sides are odd, so swapped rows, shifted columns
    // and wrong row padding all break the comparison.
    MakeDistinctPixels(bitmap, 23, 17);
    TMetaFileGraphic plain;
    LoadBytes(plain, test::BitmapWmf(bitmap));
    ExpectSamePixels(bitmap, plain);

    // A placeable header at the screen's resolution gives the same size.
    TMetaFileGraphic placeable;
    // With units per inch equal to the screen's resolution a unit is a pixel, so 23 x 17 units
    // must give the bitmap without any scaling.
    LoadBytes(placeable, test::Placeable(test::BitmapWmf(bitmap), 23, 17, ScreenDotsPerInch()));
    ExpectSamePixels(bitmap, placeable);
}

TEST(MetaFileGraphic, PlaceableSizeFollowsUnitsPerInchAndKeepsTheDrawingInPlace) {
    TMetaFileGraphic meta;
    // 144 units at 72 per inch: two inches, 192 pixels on a 96-dpi screen;
    // red over the right half of the top half.
    LoadBytes(meta, test::Placeable(test::RectangleWmf(144, 72, 72, 0, 144, 36, 0x0000FF), 144, 72, 72));
    // 144 units / 72 per inch is two inches wide, and 72 / 72 is one inch high.
    ASSERT_EQ(meta.Width(), 2 * ScreenDotsPerInch());
    ASSERT_EQ(meta.Height(), ScreenDotsPerInch());
    const int w = meta.Width(), h = meta.Height();
    // The drawing must grow together with the picture. If only the size were scaled, red would
    // start at x = 72 and end at y = 36 on a 96-dpi screen, and not at the middle lines these
    // points lie around.
    EXPECT_EQ(meta.GetRGB(3 * w / 4, h / 4), kRed);
    EXPECT_EQ(meta.GetRGB(w / 4, h / 4), kWhite);
    EXPECT_EQ(meta.GetRGB(3 * w / 4, 3 * h / 4), kWhite);
}

TEST(MetaFileGraphic, SavedEnhancedMetafileLoadsBackWithTheSamePixels) {
    struct Case {
        TImageFormat format;
        int width, height;
    };
    // The formats differ in bits per pixel and the widths in row padding, so each case takes its
    // own way through the writer.
    for (Case c : {Case{ifTrueColor, 31, 9}, Case{ifColor256, 8, 8}, Case{ifGray16, 5, 3}, Case{ifBlackWhite, 33, 2}}) {
        SCOPED_TRACE(ImageFormatName(c.format));
        TMetaFileGraphic source;
        MakeDistinctPixels(source, c.width, c.height, c.format);
        std::vector<int> progress;
        std::vector<uint8_t> emf = SaveBytes(source, &progress);
        EXPECT_EQ(progress, (std::vector<int>{0, 5, 100}));
        TMemoryStream probe(emf);
        EXPECT_TRUE(source.HasFormatSignature(probe));
        EXPECT_EQ(probe.Position(), 0);
        TMetaFileGraphic loaded;
        // Everything above holds in any build; only the reading back needs the converter, so the
        // other formats still get their turn.
        if (!EmfDrawingBuiltIn()) {
            EXPECT_EQ(LoadBytesError(loaded, emf), kEmfLeftOut);
            continue;
        }
        LoadBytes(loaded, emf);
        // The source is read back through GetRGB, so what counts is the colours it really holds
        // after being fitted to its format.
        ExpectSamePixels(source, loaded);
    }
}

TEST(MetaFileGraphic, SignatureTest) {
    TMetaFileGraphic meta;
    // Each call gets a stream of its own, so no check depends on where an earlier one left the
    // position.
    auto signed_ = [&](const std::vector<uint8_t>& bytes) {
        TMemoryStream stream(bytes);
        return meta.HasFormatSignature(stream);
    };
    EXPECT_TRUE(signed_(test::Placeable(test::RectangleWmf(4, 4, 0, 0, 1, 1, 0), 4, 4, 96)));
    // A plain WMF has no key; it loads, but is not recognised by its bytes.
    EXPECT_FALSE(signed_(test::RectangleWmf(4, 4, 0, 0, 1, 1, 0)));
    EXPECT_FALSE(signed_({'G', 'I', 'F', '8', '9', 'a'}));
}

TEST(MetaFileGraphic, DamagedDataFailsAndKeepsThePicture) {
    TMetaFileGraphic meta;
    // The picture to be kept has a size and colour that none of the damaged files would produce.
    test::MakeSolid(meta, 3, 2, kRed);
    std::vector<uint8_t> emf;
    {
        TMetaFileGraphic source;
        MakeDistinctPixels(source, 4, 4);
        emf = SaveBytes(source);
    }
    std::vector<uint8_t> noFrame = emf;
    // These 16 bytes are the frame rectangle in the EMF header, from which the picture's size is
    // worked out.
    for (int i = 24; i < 40; ++i) noFrame[i] = 0;  // an empty frame has no size
    // The cut lies behind the header's fields, so the size is still found and only the records are
    // incomplete.
    std::vector<uint8_t> cut(emf.begin(), emf.begin() + 120);
    // A placeable header alone: it gives a valid size, but no WMF follows it.
    std::vector<uint8_t> placeableWithoutWmf = test::Placeable({}, 10, 10, 96);
    // A cut EMF is found out by the converter, which a build without it
    // does not reach.
    const std::string cutMessage = EmfDrawingBuiltIn() ? "Metafile is not valid" : kEmfLeftOut;
    const std::pair<std::vector<uint8_t>, std::string> cases[] = {{noFrame, "Metafile is not valid"},
                                                                  {cut, cutMessage},
                                                                  {placeableWithoutWmf, "Metafile is not valid"},
                                                                  {{'x', 'y', 'z'}, "Metafile is not valid"}};
    for (const auto& [bytes, message] : cases) {
        EXPECT_EQ(LoadBytesError(meta, bytes), message);
        EXPECT_EQ(meta.Width(), 3);
        EXPECT_EQ(meta.GetRGB(1, 1), kRed);
    }
}

TEST(MetaFileGraphic, PicturesBeyondTheLimitOrRecordsBeyondTheFileAreRefusedBeforePlaying) {
    // A metafile's size costs it nothing: these few bytes ask for
    // gigabytes. Each is refused from its header, before any renderer
    // allocates for it.
    auto largestRecord = [](std::vector<uint8_t> wmf, uint32_t words) {
        // Writes the largest record's size, a little-endian count of 16-bit words, into the WMF
        // header. A value of size / 2 + 1 is one word more than the whole file holds, the smallest
        // that must be refused.
        for (int i = 0; i < 4; ++i) wmf[12 + i] = static_cast<uint8_t>(words >> (8 * i));
        return wmf;
    };
    const std::vector<uint8_t> rectangle = test::RectangleWmf(40, 30, 20, 0, 40, 15, 0x0000FF);
    struct Case {
        const char* What;
        std::vector<uint8_t> Bytes;
        std::string Message;
    };
    const int dpi = ScreenDotsPerInch();
    const Case cases[] = {
        {"placeable WMF with a 20000 box", test::EmptyPlaceableWmf(20000, 20000, dpi),
         "Metafile is too large, 20000 x 20000 pixels"},
        {"EMF frame of 8 m", test::EmptyEmf(800000, 800000), "Metafile is too large"},
        {"largest record of 0x7FFFFFFF words", largestRecord(rectangle, 0x7FFFFFFF), "Metafile is not valid"},
        {"largest record past the end", largestRecord(rectangle, uint32_t(rectangle.size() / 2 + 1)),
         "Metafile is not valid"},
        {"placeable, largest record past the end",
         [&] {
             std::vector<uint8_t> wmf = test::Placeable(rectangle, 40, 30, dpi);
             // The offset is 22 for the placeable header and 12 within the WMF header behind it.
             for (int i = 0; i < 4; ++i) wmf[22 + 12 + i] = 0xFF;
             return wmf;
         }(),
         "Metafile is not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Keeps the cases honest: the files must stay tiny while they claim large pictures or
        // records.
        EXPECT_LE(c.Bytes.size(), 128u);
        TMetaFileGraphic meta;
        // Cut to the length of the expected text, because the EMF case names only the start of its
        // message.
        EXPECT_EQ(LoadBytesError(meta, c.Bytes).substr(0, c.Message.size()), c.Message);
        EXPECT_TRUE(meta.IsEmpty());
    }
    // The largest record as it stands, and the same drawings at sizes
    // within the limit, still play.
    TMetaFileGraphic meta;
    // The helper writes the value the file already has, so this load shows that the patching
    // itself does not spoil the file.
    LoadBytes(meta, largestRecord(rectangle, 7));
    EXPECT_EQ(meta.GetRGB(30, 5), kRed);
    LoadBytes(meta, test::EmptyPlaceableWmf(2000, 1000, dpi));
    EXPECT_EQ(meta.Width(), 2000);
    // The last pixel of an empty drawing is white, so the whole area was filled and not only the
    // part that records touch.
    EXPECT_EQ(meta.GetRGB(1999, 999), kWhite);
    if (!EmfDrawingBuiltIn()) {
        EXPECT_EQ(LoadBytesError(meta, test::EmptyEmf(10000, 5000)), kEmfLeftOut);
        return;
    }
    LoadBytes(meta, test::EmptyEmf(10000, 5000));
    // The frame's 10000 hundredths of a millimetre are turned into pixels at 2540 to the inch,
    // with 1270 added to round: 378 at 96 dpi, where 10000 * 96 / 2540 is about 377.95.
    EXPECT_EQ(meta.Width(), (10000 * dpi + 1270) / 2540);
}

}  // namespace
}  // namespace sw
