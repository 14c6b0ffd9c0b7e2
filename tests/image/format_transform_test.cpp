/*
 * Converts small built pictures between pixel formats and checks the resulting pixels, palettes
 * and progress reports. When it quantizes, TImageFormatTransform fills its Palette from the
 * popular colours of the source, then maps pixels to the nearest entry, with or without error
 * diffusion. The palette builder and the nearest-colour search are also tested on their own, the
 * search against a plain linear one. The transform keeps state between calls: its Palette outlives
 * a conversion and serves the next one when Quantize is off.
 */
#include "image/format_transform.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "image/palette_search.h"
#include "image/popularity_palette.h"
#include "test_support.h"

namespace sw {
namespace {

TRgb Entry(const TMaxLogPalette& p, int i) {
    const TPaletteEntry& e = p.palPalEntry[i];
    return MakeRgb(e.peRed, e.peGreen, e.peBlue);
}

// A one-row picture with each colour repeated `times` times.
void MakeStrip(TDibGraphic& img, const std::vector<TRgb>& colors, int times) {
    img.NewImage(int(colors.size()) * times, 1, ifTrueColor, nullptr, 72, 72);
    int x = 0;
    for (TRgb c : colors)
        for (int t = 0; t < times; ++t) img.SetRGB(x++, 0, c);
}

// 100 colours whose 5-bit reductions differ, given out of key order.
std::vector<TRgb> HundredColors() {
    std::vector<TRgb> colors;
    // Red steps by 16 and green by 8, so no two colours coincide once the low three bits are
    // dropped. The first one, i = 99, is (147, 77, 77) and reduces to (144, 72, 72).
    for (int i = 99; i >= 0; --i) colors.push_back(MakeRgb(uint8_t((i % 10) * 16 + 3), uint8_t((i / 10) * 8 + 5), 77));
    return colors;
}

TEST(ImageFormatTransform, TrueColourToTrueColour) {
    TDibGraphic img, twin, dest;
    test::MakeSolid(img, 5, 4, MakeRgb(1, 2, 3));
    // The twin shares the pixels of img, so if they still share after Apply, img was not given new
    // ones.
    twin.Assign(&img);
    TImageFormatTransform t;  // true colour by default
    t.Apply(img);
    EXPECT_TRUE(img.SharesPixelsWith(twin)) << "Apply must leave the image alone";
    t.ApplyOnDest(img, dest);
    ASSERT_EQ(dest.ImageFormat(), ifTrueColor);
    ASSERT_EQ(dest.Width(), 5);
    EXPECT_EQ(dest.GetRGB(4, 3), MakeRgb(1, 2, 3));
    EXPECT_EQ(dest.XDotsPerInch(), 72);
}

TEST(PopularityPalette, PopularColoursInKeyOrderThenBlack) {
    TDibGraphic img;
    MakeStrip(img, HundredColors(), 3);  // 100 distinct keys: threshold 2, all pass
    TMaxLogPalette p;
    BuildPopularityPalette(img, p, 256, 255, nullptr);
    ASSERT_EQ(p.palNumEntries, 256);
    EXPECT_EQ(p.palVersion, 0x300);
    for (int l = 0; l < 100; ++l) {
        int i = l;  // key order: blue fixed, then green (i / 10), then red (i % 10)
        EXPECT_EQ(Entry(p, l), MakeRgb(uint8_t((i % 10) * 16), uint8_t((i / 10) * 8), 72)) << l;
    }
    for (int l = 100; l < 256; ++l) EXPECT_EQ(Entry(p, l), MakeRgb(0, 0, 0)) << l;

    MakeStrip(img, HundredColors(), 1);  // each used once: nothing passes
    BuildPopularityPalette(img, p, 256, 255, nullptr);
    ASSERT_EQ(p.palNumEntries, 256);
    for (int l = 0; l < 256; ++l) EXPECT_EQ(Entry(p, l), MakeRgb(0, 0, 0)) << l;

    // A picture without pixels still yields the requested number of entries.
    TDibGraphic empty;
    BuildPopularityPalette(empty, p, 16, 255, nullptr);
    EXPECT_EQ(p.palNumEntries, 16);
    EXPECT_EQ(Entry(p, 0), MakeRgb(0, 0, 0));
}

TEST(PopularityPalette, NearestToWhiteFirstThenFarthestFromThoseChosen) {
    TDibGraphic img;
    const TRgb w = MakeRgb(248, 248, 248), nearW = MakeRgb(240, 248, 248), black = MakeRgb(0, 0, 0);
    // Three candidates compete for two entries. The near-white is only 8 away from white, in red,
    // while black is 248 away in each channel.
    MakeStrip(img, {nearW, black, w}, 3);
    TMaxLogPalette p;
    std::vector<int> reports;
    BuildPopularityPalette(img, p, 2, 255, [&](void* sender, uint8_t pc) {
        EXPECT_EQ(sender, nullptr);
        reports.push_back(pc);
    });
    ASSERT_EQ(p.palNumEntries, 2);
    EXPECT_EQ(Entry(p, 0), w);
    EXPECT_EQ(Entry(p, 1), black) << "black is farther from white than the near-white";
    // One report per chosen entry: 0 of 2 is 0 % and 1 of 2 is 50 %. The builder does not report
    // 100 itself.
    EXPECT_EQ(reports, (std::vector<int>{0, 50}));

    // Equal scores: the first in the current order wins. Taking white to
    // position 0 swapped the first candidate (q) to the end, so p wins.
    const TRgb q = MakeRgb(248, 0, 248), pc = MakeRgb(0, 248, 248);
    // Both candidates differ from white by 248 in one channel. Key order compares green before
    // red, so the start order is q, pc, w; exchanging w with q gives w, pc, q, and pc is met
    // first.
    MakeStrip(img, {pc, w, q}, 3);
    BuildPopularityPalette(img, p, 2, 255, nullptr);
    EXPECT_EQ(Entry(p, 0), w);
    EXPECT_EQ(Entry(p, 1), pc);
}

TEST(ImageFormatTransform, QuantizedPaletteIsKeptForTheNextConversion) {
    TDibGraphic img, dest;
    MakeStrip(img, HundredColors(), 3);
    // Quantize is on by default, so the palette is made from the picture and stays in t for the
    // second half of the test.
    TImageFormatTransform t;
    t.ImageFormat = ifColor256;
    t.Dither = false;
    t.ApplyOnDest(img, dest);
    ASSERT_EQ(dest.ImageFormat(), ifColor256);
    EXPECT_EQ(t.Palette.palNumEntries, 256);
    EXPECT_EQ(dest.PaletteColor(0), Entry(t.Palette, 0));
    // Every pixel is its reduced colour, the nearest entry.
    EXPECT_EQ(dest.GetRGB(0, 0), MakeRgb(144, 72, 72));

    // Without quantizing the kept palette serves again; an empty one is
    // replaced by the standard palette.
    TDibGraphic other, dest2;
    // This colour is 2, 3 and 2 away from the kept entry (144, 72, 72), so a hit on that entry
    // shows that the first picture's palette is still in use.
    test::MakeSolid(other, 3, 3, MakeRgb(146, 75, 70));
    t.Quantize = false;
    t.ApplyOnDest(other, dest2);
    EXPECT_EQ(dest2.GetRGB(1, 1), MakeRgb(144, 72, 72));
    // A new transform has an empty palette, so the standard colours are loaded into s.Palette as
    // well as into the result.
    TImageFormatTransform s;
    s.ImageFormat = ifColor16;
    s.Quantize = false;
    s.Dither = false;
    s.ApplyOnDest(other, dest2);
    EXPECT_EQ(s.Palette.palNumEntries, 16);
    // Entry 8 is (85, 85, 85), which is 61, 10 and 15 away from the source colour.
    EXPECT_EQ(dest2.GetPaletteIndex(1, 1), 8) << "nearest of the 16 colours: dark grey 555555";
}

// Each target format can hold the source's colours exactly, so no pixel leaves an error and
// dithering has nothing to spread. The 16-level grey g, for one, is 17 * g among the 256 greys.
TEST(ImageFormatTransform, PaletteAndGreyPicturesWidenExactly) {
    struct Case {
        TImageFormat from, to;
        bool dither;
    };
    for (auto c :
         {Case{ifGray16, ifGray256, true}, Case{ifGray16, ifGray256, false}, Case{ifColor256, ifTrueColor, true},
          Case{ifColor16, ifTrueColor, false}, Case{ifBlackWhite, ifTrueColor, true}}) {
        TDibGraphic src, dest;
        // The two resolutions differ so that exchanging them would show.
        src.NewImage(7, 5, c.from, nullptr, 200, 100);
        // Indices must stay below the number of values the source format holds. The largest, 6 * 5
        // + 4 * 3 = 42, wraps to 10 in a 4-bit format and stays 42 in an 8-bit one.
        const int levels = 1 << ImageFormatBitCount(c.from);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) src.SetPaletteIndex(x, y, uint8_t((x * 5 + y * 3) % levels));
        TImageFormatTransform t;
        t.ImageFormat = c.to;
        t.Dither = c.dither;
        t.ApplyOnDest(src, dest);
        ASSERT_EQ(dest.ImageFormat(), c.to);
        EXPECT_EQ(dest.XDotsPerInch(), 200);
        EXPECT_EQ(dest.YDotsPerInch(), 100);
        int wrong = 0;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) wrong += !(dest.GetRGB(x, y) == src.GetRGB(x, y));
        EXPECT_EQ(wrong, 0) << int(c.from) << " -> " << int(c.to);
    }
}

