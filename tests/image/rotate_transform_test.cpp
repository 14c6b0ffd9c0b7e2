/*
 * Checks TRotateTransform, which works in one of two ways: an angle close enough to a quarter turn
 * moves pixels exactly, while a free angle fills a canvas around the turned picture and paints the
 * uncovered parts in the background colour. WholeAngle makes that choice and gives -1 for a free
 * angle. The exact turns run at each SIMD level and are compared pixel by pixel with the formula
 * of the turn. Positive quarter turns go clockwise.
 */
#include "image/rotate_transform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "simd_level_test_support.h"
#include "test_support.h"

namespace sw {
namespace {

// A picture whose every pixel value differs from its neighbours'.
void MakePattern(TDibGraphic& img, int w, int h, TImageFormat format) {
    img.NewImage(w, h, format, nullptr, 150, 300);
    // True colour gets 0 because its branch below does not use the modulo.
    const int levels = format == ifTrueColor ? 0 : 1 << ImageFormatBitCount(format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (format == ifTrueColor)
                img.SetRGB(x, y, MakeRgb(uint8_t(x), uint8_t(y), uint8_t(x * 7 + y * 13)));
            else
                img.SetPaletteIndex(x, y, uint8_t((x * 7 + y * 13 + x / 3) % levels));
        }
}

int Pixel(const TDibGraphic& img, int x, int y) {
    // Palette pictures are compared by index, which also catches a wrong index whose colour
    // happens to be the same.
    return img.ImageFormat() == ifTrueColor ? int(img.GetRGB(x, y).Value()) : img.GetPaletteIndex(x, y);
}

TEST(RotateTransform, QuarterTurnOfASmallPicture) {
    TDibGraphic src, dst;
    MakePattern(src, 3, 2, ifTrueColor);
    TRotateTransform t;  // 90 by default
    t.ApplyOnDest(src, dst);
    ASSERT_EQ(dst.Width(), 2);
    ASSERT_EQ(dst.Height(), 3);
    // Source (x, y) goes to (h - 1 - y, x). With h = 2, the top-left pixel lands at (1, 0) and the
    // bottom-right one, (2, 1), at (0, 2).
    EXPECT_EQ(dst.GetRGB(1, 0), src.GetRGB(0, 0));
    EXPECT_EQ(dst.GetRGB(0, 2), src.GetRGB(2, 1));
}

// The true-colour quarter turn has a form for AVX-512 and a plain one.
using RotateKernel = TSimdLevelTest;
SW_INSTANTIATE_AT_EVERY_SIMD_LEVEL(RotateKernel);

// Every pixel of every format lands where the turn puts it, across tile
// edges (sizes above and not multiples of the tile).
TEST_P(RotateKernel, QuarterTurnsAreExactInEveryFormat) {
    for (TImageFormat format : {ifBlackWhite, ifGray16, ifGray256, ifColor16, ifColor256, ifTrueColor}) {
        TDibGraphic src;
        MakePattern(src, 131, 67, format);
        const int w = src.Width(), h = src.Height();
        for (int angle : {90, 180, 270}) {
            TRotateTransform t;
            t.Angle = angle;
            TDibGraphic dst;
            t.ApplyOnDest(src, dst);
            ASSERT_EQ(dst.ImageFormat(), format);
            ASSERT_EQ(dst.Width(), angle == 180 ? w : h);
            ASSERT_EQ(dst.Height(), angle == 180 ? h : w);
            // The two resolutions keep their axes even when width and height are exchanged.
            EXPECT_EQ(dst.XDotsPerInch(), 150);
            EXPECT_EQ(dst.YDotsPerInch(), 300);
            EXPECT_EQ(dst.Palette().palNumEntries, src.Palette().palNumEntries);
            int wrong = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // For 131 x 67, source pixel (0, 0) lands at (66, 0) for 90, at (130, 66) for
                    // 180 and at (0, 130) for 270.
                    int dx = angle == 90 ? h - 1 - y : angle == 180 ? w - 1 - x : y;
                    int dy = angle == 90 ? x : angle == 180 ? h - 1 - y : w - 1 - x;
                    wrong += Pixel(dst, dx, dy) != Pixel(src, x, y);
                }
            EXPECT_EQ(wrong, 0) << "format " << int(format) << " angle " << angle;
            // Row padding of the result stays zero.
            if (format == ifBlackWhite) {
                // Rows of 67 or 131 one-bit pixels need 9 or 17 bytes and are padded to a multiple
                // of four, 12 or 20, so the last byte holds no pixel.
                EXPECT_EQ(dst.ConstScanLine(0)[dst.ScanLineSize() - 1] & 0x7F, 0);
            }
        }
    }
}

TEST(RotateTransform, WholeAnglesByTheThreeDecimalRule) {
    struct Case {
        double angle;
        int expected;
    };
    // Being off by 0.004 or 0.0049 still counts as whole, being off by 0.1 does not. Full turns
    // fall away, so -90 is 270 and 450 is 90.
    for (auto c : {Case{89.996, 90}, Case{89.9, -1}, Case{-90, 270}, Case{450, 90}, Case{360, 0}, Case{0.0004, 0},
                   Case{-720.001, 0}, Case{180.4, -1}, Case{269.9951, 270}}) {
        EXPECT_EQ(TRotateTransform::WholeAngle(c.angle), c.expected) << c.angle;
    }
    // 89.996 turns exactly as 90 does.
    TDibGraphic src, a, b;
    MakePattern(src, 5, 4, ifTrueColor);
    TRotateTransform t;
    t.ApplyOnDest(src, a);
    t.Angle = 89.996;
    t.ApplyOnDest(src, b);
    ASSERT_EQ(b.Width(), 4);
    EXPECT_EQ(0, std::memcmp(a.ConstBits(), b.ConstBits(), a.BitmapInfo().BmpHeader.biSizeImage));
}

TEST(RotateTransform, FreeAngleFillsUncoveredCornersWithTheBackground) {
    TDibGraphic src, dst;
    test::MakeSolid(src, 11, 11, MakeRgb(255, 0, 0));
    src.SetRGB(5, 5, MakeRgb(0, 0, 255));
    TRotateTransform t;
    t.Angle = 45;
    t.BackgroundColor = MakeRgb(0, 255, 0);
    t.ApplyOnDest(src, dst);
    // The diagonal of 10 pixels, turned upright: 10 * sqrt(2) + 1 wide.
    EXPECT_EQ(dst.Width(), 15);
    EXPECT_EQ(dst.Height(), 15);
    EXPECT_EQ(dst.GetRGB(7, 7), MakeRgb(0, 0, 255)) << "the centre stays";
    for (auto [x, y] : {std::pair{0, 0}, {14, 0}, {0, 14}, {14, 14}}) EXPECT_EQ(dst.GetRGB(x, y), MakeRgb(0, 255, 0));
    // The turned square reaches 5 * sqrt(2), about 7.07, above the centre at (7, 7), so this point
    // 6 above it is still covered.
    EXPECT_EQ(dst.GetRGB(7, 1), MakeRgb(255, 0, 0));

    // A palette picture gets the palette colour nearest to the background.
    TDibGraphic pal, palDst;
    test::MakeSolid(pal, 11, 11, MakeRgb(0, 0, 170), ifColor16);
    t.BackgroundColor = MakeRgb(250, 250, 240);
    t.ApplyOnDest(pal, palDst);
    EXPECT_EQ(palDst.ImageFormat(), ifColor16);
    EXPECT_EQ(palDst.GetPaletteIndex(0, 0), 15);
    EXPECT_EQ(palDst.GetPaletteIndex(7, 7), 1);
}

TEST(RotateTransform, ProgressCountsRowsFromZeroToHundred) {
    TDibGraphic src, dst;
    MakePattern(src, 300, 200, ifTrueColor);
    for (double angle : {90.0, 180.0, 30.0}) {
        TRotateTransform t;
        t.Angle = angle;
        std::vector<int> reports;
        t.OnProgress = [&](void*, uint8_t p) { reports.push_back(p); };
        t.ApplyOnDest(src, dst);
        // Repeated percentages are dropped, and with 200 rows or more none is skipped.
        ASSERT_EQ(reports.size(), 101u) << angle;  // every whole percent once
        for (int i = 0; i <= 100; ++i) EXPECT_EQ(reports[i], i);
    }
}

TEST(RotateTransform, EmptySourceGivesAnEmptyResult) {
    TDibGraphic src, dst;
    TRotateTransform t;
    t.ApplyOnDest(src, dst);
    EXPECT_TRUE(dst.IsEmpty());
}

}  // namespace
}  // namespace sw
