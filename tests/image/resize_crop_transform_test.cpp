/*
 * Checks the transforms that change a picture's size: resizing, cropping and the reduction of line
 * art to grey. TResizeTransform averages areas for large true-colour sources and picks single
 * pixels for small ones; the averaging underneath is also compared with a slow reference that sums
 * each area anew, at each SIMD level. Format, palette and resolution are checked along with the
 * pixels, since a transform builds a new picture and has to carry them over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "image/area_scaler.h"
#include "image/crop_transform.h"
#include "image/resize_transform.h"
#include "simd_level_test_support.h"
#include "test_support.h"

namespace sw {
namespace {

void Checkerboard(TDibGraphic& img, int w, int h, TImageFormat format) {
    img.NewImage(w, h, format, nullptr, 120, 60);
    // Pixels with an even x + y are black, so any 2 x 2 block holds two of each colour.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.SetRGB(x, y, (x + y) % 2 ? MakeRgb(255, 255, 255) : MakeRgb(0, 0, 0));
}

TEST(ResizeTransform, LargeTrueColourAveragesSmallPicksPixels) {
    // 40 x 30 is 1200 pixels: halved, every result pixel averages two black
    // and two white pixels.
    TDibGraphic big, small, dst;
    Checkerboard(big, 40, 30, ifTrueColor);
    TResizeTransform t;
    t.Width = 20;
    t.Height = 15;
    t.ApplyOnDest(big, dst);
    ASSERT_EQ(dst.Width(), 20);
    ASSERT_EQ(dst.Height(), 15);
    EXPECT_EQ(dst.ImageFormat(), ifTrueColor);
    EXPECT_EQ(dst.XDotsPerInch(), 120);
    // The mean 510 / 4 = 127.5 is rounded up: (510 + 2) / 4 = 128.
    EXPECT_EQ(dst.GetRGB(7, 9), MakeRgb(128, 128, 128));
    // 30 x 30 is 900 pixels: one source pixel per result pixel.
    Checkerboard(small, 30, 30, ifTrueColor);
    t.Width = t.Height = 15;
    t.ApplyOnDest(small, dst);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 15; ++x) {
            // A picked pixel is pure black or pure white; a grey would mean that pixels were
            // averaged.
            const TRgb c = dst.GetRGB(x, y);
            EXPECT_TRUE(c == MakeRgb(0, 0, 0) || c == MakeRgb(255, 255, 255)) << x << "," << y;
        }
}

// The 16-bit row sums have a form for AVX-512 and a plain one.
using AreaScalerKernel = TSimdLevelTest;
SW_INSTANTIATE_AT_EVERY_SIMD_LEVEL(AreaScalerKernel);

// Noise pictures of uneven sizes through every summing path: spans of
// different lengths, enlargement, 16-bit sums packed per pixel, and areas
// too large for 16-bit sums.
TEST_P(AreaScalerKernel, EveryResultPixelIsTheRoundedMeanOfItsArea) {
    // At up to 255 a pixel, a 16-bit sum is sure to hold only 257 pixels. Going from 301 to 100
    // gives spans of 3 or 4 columns, 64 to 200 repeats source pixels, and 1100 x 300 to 3 x 1
    // gives areas of about 110,000 pixels.
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {{301, 203, 100, 70}, {301, 203, 37, 11}, {64, 40, 200, 90}, {1100, 300, 3, 1}, {600, 20, 2, 10}};
    for (const Case& c : cases) {
        TDibGraphic src;
        src.NewImage(c.sw, c.sh, ifTrueColor, nullptr, 72, 72);
        // Unsigned arithmetic wraps by definition, so the noise is the same on each run. The top
        // byte is taken because the low bits of such a generator repeat in short cycles.
        uint32_t seed = 7;
        for (int y = 0; y < c.sh; ++y) {
            uint8_t* row = src.GetScanLine(y);
            for (int i = 0; i < 3 * c.sw; ++i) {
                seed = seed * 1664525u + 1013904223u;
                row[i] = uint8_t(seed >> 24);
            }
        }
        // Gives the source span of result position d, end exclusive. From 301 to 100, position 0
        // covers 0..2 and position 99 covers 297..300. When enlarging, both quotients can be
        // equal, as for position 0 from 64 to 200, so the end is at least s0 + 1 and no span is
        // empty.
        auto span = [](int d, int from, int to) {
            const int s0 = std::min(int(int64_t{d} * from / to), from - 1);
            return std::pair{s0, std::max(int(int64_t{d + 1} * from / to), s0 + 1)};
        };
        int wrong = 0, rowsSeen = 0;
        AreaAverage(src, c.dw, c.dh, [&](int dy, const uint8_t* bgr) {
            ++rowsSeen;
            const auto [y0, y1] = span(dy, c.sh, c.dh);
            for (int dx = 0; dx < c.dw; ++dx) {
                const auto [x0, x1] = span(dx, c.sw, c.dw);
                for (int ch = 0; ch < 3; ++ch) {
                    uint64_t sum = 0;
                    for (int y = y0; y < y1; ++y)
                        for (int x = x0; x < x1; ++x) sum += src.ConstScanLine(y)[3 * x + ch];
                    const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
                    // Adding n / 2 before the division rounds to the nearest value instead of
                    // cutting the fraction off.
                    wrong += bgr[3 * dx + ch] != (sum + n / 2) / n;
                }
            }
        });
        // Rows that never arrive would leave wrong at 0, so they are counted separately.
        EXPECT_EQ(rowsSeen, c.dh);
        EXPECT_EQ(wrong, 0) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
    }
}

TEST(ResizeTransform, PaletteKeptForItsOwnFormatStandardOtherwise) {
    TDibGraphic src, dst;
    TMaxLogPalette p{};
    // Three entries are fewer than the format can hold, so a palette replaced by the standard one
    // would show in the count. Entry 0 stays black from the zero fill.
    p.palNumEntries = 3;
    p.palPalEntry[1] = TPaletteEntry{10, 200, 30, 0};
    p.palPalEntry[2] = TPaletteEntry{250, 250, 250, 0};
    src.NewImage(8, 8, ifColor256, &p, 72, 72);
    src.Fill(MakeRgb(10, 200, 30));
    TResizeTransform t;
    t.Width = 16;
    t.Height = 4;
    t.ApplyOnDest(src, dst);
    ASSERT_EQ(dst.ImageFormat(), ifColor256);
    EXPECT_EQ(dst.Palette().palNumEntries, 3);
    EXPECT_EQ(dst.GetPaletteIndex(15, 3), 1);

    t.OverrideDestFormat = true;
    t.DestFormat = ifTrueColor;
    t.ApplyOnDest(src, dst);
    ASSERT_EQ(dst.ImageFormat(), ifTrueColor);
    EXPECT_EQ(dst.GetRGB(15, 3), MakeRgb(10, 200, 30));

    t.DestFormat = ifColor16;  // the standard 16 colours: nearest is 00AA00
    t.ApplyOnDest(src, dst);
    EXPECT_EQ(dst.Palette().palNumEntries, 16);
    // Entry 2, (0, 170, 0), is 10, 30 and 30 away from the source colour.
    EXPECT_EQ(dst.GetPaletteIndex(0, 0), 2);
}

TEST(ResizeTransform, ReportsStartMiddleAndEnd) {
    TDibGraphic src, dst;
    Checkerboard(src, 40, 30, ifTrueColor);
    TResizeTransform t;
    std::vector<int> reports;
    t.OnProgress = [&](void*, uint8_t p) { reports.push_back(p); };
    t.ApplyOnDest(src, dst);
    EXPECT_EQ(reports, (std::vector<int>{0, 50, 100}));
    // Width was not set on t, so this is its default.
    EXPECT_EQ(dst.Width(), 300);
}

TEST(CropTransform, ExtractRectAndRemoveBorders) {
    TDibGraphic src, dst;
    // Four-bit pixels lie two to a byte, so the odd left edges 3 and 1 cannot be met by copying
    // whole bytes.
    src.NewImage(10, 6, ifGray16, nullptr, 300, 300);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) src.SetPaletteIndex(x, y, uint8_t((x + 3 * y) % 16));
    struct Case {
        TCropMode mode;
        int left, top, right, bottom;
        int x0, y0, w, h;
    };
    // The right and bottom of a rectangle are exclusive: 3..8 by 1..5 gives 5 x 4. As borders, the
    // same fields are the amounts to remove: 10 - 1 - 3 = 6 and 6 - 2 - 1 = 3. The last rectangle
    // reaches outside the picture and is clipped to 0..4 by 0..6.
    for (auto c : {Case{cmExtractRect, 3, 1, 8, 5, 3, 1, 5, 4}, Case{cmRemoveBorders, 1, 2, 3, 1, 1, 2, 6, 3},
                   Case{cmExtractRect, -5, -5, 4, 40, 0, 0, 4, 6}}) {
        TCropTransform t;
        t.CropMode = c.mode;
        t.Left = c.left;
        t.Top = c.top;
        t.Right = c.right;
        t.Bottom = c.bottom;
        t.ApplyOnDest(src, dst);
        ASSERT_EQ(dst.Width(), c.w);
        ASSERT_EQ(dst.Height(), c.h);
        EXPECT_EQ(dst.ImageFormat(), ifGray16);
        EXPECT_EQ(dst.XDotsPerInch(), 300);
        int wrong = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) wrong += dst.GetPaletteIndex(x, y) != src.GetPaletteIndex(c.x0 + x, c.y0 + y);
        EXPECT_EQ(wrong, 0) << int(c.mode) << " " << c.left;
    }
}

TEST(CropTransform, EmptyAreaRaises) {
    TDibGraphic src, dst;
    test::MakeSolid(src, 10, 6, MakeRgb(1, 2, 3));
    struct Case {
        TCropMode mode;
        int left, top, right, bottom;
    };
    // In order: no width, no height, borders that use up the width (5 + 5 = 10), borders taller
    // than the picture (4 + 3 against 6), and a rectangle that starts to the right of it.
    for (auto c : {Case{cmExtractRect, 3, 2, 3, 5}, Case{cmExtractRect, 3, 5, 8, 5}, Case{cmRemoveBorders, 5, 0, 5, 0},
                   Case{cmRemoveBorders, 0, 4, 0, 3}, Case{cmExtractRect, 12, 0, 20, 5}}) {
        TCropTransform t;
        t.CropMode = c.mode;
        t.Left = c.left;
        t.Top = c.top;
        t.Right = c.right;
        t.Bottom = c.bottom;
        try {
            t.ApplyOnDest(src, dst);
            // This failure is not fatal, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << c.left << "," << c.top << "," << c.right << "," << c.bottom;
        } catch (const EOrmelinError& e) {
            EXPECT_STREQ(e.what(), "Invalid crop parameters");
        }
    }
}

TEST(AntiAliasTransform, BlackShareBecomesGrey) {
    // 16 x 16 line art halved: each result pixel covers 2 columns and 3 rows
    // (rows i..i+1 inclusive of the next box's first row).
    TDibGraphic src, dst;
    test::MakeSolid(src, 16, 16, MakeRgb(255, 255, 255), ifBlackWhite);
    for (int y = 0; y < 16; ++y) src.SetRGB(0, y, MakeRgb(0, 0, 0));  // column 0 black
    for (int x = 8; x < 16; ++x)
        for (int y = 8; y < 16; ++y) src.SetRGB(x, y, MakeRgb(0, 0, 0));  // bottom-right quarter black
    TAntiAliasTransform t;
    t.Width = 8;
    t.Height = 8;
    t.ApplyOnDest(src, dst);
    ASSERT_EQ(dst.ImageFormat(), ifGray256);
    ASSERT_EQ(dst.Width(), 8);
    // 255 * 3 / 6 = 127.5 is cut to 127 here, not rounded up as in the area average.
    EXPECT_EQ(dst.GetPaletteIndex(0, 2), 127) << "half of the box black: 3 of 6 white";
    EXPECT_EQ(dst.GetPaletteIndex(3, 1), 255) << "all white";
    EXPECT_EQ(dst.GetPaletteIndex(6, 6), 0) << "all black";
    EXPECT_EQ(dst.GetPaletteIndex(7, 7), 0) << "the last column and row are covered too";
    // Columns 10 and 11 are black only from row 8 on, so 4 of the 6 pixels are white: 255 * 4 / 6
    // = 170.
    EXPECT_EQ(dst.GetPaletteIndex(5, 3), 170) << "rows 6..8: one of three black";

    // Only black-and-white pictures change.
    TDibGraphic colour;
    test::MakeSolid(colour, 4, 4, MakeRgb(9, 9, 9));
    t.Apply(colour);
    EXPECT_EQ(colour.ImageFormat(), ifTrueColor);
    t.Apply(src);
    EXPECT_EQ(src.ImageFormat(), ifGray256);
}

}  // namespace
}  // namespace sw