TEST(ImageFormatTransform, DitheringMidGreyToBlackAndWhite) {
    TDibGraphic src, dest;
    // 128 is 127 away from white and 128 away from black, so a pixel that receives no error turns
    // white.
    test::MakeSolid(src, 6, 3, MakeRgb(128, 128, 128));
    TImageFormatTransform t;
    t.ImageFormat = ifBlackWhite;
    t.ApplyOnDest(src, dest);
    ASSERT_EQ(dest.ImageFormat(), ifBlackWhite);
    // Pixel 1 (white) passes -55 to pixel 2, which turns black; the negative
    // error of row 0 never reaches row 1, so its pixel 0 is white again.
    const std::vector<int> expected = {1, 1, 0, 1, 0, 1};
    // Row 0 in numbers: pixel 1 turns white with the error 128 - 255 = -127, and 7/16 of that is
    // -55 without its fraction. Pixel 2 becomes 73, turns black and passes on 31. Pixel 3 becomes
    // 159, turns white and passes on -42, which makes pixel 4 86 and black. Pixels 0 and 5 are the
    // edges.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(dest.GetPaletteIndex(x, y), expected[x]) << x << "," << y;
    EXPECT_EQ(dest.GetPaletteIndex(0, 2), 1);
}

TEST(ImageFormatTransform, NarrowPicturesAreWrittenWithoutDiffusion) {
    // Two pixels wide: both are edge pixels and pass nothing on.
    TDibGraphic src, dest;
    // 100 lies nearer to black than to white, so with no error passed on all six pixels are black.
    src.NewImage(2, 3, ifTrueColor, nullptr, 72, 72);
    src.Fill(MakeRgb(100, 100, 100));
    TImageFormatTransform t;
    t.ImageFormat = ifBlackWhite;
    t.ApplyOnDest(src, dest);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(dest.GetPaletteIndex(x, y), 0);
    // One pixel wide: the pixel is both first and last and written twice.
    src.NewImage(1, 4, ifTrueColor, nullptr, 72, 72);
    src.Fill(MakeRgb(200, 200, 200));
    t.ApplyOnDest(src, dest);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(dest.GetPaletteIndex(0, y), 1);
    // A lookup counts as a hit or a miss, and four rows written twice make 8. The lookups of the
    // earlier 2 x 3 conversion into dest are not in the sum, so the counters belong to the new
    // result.
    auto* conv = dest.RgbToPaletteConverter();
    EXPECT_EQ(conv->Hits + conv->Misses, 8);
}

