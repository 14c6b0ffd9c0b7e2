// Drawing one picture onto another: nearest pixel, transparency, palettes.
#include <gtest/gtest.h>

#include "image/dib_graphic.h"
#include "test_support.h"

namespace sw {
namespace {

constexpr TRgb kRed = MakeRgb(255, 0, 0);
constexpr TRgb kWhite = MakeRgb(255, 255, 255);
constexpr TRgb kBlue = MakeRgb(0, 0, 255);

// The source is blue with one white corner, and without a mode being set that corner's colour is
// the transparent one: destination (0, 1) stays red.
TEST(Draw, DefaultTransparentPixelIsBottomLeft) {
    TDibGraphic dest, src;
    test::MakeSolid(dest, 4, 4, kRed);
    test::MakeSolid(src, 2, 2, kBlue);
    src.SetRGB(0, 1, kWhite);  // bottom-left
    src.SetTransparent(true);
    dest.Canvas().StretchDraw({0, 0, 2, 2}, src);
    EXPECT_EQ(dest.GetRGB(0, 1), kRed);
    EXPECT_EQ(dest.GetRGB(0, 0), kBlue);
    src.TransparentPixel = tpTopLeft;
    EXPECT_EQ(src.ResolveTransparentColor(), RgbToColor(kBlue));
    src.TransparentPixel = tpUseTransparentColor;
    EXPECT_EQ(src.ResolveTransparentColor(), clWhite);
    // A value that names no mode makes the draw throw, and AfterDraw must not be called for a draw
    // that failed.
    src.TransparentPixel = TTransparentPixel(7);
    int draws = 0;
    src.AfterDraw = [&](TDibGraphic*) { ++draws; };
    EXPECT_THROW(dest.Canvas().StretchDraw({0, 0, 2, 2}, src), Exception);
    EXPECT_EQ(draws, 0);
}

TEST(Draw, ShrinkKeepsAPixelTransparentOnlyWhenAllMergedPixelsAre) {
    TDibGraphic dest, src;
    test::MakeSolid(dest, 50, 50, kRed);
    test::MakeSolid(src, 100, 100, kWhite);
    // One opaque pixel in the 2x2 block of destination (10, 10).
    src.SetRGB(21, 21, kBlue);
    src.TransparentPixel = tpTopLeft;
    src.SetTransparent(true);
    int draws = 0;
    src.AfterDraw = [&](TDibGraphic*) { ++draws; };
    dest.Canvas().StretchDraw({0, 0, 50, 50}, src);
    EXPECT_EQ(draws, 1);
    // At half size, destination (10, 10) merges source columns and rows 20 and 21. Three of those
    // pixels are white and drop out; the blue one is kept as it is, not mixed with them.
    EXPECT_EQ(dest.GetRGB(10, 10), kBlue);
    EXPECT_EQ(dest.GetRGB(11, 10), kRed);
    EXPECT_EQ(dest.GetRGB(9, 9), kRed);
}

TEST(Draw, EnlargingRepeatsPixelsInBothPaths) {
    // Opaque and transparent drawing must place pixels alike: a source pixel covers a 4 x 4 block,
    // and the white one leaves red only when it is transparent.
    for (bool transparent : {false, true}) {
        TDibGraphic dest, src;
        test::MakeSolid(dest, 8, 8, kRed);
        src.NewImage(2, 2, ifTrueColor, nullptr, 0, 0);
        src.SetRGB(0, 0, kWhite);
        src.SetRGB(1, 0, kBlue);
        src.SetRGB(0, 1, kBlue);
        src.SetRGB(1, 1, MakeRgb(0, 255, 0));
        src.TransparentPixel = tpTopLeft;
        src.SetTransparent(transparent);
        dest.Canvas().StretchDraw({0, 0, 8, 8}, src);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(dest.GetRGB(x, y), transparent ? kRed : kWhite);
                EXPECT_EQ(dest.GetRGB(x + 4, y), kBlue);
                EXPECT_EQ(dest.GetRGB(x + 4, y + 4), MakeRgb(0, 255, 0));
            }
    }
}

TEST(Draw, NothingIsWrittenOutsideTheDestination) {
    TDibGraphic dest, src;
    test::MakeSolid(dest, 10, 10, kRed);
    test::MakeSolid(src, 5, 5, kBlue);
    // Partly outside on every side, and inverted rectangles.
    dest.Canvas().StretchDraw({-3, -3, 2, 2}, src);
    dest.Canvas().StretchDraw({8, 8, 14, 14}, src);
    // Left 5 lies beyond right 3. Were the sides swapped, columns 3 and 4 would turn blue, which
    // the check of (4, 5) rules out.
    dest.Canvas().StretchDraw({5, 5, 3, 9}, src);
    EXPECT_EQ(dest.GetRGB(0, 0), kBlue);
    // Right and bottom are excluded: a rectangle that ends at 2 colours rows and columns 0 and 1
    // only.
    EXPECT_EQ(dest.GetRGB(2, 2), kRed);
    EXPECT_EQ(dest.GetRGB(9, 9), kBlue);
    EXPECT_EQ(dest.GetRGB(4, 5), kRed);
}

TEST(Draw, PaletteSourceUsesColoursSoDuplicateEntriesAreBothTransparent) {
    TMaxLogPalette pal{};
    pal.palNumEntries = 3;
    pal.palPalEntry[0] = {255, 255, 255, 0};
    pal.palPalEntry[1] = {0, 0, 255, 0};
    pal.palPalEntry[2] = {255, 255, 255, 0};  // same colour as entry 0
    TDibGraphic src, dest;
    src.NewImage(2, 1, ifColor256, &pal, 0, 0);
    src.SetPaletteIndex(0, 0, 0);
    // Index 2 differs from the top-left pixel's index 0 but has the same white. Comparing indices
    // would draw this pixel; comparing colours leaves the red below.
    src.SetPaletteIndex(1, 0, 2);
    src.TransparentPixel = tpTopLeft;
    src.SetTransparent(true);
    test::MakeSolid(dest, 2, 1, kRed);
    dest.Canvas().StretchDraw({0, 0, 2, 1}, src);
    EXPECT_EQ(dest.GetRGB(0, 0), kRed);
    EXPECT_EQ(dest.GetRGB(1, 0), kRed);
}

TEST(Draw, FillRectPaintsExactlyTheRectangle) {
    TDibGraphic img;
    test::MakeSolid(img, 6, 6, kWhite, ifColor16);
    img.Canvas().Pen.Style = psClear;
    img.Canvas().Brush.Color = RgbToColor(MakeRgb(240, 80, 80));
    img.Canvas().FillRect({1, 2, 3, 4});
    // (240, 80, 80) is off by 15, 5 and 5, a squared distance of 275.
    EXPECT_EQ(img.GetRGB(1, 2), MakeRgb(0xFF, 0x55, 0x55)) << "nearest of the 16 colours";
    EXPECT_EQ(img.GetRGB(2, 3), MakeRgb(0xFF, 0x55, 0x55));
    EXPECT_EQ(img.GetRGB(3, 3), kWhite);
    EXPECT_EQ(img.GetRGB(1, 4), kWhite);
    EXPECT_EQ(img.GetRGB(0, 2), kWhite);
}

}  // namespace
}  // namespace sw
