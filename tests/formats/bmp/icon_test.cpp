/*
 * Saves pictures as icons in memory, loads the bytes into a second graphic and compares the
 * pixels, which shows how a picture of another size is fitted to the 32 x 32 icon. The round trips
 * load onto a black background, so a pixel left transparent would not pass for the picture or its
 * white filling. Other tests read a fixture with several sizes, damage a good file in single
 * places, and try the signature check on bare headers.
 */
#include "formats/bmp/icon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/stream.h"
#include "test_support.h"

namespace sw {
namespace {

using test::LoadBytes;
using test::LoadBytesError;
using test::MakeDistinctPixels;
using test::SaveBytes;

constexpr TRgb kWhite = MakeRgb(255, 255, 255);
constexpr TRgb kRed = MakeRgb(255, 0, 0);

TEST(IconGraphic, LargerPictureShowsItsTopLeftPartOpaque) {
    TIconGraphic icon;
    MakeDistinctPixels(icon, 50, 40);
    std::vector<int> progress;
    std::vector<uint8_t> file = SaveBytes(icon, &progress);
    EXPECT_EQ(progress, (std::vector<int>{0, 10, 100}));
    TMemoryStream probe(file);
    EXPECT_TRUE(icon.HasFormatSignature(probe));

    // Loaded onto black: any see-through pixel would show.
    TIconGraphic loaded;
    loaded.BackgroundColor = MakeRgb(0, 0, 0);
    EXPECT_EQ(LoadBytes(loaded, file), (std::vector<int>{0, 95, 100}));
    ASSERT_EQ(loaded.Width(), TIconGraphic::kIconSize);
    ASSERT_EQ(loaded.Height(), TIconGraphic::kIconSize);
    // Nothing is scaled: the icon holds the first 32 columns and rows of the 50 x 40 picture.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(loaded.GetRGB(x, y), icon.GetRGB(x, y)) << x << "," << y;
}

TEST(IconGraphic, SmallerPictureHasWhiteToItsRightAndBelow) {
    TIconGraphic icon;
    test::MakeSolid(icon, 20, 10, kRed, ifColor16);
    TIconGraphic loaded;
    loaded.BackgroundColor = MakeRgb(0, 0, 0);
    LoadBytes(loaded, SaveBytes(icon));
    const TRgb red = icon.GetRGB(0, 0);  // the nearest entry of the 16 colours
    EXPECT_EQ(loaded.GetRGB(0, 0), red);
    // The last pixel of the 20 x 10 picture, followed by the first column to its right, the first
    // row below it and the far corner.
    EXPECT_EQ(loaded.GetRGB(19, 9), red);
    EXPECT_EQ(loaded.GetRGB(20, 0), kWhite);
    EXPECT_EQ(loaded.GetRGB(0, 10), kWhite);
    EXPECT_EQ(loaded.GetRGB(31, 31), kWhite);
}

TEST(IconGraphic, ReadsTheFixtureIconNearestTheStandardSize) {
    TIconGraphic icon;
    LoadBytes(icon, [] {
        std::string s = test::ReadFileBytes(test::Fixture("bmp_ico/multi-size-im.ico"));
        return std::vector<uint8_t>(s.begin(), s.end());
    }());
    EXPECT_EQ(icon.Width(), 32);
    EXPECT_EQ(icon.Height(), 32);
    EXPECT_EQ(icon.ImageFormat(), ifTrueColor);
}

TEST(IconGraphic, DamagedIconsFail) {
    TIconGraphic good;
    MakeDistinctPixels(good, 8, 8);
    std::vector<uint8_t> file = SaveBytes(good);
    // A hundred bytes go past the 6-byte header and the 16-byte entry but end before the picture
    // does.
    std::vector<uint8_t> cut(file.begin(), file.begin() + 100);
    std::vector<uint8_t> badOffset = file;
    // Bytes 18 to 21 hold the picture's offset. This makes it 65535, far past the end of so small
    // a file.
    badOffset[18] = 0xFF, badOffset[19] = 0xFF;
    std::vector<uint8_t> cursor = file;
    // The type at byte 2 is 1 for icons and 2 for cursors.
    cursor[2] = 2;
    TIconGraphic icon;
    for (const auto& bytes : {cut, badOffset, cursor, std::vector<uint8_t>{0, 0, 1, 0}})
        EXPECT_EQ(LoadBytesError(icon, bytes), "Icon image is not valid");
}

TEST(IconGraphic, SignatureTest) {
    TIconGraphic icon;
    auto signed_ = [&](std::vector<uint8_t> bytes) {
        // Padded to 22 bytes, a header and one directory entry, so that the answers depend on the
        // field values and not on a short stream.
        bytes.resize(22, 0);
        TMemoryStream stream(bytes);
        return icon.HasFormatSignature(stream);
    };
    EXPECT_TRUE(signed_({0, 0, 1, 0, 1, 0, 16, 16}));
    EXPECT_TRUE(signed_({0, 0, 0, 0, 2, 0, 64, 32}));
    EXPECT_FALSE(signed_({0, 0, 2, 0, 1, 0, 32, 32}));  // cursor
    EXPECT_FALSE(signed_({0, 0, 1, 0, 0, 0, 32, 32}));  // no images
    // Bytes 6 and 7 are the first picture's width and height. The header is otherwise that of a
    // valid icon, so the 48 x 48 size alone causes the refusal.
    EXPECT_FALSE(signed_({0, 0, 1, 0, 1, 0, 48, 48}));
}

}  // namespace
}  // namespace sw