TEST(ImageFormatTransform, ProgressHalvesBetweenQuantizingAndDithering) {
    TDibGraphic src, dest;
    src.NewImage(64, 40, ifTrueColor, nullptr, 72, 72);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) src.SetRGB(x, y, MakeRgb(uint8_t(x * 4), uint8_t(y * 6), uint8_t(x ^ y)));
    struct Case {
        bool quantize;
        TImageFormat format;
        int secondReport;  // row 0 of 40: (39 + 0) div 2 of 39 with quantizing, else row 1 of 39
    };
    // The last of the 40 rows has index 39. With quantizing, row y reports (39 + y) / 2 of 39: row
    // 0 gives 19 of 39, or 48 %, and row 39 gives 100 %. Without it, row 1 gives 1 of 39, or 2 %.
    // Black and white reports no quantizing steps, so 48 follows the opening 0 directly.
    for (auto c : {Case{true, ifColor16, 0}, Case{true, ifBlackWhite, 48}, Case{false, ifColor16, 2}}) {
        TImageFormatTransform t;
        t.ImageFormat = c.format;
        t.Quantize = c.quantize;
        std::vector<int> reports;
        t.OnProgress = [&](void* sender, uint8_t p) {
            EXPECT_EQ(sender, &t);
            reports.push_back(p);
        };
        t.ApplyOnDest(src, dest);
        ASSERT_GE(reports.size(), 3u);
        EXPECT_EQ(reports.front(), 0);
        EXPECT_EQ(reports.back(), 100);
        for (size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i], reports[i - 1]);
        // Step 15 of 16 is 93 % of the quantizing and 46 % of the whole. Row 1 gives (39 + 1) / 2
        // = 20 of 39, which is 51 %.
        if (c.format == ifColor16 && c.quantize) {
            // The quantizer's 16 steps fill 0..50 %, the rows 50..100 %.
            EXPECT_NE(std::find(reports.begin(), reports.end(), 46), reports.end());
            EXPECT_NE(std::find(reports.begin(), reports.end(), 51), reports.end());
        } else {
            EXPECT_EQ(reports[1], c.secondReport) << c.quantize;
        }
    }
}

