/*
 * Checks the watermark blend against expected values computed here in plain integer arithmetic.
 * Most tests build a source and a mark, set opacity, mark and position on the transform, apply it
 * to a destination and compare pixels. The kernel tests repeat this at the vector levels, on rows
 * long enough for the wide steps. The rest cover clipping, a missing mark, and destinations with a
 * palette or only black and white. The transform holds a pointer to the mark, so the mark has to
 * outlive the call.
 */
#include "image/watermark_transform.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "simd_level_test_support.h"
#include "test_support.h"

namespace sw {
namespace {

TRgb Grey(int v) { return MakeRgb(uint8_t(v), uint8_t(v), uint8_t(v)); }

// Blends one source value with one watermark value over a 4 x 3 picture.
int BlendOne(int opacity, int s, int w) {
    TDibGraphic src, mark, dst;
    test::MakeSolid(src, 4, 3, Grey(s));
    test::MakeSolid(mark, 4, 3, Grey(w));
    TWatermarkTransform t;
    t.Opacity = uint8_t(opacity);
    t.Watermark = &mark;
    t.ApplyOnDest(src, dst);
    // Solid inputs must give a solid result, so the last corner has to match the first. A row is
    // just 12 bytes here, shorter than the narrowest vector step of 16, which is why the kernel
    // tests below use wider pictures.
    EXPECT_EQ(dst.GetRGB(3, 2), dst.GetRGB(0, 0));
    return dst.GetRGB(1, 1).Red;
}

TEST(WatermarkTransform, BlendsWithRoundingToEven) {
    struct Case {
        int opacity, s, w, expected;
    };
    // The last two cases round the source's share: 2.5 goes down to 2 and 3.5 up to 4, the even
    // neighbour each time.
    for (auto c : {Case{0, 77, 200, 77}, Case{100, 77, 200, 200}, Case{50, 255, 255, 255},  // 128 + 128, clamped
                   Case{33, 255, 255, 255},                                                 // 171 + 84
                   Case{33, 0, 255, 84}, Case{33, 100, 200, 133},                           // 67 + 66
                   Case{50, 0, 1, 0},                                                       // round(0.5) = 0
                   Case{50, 0, 3, 2},                                                       // round(1.5) = 2
                   Case{50, 5, 0, 2}, Case{50, 7, 0, 4}}) {
        EXPECT_EQ(BlendOne(c.opacity, c.s, c.w), c.expected) << "opacity " << c.opacity << " s " << c.s << " w " << c.w;
    }
    // The argument is in hundredths: 250 stands for 2.5, halfway, and goes to the even 2, while
    // 350 goes to 4.
    EXPECT_EQ(RoundPercent(250), 2);
    EXPECT_EQ(RoundPercent(350), 4);
    EXPECT_EQ(RoundPercent(12750), 128);
}

// The blend's byte loop at every vector level: 64, 32 and 16 bytes a step
// and the plain loop for what is left.
using WatermarkKernel = TSimdLevelTest;
SW_INSTANTIATE_AT_EVERY_SIMD_LEVEL(WatermarkKernel);

// Every source value against every watermark value, on rows long enough
// for the wide path and with a tail for the byte-by-byte one.
TEST_P(WatermarkKernel, EveryValuePairAtSeveralOpacities) {
    TDibGraphic src, mark, dst;
    // A row has 263 * 3 = 789 bytes: twelve steps of 64 leave 21, and even steps of 16 leave 5 for
    // the byte loop.
    src.NewImage(263, 256, ifTrueColor, nullptr, 72, 72);
    mark.NewImage(263, 256, ifTrueColor, nullptr, 72, 72);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 263; ++x) {
            // Over x = 0..255 each channel takes all 256 values (7 is odd, so x * 7 repeats none
            // of them), and the mark's value is y. Together the rows cover every pair in every
            // channel.
            src.SetRGB(x, y, MakeRgb(uint8_t(x), uint8_t(255 - x), uint8_t(x * 7)));
            mark.SetRGB(x, y, Grey(y));
        }
    for (int o : {0, 1, 33, 50, 67, 99, 100}) {
        TWatermarkTransform t;
        t.Opacity = uint8_t(o);
        t.Watermark = &mark;
        t.ApplyOnDest(src, dst);
        // The two shares are rounded separately and then added, which differs from rounding the
        // sum: at opacity 50 with s = w = 1, both halves round to 0 and the result is 0, not 1.
        // The sum can reach 256, hence the min.
        auto expect = [o](int s, int w) { return std::min(255, RoundPercent((100 - o) * s) + RoundPercent(o * w)); };
        int wrong = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 263; ++x) {
                const TRgb s = src.GetRGB(x, y), d = dst.GetRGB(x, y);
                // A bad pixel counts once however many channels differ, and counting gives one
                // failure per opacity instead of thousands.
                wrong += d.Red != expect(s.Red, y) || d.Green != expect(s.Green, y) || d.Blue != expect(s.Blue, y);
            }
        EXPECT_EQ(wrong, 0) << "opacity " << o;
    }
}

