/*
 * Tests the metafile and icon classes by passing files through memory: a picture is drawn or built
 * as bytes, loaded with Load, and compared pixel by pixel or at chosen points. Save and Load also
 * collect the progress values, and LoadError turns a failed load into its message. Failure cases
 * check the exact message, and for metafiles also that the picture held before is kept. The
 * results for EMF files depend on EmfDrawingBuiltIn(), since a build without the converter can
 * write and recognise them but not draw them.
 */
#include "formats/metafile/icon_metafile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/metafile/emf_player.h"
#include "formats/metafile/metafile_player.h"
#include "image/stream.h"
#include "formats/metafile/metafile_test_data.h"
#include "test_support.h"

namespace sw {
namespace {

constexpr TRgb kWhite = MakeRgb(255, 255, 255);
constexpr TRgb kRed = MakeRgb(255, 0, 0);

// Replaces the progress handler of img and returns what this one load reported. Exceptions pass
// through, which LoadError relies on.
std::vector<int> Load(TDibGraphic& img, const std::vector<uint8_t>& bytes) {
    std::vector<int> progress;
    img.OnReadWriteProgress = [&](void*, uint8_t p) { progress.push_back(p); };
    TMemoryStream stream(bytes);
    img.SingleLoadFromStream(stream, 1);
    return progress;
}

// Without a progress vector the handler already on img stays in place. With one, the handler keeps
// the pointer, so the vector must live as long as img may report to it.
std::vector<uint8_t> Save(TDibGraphic& img, std::vector<int>* progress = nullptr) {
    if (progress) img.OnReadWriteProgress = [progress](void*, uint8_t p) { progress->push_back(p); };
    TMemoryStream stream;
    img.SaveToStream(stream);
    return stream.Data();
}

// A picture whose every pixel differs from its neighbours.
void MakePattern(TDibGraphic& img, int w, int h, TImageFormat format = ifTrueColor) {
    // The casts wrap the products to a byte: (0, 0) gives 0, 7, 0, its right neighbour 37, 7, 11
    // and the one below 1, 60, 11. A shifted, flipped or mirrored picture therefore shows up in a
    // comparison. In a format with few colours SetRGB stores the nearest one, so tests compare
    // with GetRGB of the source, not with these numbers.
    img.NewImage(w, h, format, nullptr, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.SetRGB(x, y,
                       MakeRgb(static_cast<uint8_t>(x * 37 + y), static_cast<uint8_t>(y * 53 + 7),
                               static_cast<uint8_t>((x ^ y) * 11)));
}

// Differences are counted and reported once, as a check per pixel would flood the log. A size
// mismatch ends only this function, not the test that called it.
void ExpectSamePixels(const TDibGraphic& expected, const TDibGraphic& actual) {
    ASSERT_EQ(expected.Width(), actual.Width());
    ASSERT_EQ(expected.Height(), actual.Height());
    int differing = 0;
    for (int y = 0; y < expected.Height(); ++y)
        for (int x = 0; x < expected.Width(); ++x)
            if (!(expected.GetRGB(x, y) == actual.GetRGB(x, y))) ++differing;
    EXPECT_EQ(differing, 0);
}

// Catches every standard exception, so the text does not tell their types apart; a load that
// succeeds gives a text that no error case expects.
std::string LoadError(TDibGraphic& img, const std::vector<uint8_t>& bytes) {
    try {
        Load(img, bytes);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(loaded)";
}

// --- Metafiles ---------------------------------------------------------------

TEST(MetaFileGraphic, PartialDrawingIsWhiteElsewhereWithItsProgress) {
    TMetaFileGraphic meta;
    // Red over the right half of the top half of a 40 x 30 picture.
    std::vector<int> progress = Load(meta, test::RectangleWmf(40, 30, 20, 0, 40, 15, 0x0000FF));
    // A load reports its start, one step when the drawing is done and its end, with no value
    // repeated.
    EXPECT_EQ(progress, (std::vector<int>{0, 95, 100}));
    ASSERT_EQ(meta.ImageFormat(), ifTrueColor);
    ASSERT_EQ(meta.Width(), 40);
    ASSERT_EQ(meta.Height(), 30);
    EXPECT_EQ(meta.XDotsPerInch(), ScreenDotsPerInch());
    EXPECT_EQ(meta.GetRGB(30, 5), kRed);
    // The points lie in the three quarters that the rectangle leaves free, corners included, so a
    // drawing that is shifted, stretched or upside down would touch one of them.
    for (auto [x, y] : {std::pair{0, 0}, {10, 5}, {30, 25}, {39, 29}, {5, 20}}) EXPECT_EQ(meta.GetRGB(x, y), kWhite);
}

TEST(MetaFileGraphic, OneBitmapComesOutPixelForPixel) {
    TDibGraphic bitmap;
    // A row of 23 pixels takes 69 bytes and is padded to 72 in a DIB, so a mistake in the row
    // length would slant the picture and be seen.
    MakePattern(bitmap, 23, 17);
    TMetaFileGraphic plain;
    Load(plain, test::BitmapWmf(bitmap));
    ExpectSamePixels(bitmap, plain);

    // A placeable header at the screen's resolution gives the same size.
    TMetaFileGraphic placeable;
    Load(placeable, test::Placeable(test::BitmapWmf(bitmap), 23, 17, ScreenDotsPerInch()));
    ExpectSamePixels(bitmap, placeable);
}

TEST(MetaFileGraphic, PlaceableSizeFollowsUnitsPerInchAndKeepsTheDrawingInPlace) {
    TMetaFileGraphic meta;
    // 144 units at 72 per inch: two inches, 192 pixels on a 96-dpi screen;
    // red over the right half of the top half.
    Load(meta, test::Placeable(test::RectangleWmf(144, 72, 72, 0, 144, 36, 0x0000FF), 144, 72, 72));
    // The sizes are given through the screen's resolution rather than as 192 and 96, so that the
    // test holds on any screen.
    ASSERT_EQ(meta.Width(), 2 * ScreenDotsPerInch());
    ASSERT_EQ(meta.Height(), ScreenDotsPerInch());
    const int w = meta.Width(), h = meta.Height();
    // The points are fractions of the size for the same reason. At 96 dpi they are (144, 24) in
    // the red part, (48, 24) to its left and (144, 72) below it.
    EXPECT_EQ(meta.GetRGB(3 * w / 4, h / 4), kRed);
    EXPECT_EQ(meta.GetRGB(w / 4, h / 4), kWhite);
    EXPECT_EQ(meta.GetRGB(3 * w / 4, 3 * h / 4), kWhite);
}

TEST(MetaFileGraphic, SavedEnhancedMetafileLoadsBackWithTheSamePixels) {
    struct Case {
        TImageFormat format;
        int width, height;
    };
    // The widths cover rows with and without padding: 31 true colour pixels take 93 bytes and are
    // padded to 96, 8 pixels of one byte need none, and 33 pixels of one bit take 5 bytes, padded
    // to 8.
    for (Case c : {Case{ifTrueColor, 31, 9}, Case{ifColor256, 8, 8}, Case{ifGray16, 5, 3}, Case{ifBlackWhite, 33, 2}}) {
        SCOPED_TRACE(ImageFormatName(c.format));
        TMetaFileGraphic source;
        MakePattern(source, c.width, c.height, c.format);
        std::vector<int> progress;
        std::vector<uint8_t> emf = Save(source, &progress);
        EXPECT_EQ(progress, (std::vector<int>{0, 5, 100}));
        TMemoryStream probe(emf);
        EXPECT_TRUE(source.HasFormatSignature(probe));
        // Looking at the signature must not move the stream, or a load that follows would start in
        // the middle of the header.
        EXPECT_EQ(probe.Position(), 0);
        TMetaFileGraphic loaded;
        // Saving and recognising are checked in every build. Where drawing is left out, the load
        // must say so, and the loop goes on to the next format.
        if (!EmfDrawingBuiltIn()) {
            EXPECT_EQ(LoadError(loaded, emf), kEmfLeftOut);
            continue;
        }
        Load(loaded, emf);
        ExpectSamePixels(source, loaded);
    }
}

TEST(MetaFileGraphic, SignatureTest) {
    TMetaFileGraphic meta;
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
    // One picture serves all the cases, so it has to survive each failure in turn, not only the
    // first.
    test::MakeSolid(meta, 3, 2, kRed);
    std::vector<uint8_t> emf;
    {
        TMetaFileGraphic source;
        MakePattern(source, 4, 4);
        emf = Save(source);
    }
    std::vector<uint8_t> noFrame = emf;
    // Bytes 24 to 39 of an EMF header are its frame rectangle, four 32-bit numbers.
    for (int i = 24; i < 40; ++i) noFrame[i] = 0;  // an empty frame has no size
    // 120 bytes reach past the header's fields, so the header still reads well and the missing
    // records are found only later.
    std::vector<uint8_t> cut(emf.begin(), emf.begin() + 120);
    std::vector<uint8_t> placeableWithoutWmf = test::Placeable({}, 10, 10, 96);
    // A cut EMF is found out by the converter, which a build without it
    // does not reach.
    const std::string cutMessage = EmfDrawingBuiltIn() ? "Metafile is not valid" : kEmfLeftOut;
    const std::pair<std::vector<uint8_t>, std::string> cases[] = {{noFrame, "Metafile is not valid"},
                                                                  {cut, cutMessage},
                                                                  {placeableWithoutWmf, "Metafile is not valid"},
                                                                  {{'x', 'y', 'z'}, "Metafile is not valid"}};
    for (const auto& [bytes, message] : cases) {
        EXPECT_EQ(LoadError(meta, bytes), message);
        EXPECT_EQ(meta.Width(), 3);
        EXPECT_EQ(meta.GetRGB(1, 1), kRed);
    }
}

TEST(MetaFileGraphic, PicturesBeyondTheLimitOrRecordsBeyondTheFileAreRefusedBeforePlaying) {
    // A metafile's size costs it nothing: these few bytes ask for
    // gigabytes. Each is refused from its header, before any renderer
    // allocates for it.
    auto largestRecord = [](std::vector<uint8_t> wmf, uint32_t words) {
        // Bytes 12 to 15 of a WMF header give the size of the largest record in 16-bit words,
        // lowest byte first. The file is passed by value, so the rectangle shared by the cases is
        // not changed.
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
             // The placeable header takes 22 bytes before the WMF header, so the same field lies
             // at 22 + 12; it becomes 0xFFFFFFFF words.
             for (int i = 0; i < 4; ++i) wmf[22 + 12 + i] = 0xFF;
             return wmf;
         }(),
         "Metafile is not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_LE(c.Bytes.size(), 128u);
        TMetaFileGraphic meta;
        // Only as much of the message as the case gives is compared, since the EMF case leaves out
        // the pixel size that follows.
        EXPECT_EQ(LoadError(meta, c.Bytes).substr(0, c.Message.size()), c.Message);
        EXPECT_TRUE(meta.IsEmpty());
    }
    // The largest record as it stands, and the same drawings at sizes
    // within the limit, still play.
    TMetaFileGraphic meta;
    // Seven words is the size of a rectangle record: three for its length and function, four for
    // the corners.
    Load(meta, largestRecord(rectangle, 7));
    EXPECT_EQ(meta.GetRGB(30, 5), kRed);
    Load(meta, test::EmptyPlaceableWmf(2000, 1000, dpi));
    EXPECT_EQ(meta.Width(), 2000);
    EXPECT_EQ(meta.GetRGB(1999, 999), kWhite);
    if (!EmfDrawingBuiltIn()) {
        EXPECT_EQ(LoadError(meta, test::EmptyEmf(10000, 5000)), kEmfLeftOut);
        return;
    }
    Load(meta, test::EmptyEmf(10000, 5000));
    // An EMF frame is measured in hundredths of a millimetre, 2540 to the inch, and adding 1270
    // rounds to the nearest pixel. At 96 dpi, 961270 / 2540 gives 378.
    EXPECT_EQ(meta.Width(), (10000 * dpi + 1270) / 2540);
}

// --- Icons -------------------------------------------------------------------

TEST(IconGraphic, LargerPictureShowsItsTopLeftPartOpaque) {
    TIconGraphic icon;
    // Both sides are larger than an icon's 32, so the writer has to cut the picture, and a scaled
    // one would not match the pattern.
    MakePattern(icon, 50, 40);
    std::vector<int> progress;
    std::vector<uint8_t> file = Save(icon, &progress);
    EXPECT_EQ(progress, (std::vector<int>{0, 10, 100}));
    TMemoryStream probe(file);
    EXPECT_TRUE(icon.HasFormatSignature(probe));

    // Loaded onto black: any see-through pixel would show.
    TIconGraphic loaded;
    loaded.BackgroundColor = MakeRgb(0, 0, 0);
    EXPECT_EQ(Load(loaded, file), (std::vector<int>{0, 95, 100}));
    ASSERT_EQ(loaded.Width(), TIconGraphic::kIconSize);
    ASSERT_EQ(loaded.Height(), TIconGraphic::kIconSize);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(loaded.GetRGB(x, y), icon.GetRGB(x, y)) << x << "," << y;
}

TEST(IconGraphic, SmallerPictureHasWhiteToItsRightAndBelow) {
    TIconGraphic icon;
    test::MakeSolid(icon, 20, 10, kRed, ifColor16);
    TIconGraphic loaded;
    // On black, a part of the icon that was left transparent would come out black instead of the
    // expected white.
    loaded.BackgroundColor = MakeRgb(0, 0, 0);
    Load(loaded, Save(icon));
    const TRgb red = icon.GetRGB(0, 0);  // the nearest entry of the 16 colours
    EXPECT_EQ(loaded.GetRGB(0, 0), red);
    EXPECT_EQ(loaded.GetRGB(19, 9), red);
    // These are the first column right of the picture, the first row below it and the far corner;
    // with (19, 9) above they fix the edge to the pixel.
    EXPECT_EQ(loaded.GetRGB(20, 0), kWhite);
    EXPECT_EQ(loaded.GetRGB(0, 10), kWhite);
    EXPECT_EQ(loaded.GetRGB(31, 31), kWhite);
}

TEST(IconGraphic, ReadsTheFixtureIconNearestTheStandardSize) {
    TIconGraphic icon;
    Load(icon, [] {
        std::string s = test::ReadFileBytes(test::Fixture("bmp_ico/multi-size-im.ico"));
        return std::vector<uint8_t>(s.begin(), s.end());
    }());
    // The file holds several sizes, and the one of 32 x 32 must be picked whatever its place in
    // the file.
    EXPECT_EQ(icon.Width(), 32);
    EXPECT_EQ(icon.Height(), 32);
    EXPECT_EQ(icon.ImageFormat(), ifTrueColor);
}

TEST(IconGraphic, DamagedIconsFail) {
    TIconGraphic good;
    MakePattern(good, 8, 8);
    std::vector<uint8_t> file = Save(good);
    std::vector<uint8_t> cut(file.begin(), file.begin() + 100);
    std::vector<uint8_t> badOffset = file;
    // The directory entry starts at byte 6 and keeps the offset of its image 12 bytes in, at 18.
    // With 0xFFFF there the image lies far beyond the end of this small file.
    badOffset[18] = 0xFF, badOffset[19] = 0xFF;
    std::vector<uint8_t> cursor = file;
    // Byte 2 is the type: 1 for an icon, 2 for a cursor, which has the same layout but is refused.
    cursor[2] = 2;
    TIconGraphic icon;
    // The last case ends after the type, before the number of images.
    for (const auto& bytes : {cut, badOffset, cursor, std::vector<uint8_t>{0, 0, 1, 0}})
        EXPECT_EQ(LoadError(icon, bytes), "Icon image is not valid");
}

TEST(IconGraphic, SignatureTest) {
    TIconGraphic icon;
    auto signed_ = [&](std::vector<uint8_t> bytes) {
        // The bytes are filled up to 22, the 6 of the header and the 16 of one directory entry, so
        // each case needs to give only the fields it is about.
        bytes.resize(22, 0);
        TMemoryStream stream(bytes);
        return icon.HasFormatSignature(stream);
    };
    EXPECT_TRUE(signed_({0, 0, 1, 0, 1, 0, 16, 16}));
    // A type of 0 is accepted as well as 1, and the sides of the first entry, bytes 6 and 7, need
    // not be equal. They do matter, though: 48 x 48 below is refused.
    EXPECT_TRUE(signed_({0, 0, 0, 0, 2, 0, 64, 32}));
    EXPECT_FALSE(signed_({0, 0, 2, 0, 1, 0, 32, 32}));  // cursor
    EXPECT_FALSE(signed_({0, 0, 1, 0, 0, 0, 32, 32}));  // no images
    EXPECT_FALSE(signed_({0, 0, 1, 0, 1, 0, 48, 48}));
}

}  // namespace
}  // namespace sw