TEST(PaletteSearch, AgreesWithTheLinearSearch) {
    // The fixed seed makes the palettes and colours the same on each run.
    std::mt19937 rng(7);
    std::vector<TMaxLogPalette> palettes = {StandardPalette(ifColor256), StandardPalette(ifGray256),
                                            StandardPalette(ifColor16)};
    for (int n : {33, 100, 256}) {
        TMaxLogPalette p{};
        p.palNumEntries = uint16_t(n);
        // Red has 6 levels, green 5 and blue 4, which makes 120 colours, so a palette of 256 must
        // contain duplicates.
        for (int i = 0; i < n; ++i) {
            // Coarse levels make many equal distances and duplicate entries.
            p.palPalEntry[i] =
                TPaletteEntry{uint8_t(rng() % 6 * 51), uint8_t(rng() % 5 * 60), uint8_t(rng() % 4 * 85), 0};
        }
        palettes.push_back(p);
    }
    for (const auto& p : palettes) {
        TPaletteSearch search(p);
        int wrong = 0;
        for (int i = 0; i < 20000; ++i) {
            TRgb c = TRgb::FromValue(rng() & 0xFFFFFF);
            if (i % 3 == 0) c = Entry(p, int(rng() % p.palNumEntries));  // exact hits too
            // Indices are compared, not colours, so the search must also pick the same entry as
            // the linear one among duplicates and equal distances.
            wrong += search.Nearest(c) != NearestByLinearSearch(p, c);
        }
        EXPECT_EQ(wrong, 0) << p.palNumEntries;
    }
    TMaxLogPalette empty{};
    EXPECT_EQ(TPaletteSearch(empty).Nearest(MakeRgb(1, 2, 3)), 0);
}

// The benchmark times the converter against a plain linear search through
// the same diffusion: both must give the same picture, and the hook must be
// the one asked.
TEST(ImageFormatTransform, DiffusionThroughAGivenSearchGivesTheSamePicture) {
    std::mt19937 rng(11);
    TDibGraphic source;
    source.NewImage(61, 17, ifTrueColor, nullptr, 72, 72);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 61; ++x) source.SetRGB(x, y, TRgb::FromValue(rng() & 0xFFFFFF));
    TDibGraphic viaConverter, viaLinear;
    TImageFormatTransform a;
    a.ImageFormat = ifColor256;
    a.ApplyOnDest(source, viaConverter);
    TImageFormatTransform b;
    b.ImageFormat = ifColor256;
    int asked = 0;
    // The hook reads b.Palette when it is called, not when it is set. That matters because the
    // quantizer fills the palette inside ApplyOnDest, before the first pixel is looked up.
    b.NearestIndex = [&](TRgb color) {
        ++asked;
        return NearestByLinearSearch(b.Palette, color);
    };
    b.ApplyOnDest(source, viaLinear);
    // One question per pixel, 1037 in all, so the edge pixels of a row go through the hook too.
    EXPECT_EQ(asked, 61 * 17);
    ASSERT_EQ(viaLinear.Width(), 61);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 61; ++x) ASSERT_EQ(viaLinear.GetPaletteIndex(x, y), viaConverter.GetPaletteIndex(x, y));
}

TEST(ImageFormatTransform, EmptySourceGivesEmptyResult) {
    TDibGraphic src, dest;
    // dest holds pixels beforehand, so returning early on an empty source without clearing it
    // would fail here.
    test::MakeSolid(dest, 2, 2, MakeRgb(1, 1, 1));
    TImageFormatTransform t;
    t.ImageFormat = ifColor256;
    t.ApplyOnDest(src, dest);
    EXPECT_TRUE(dest.IsEmpty());
}

}  // namespace
}  // namespace sw