TEST(WatermarkTransform, OpacityAboveHundredCountsAsHundredAndStays) {
    TDibGraphic src, mark, dst;
    test::MakeSolid(src, 3, 3, Grey(10));
    test::MakeSolid(mark, 3, 3, MakeRgb(1, 2, 3));
    TWatermarkTransform t;
    t.Opacity = 200;
    t.Watermark = &mark;
    t.ApplyOnDest(src, dst);
    // The cap is written back into the transform, so the caller sees 100 afterwards.
    EXPECT_EQ(t.Opacity, 100);
    EXPECT_EQ(dst.GetRGB(2, 2), MakeRgb(1, 2, 3));
}

// A picture larger than the caches takes another way to memory: the same
// blend, row edges and all, with rows that start at every alignment.
TEST_P(WatermarkKernel, LargePictureBlendsAsASmallOne) {
    TDibGraphic src, mark, dst;
    src.NewImage(1701, 1700, ifTrueColor, nullptr, 72, 72);
    mark.NewImage(1500, 1650, ifTrueColor, nullptr, 72, 72);
    uint32_t seed = 3;
    for (TDibGraphic* img : {&src, &mark})
        for (int y = 0; y < img->Height(); ++y) {
            uint8_t* row = img->GetScanLine(y);
            // The fixed seed gives the same picture on every run, and it carries on from src to
            // mark so that the two differ. The top byte is taken because the low bits of such a
            // generator repeat after short periods.
            for (int i = 0; i < 3 * img->Width(); ++i) row[i] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        }
    TWatermarkTransform t;
    t.Opacity = 33;
    t.Watermark = &mark;
    // The mark covers columns 77 to 1576, leaving 124 columns bare on the right, and would reach
    // row 1709, so its last ten rows are clipped.
    t.Position = {77, 60};
    t.ApplyOnDest(src, dst);
    auto expect = [](int s, int w) { return std::min(255, RoundPercent(67 * s) + RoundPercent(33 * w)); };
    int wrong = 0;
    // Every seventh row is compared, in full width, to keep the slow pixel access short; both side
    // edges of the mark are still checked.
    for (int y = 0; y < 1700; y += 7)
        for (int x = 0; x < 1701; ++x) {
            const TRgb s = src.GetRGB(x, y), d = dst.GetRGB(x, y);
            const bool covered = x >= 77 && x < 77 + 1500 && y >= 60 && y < 60 + 1650;
            const TRgb w = covered ? mark.GetRGB(x - 77, y - 60) : s;
            const TRgb e = covered ? MakeRgb(uint8_t(expect(s.Red, w.Red)), uint8_t(expect(s.Green, w.Green)),
                                             uint8_t(expect(s.Blue, w.Blue)))
                                   : s;
            wrong += !(d == e);
        }
    EXPECT_EQ(wrong, 0);
}

TEST(WatermarkTransform, ClipsAtEveryEdge) {
    struct Case {
        int x, y, w, h;
    };
    // Negative positions, a larger watermark, and one hanging off the
    // bottom right.
    for (auto c : {Case{-2, -3, 5, 6}, Case{-4, -4, 20, 20}, Case{7, 5, 6, 6}, Case{2, 1, 3, 2}, Case{10, 0, 3, 3}}) {
        TDibGraphic src, mark, dst;
        src.NewImage(10, 8, ifTrueColor, nullptr, 72, 72);
        // Blue is 7 throughout, so no source pixel can be taken for the mark's grey 200.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) src.SetRGB(x, y, MakeRgb(uint8_t(x * 20), uint8_t(y * 30), 7));
        test::MakeSolid(mark, c.w, c.h, Grey(200));
        TWatermarkTransform t;
        t.Opacity = 100;
        t.Watermark = &mark;
        t.Position = {c.x, c.y};
        t.ApplyOnDest(src, dst);
        ASSERT_EQ(dst.Width(), 10);
        int wrong = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) {
                bool covered = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                wrong += !(dst.GetRGB(x, y) == (covered ? Grey(200) : src.GetRGB(x, y)));
            }
        EXPECT_EQ(wrong, 0) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

TEST(WatermarkTransform, NoWatermarkOrAnEmptyOneGivesACopy) {
    TDibGraphic src, empty, dst;
    test::MakeSolid(src, 3, 2, Grey(9));
    TWatermarkTransform t;
    t.ApplyOnDest(src, dst);
    EXPECT_EQ(dst.GetRGB(2, 1), Grey(9));
    t.Watermark = &empty;
    t.Opacity = 150;
    // Shrinking dst first makes sure the size and colour checked below come from the second call
    // and are not left over from the first.
    test::MakeSolid(dst, 1, 1, Grey(0));
    t.ApplyOnDest(src, dst);
    EXPECT_EQ(dst.Width(), 3);
    EXPECT_EQ(dst.GetRGB(2, 1), Grey(9));
}

TEST(WatermarkTransform, PaletteDestinationStoresTheNearestColour) {
    TDibGraphic src, mark, dst;
    test::MakeSolid(src, 4, 4, MakeRgb(0, 0, 0), ifColor16);
    test::MakeSolid(mark, 2, 2, MakeRgb(255, 0, 0));
    TWatermarkTransform t;
    t.Opacity = 66;  // (168, 0, 0): nearest of the 16 colours is AA0000
    t.Watermark = &mark;
    t.Position = {1, 1};
    t.ApplyOnDest(src, dst);
    ASSERT_EQ(dst.ImageFormat(), ifColor16);
    EXPECT_EQ(dst.GetPaletteIndex(1, 1), 4);
    EXPECT_EQ(dst.GetPaletteIndex(2, 2), 4);
    // The mark covers only (1, 1) to (2, 2), so both corners keep the source's black.
    EXPECT_EQ(dst.GetPaletteIndex(0, 0), 0);
    EXPECT_EQ(dst.GetPaletteIndex(3, 3), 0);
}

TEST(WatermarkTransform, BlackAndWhiteDestinationTakesOnlyBlackWatermarkPixels) {
    TDibGraphic src, mark, dst;
    test::MakeSolid(src, 6, 2, MakeRgb(255, 255, 255), ifBlackWhite);
    src.SetRGB(5, 0, MakeRgb(0, 0, 0));
    // Black, light grey (white after dithering) and mid-grey, which dithers.
    mark.NewImage(6, 2, ifTrueColor, nullptr, 72, 72);
    mark.Fill(Grey(128));
    mark.SetRGB(0, 0, Grey(0));
    mark.SetRGB(0, 1, Grey(0));
    mark.SetRGB(5, 0, Grey(250));
    TWatermarkTransform t;
    // If the opacity counted, one percent of black over white would hardly darken it; the pixels
    // below still turn fully black.
    t.Opacity = 1;  // makes no difference here
    t.Watermark = &mark;
    t.ApplyOnDest(src, dst);
    ASSERT_EQ(dst.ImageFormat(), ifBlackWhite);
    EXPECT_EQ(dst.GetPaletteIndex(0, 0), 0) << "black watermark pixel, fully black";
    EXPECT_EQ(dst.GetPaletteIndex(0, 1), 0);
    EXPECT_EQ(dst.GetPaletteIndex(5, 0), 0) << "a white watermark pixel leaves black alone";
    // Row 0: 0 B, then grey 128 dithered: W B W B, then the 250 (white).
    EXPECT_EQ(dst.GetPaletteIndex(1, 0), 1);
    // The dither's black pixels write 0, while its white ones leave the source as it was, here
    // white.
    EXPECT_EQ(dst.GetPaletteIndex(2, 0), 0);
    EXPECT_EQ(dst.GetPaletteIndex(3, 0), 1);
    EXPECT_EQ(dst.GetPaletteIndex(4, 0), 0);
}

}  // namespace
}  // namespace sw
