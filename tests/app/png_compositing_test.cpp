#include "app/png_compositing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <map>
#include <string>
#include <utility>

#include "image/stream.h"
#include "run_python.h"
#include "test_support.h"

namespace sw {
namespace {

using test::TempDir;

TRgb PixelAt(const TPngImage& img, int x, int y) {
    const uint8_t* p = img.Scanline(y) + 3 * x;
    return TRgb{p[0], p[1], p[2], 0};
}

void SetPixel(TPngImage& img, int x, int y, TRgb c, int alpha = -1) {
    uint8_t* p = img.Scanline(y) + 3 * x;
    p[0] = c.Blue, p[1] = c.Green, p[2] = c.Red;
    if (alpha >= 0) img.AlphaScanline(y)[x] = static_cast<uint8_t>(alpha);
}

void FillPng(TPngImage& img, int w, int h, bool alpha, TRgb colour, int a = 255) {
    img.CreateBlank(w, h, alpha);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) SetPixel(img, x, y, colour, alpha ? a : -1);
}

// i * extent / (count - 1) rounded half to even, in integers.
int RoundedOffset(int i, int extent, int count) {
    int64_t n = int64_t{i} * extent, d = count - 1;
    int64_t q = n / d, twice = 2 * (n % d);
    if (twice > d || (twice == d && (q & 1))) ++q;
    return static_cast<int>(q);
}

// Where the source pixels of one direction go, in blending order, as
// (target, source) pairs: each source pixel to its mapped position when
// the source is at least as large as the rectangle (rows one above it),
// and each target pixel of the rectangle from its nearest source pixel
// when the source is smaller.
std::vector<std::pair<int, int>> Mapping(int count, int origin, int extent, int rowShift) {
    std::vector<std::pair<int, int>> map;
    if (extent > count) {
        for (int t = 0; t < extent; ++t) map.push_back({origin + t, RoundedOffset(t, count - 1, extent + 1)});
    } else {
        for (int i = 0; i < count; ++i)
            map.push_back({origin + (count > 1 ? RoundedOffset(i, extent, count) : 0) - rowShift, i});
    }
    return map;
}

// The source pixel each destination pixel ends up with when every source
// pixel is opaque: the last one (row by row, column by column) to land.
std::map<std::pair<int, int>, std::pair<int, int>> Landings(int sw, int sh, int X, int Y, int W, int H, int dw,
                                                            int dh) {
    std::map<std::pair<int, int>, std::pair<int, int>> last;
    for (auto [ty, r] : Mapping(sh, Y, H, 1))
        for (auto [tx, c] : Mapping(sw, X, W, 0))
            if (tx >= 0 && tx < dw && ty >= 0 && ty < dh) last[{tx, ty}] = {c, r};
    return last;
}

// Every source pixel a colour of its own, opaque.
void MakeNumbered(TPngImage& img, int w, int h) {
    img.CreateBlank(w, h, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) SetPixel(img, x, y, MakeRgb(uint8_t(x >> 8), uint8_t(x), uint8_t(y)), 255);
}

TRgb Numbered(int x, int y) { return MakeRgb(uint8_t(x >> 8), uint8_t(x), uint8_t(y)); }

// The resize batch's steps, then every destination pixel checked.
void CheckResize(int sw, int sh, int dw, int dh) {
    SCOPED_TRACE(testing::Message() << sw << "x" << sh << " -> " << dw << "x" << dh);
    TPngImage source, dest;
    MakeNumbered(source, sw, sh);
    dest.Assign(source);
    dest.Resize(dw, dh);
    ClearPngAlpha(dest);
    BlendPng(dest, source, 0, 0, dw, dh);

    auto last = Landings(sw, sh, 0, 0, dw, dh, dw, dh);
    int wrong = 0;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            auto it = last.find({x, y});
            uint8_t alpha = dest.AlphaScanline(y)[x];
            if (it == last.end()) {
                // A gap keeps the resized picture's pixel, now fully transparent.
                TRgb kept = x < sw && y < sh ? Numbered(x, y) : MakeRgb(0, 0, 0);
                wrong += alpha != 0 || !(PixelAt(dest, x, y) == kept);
            } else {
                wrong += alpha != 255 || !(PixelAt(dest, x, y) == Numbered(it->second.first, it->second.second));
            }
        }
    EXPECT_EQ(wrong, 0);
}

TEST(BlendPng, ResizeMapsColumnsAndRowsAndSkipsWhatFallsOutside) {
    CheckResize(200, 100, 100, 50);
    CheckResize(10, 10, 100, 100);
    CheckResize(5, 5, 2, 2);  // 1 * 2 / 4 is a half: rounds to 0

    TPngImage source, dest;
    MakeNumbered(source, 200, 100);
    dest.CreateBlank(100, 50, true);
    ClearPngAlpha(dest);
    BlendPng(dest, source, 0, 0, 100, 50);
    // Columns 1 and 2 both land on column 1 (round(100/199), round(200/199)):
    // the later wins. Column 199 lands on 100, outside; 198 fills column 99.
    // Source row 0 lands on row -1; rows 1 and 2 on row 0.
    EXPECT_EQ(PixelAt(dest, 1, 0), Numbered(2, 2));
    EXPECT_EQ(PixelAt(dest, 99, 49), Numbered(198, 99));
    EXPECT_EQ(PixelAt(dest, 50, 24), Numbered(100, 50));  // rows 49 and 50 land on 24

    // 10 x 10 onto 100 x 100: every target pixel takes the source pixel
    // nearest to it, round(t * 9 / 100), so there are no gaps and the first
    // row is not lost above the picture.
    TPngImage small, big;
    MakeNumbered(small, 10, 10);
    big.CreateBlank(100, 100, true);
    ClearPngAlpha(big);
    BlendPng(big, small, 0, 0, 100, 100);
    int wrong = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            int c = int(std::nearbyint(x * 9 / 100.0)), r = int(std::nearbyint(y * 9 / 100.0));
            wrong += big.AlphaScanline(y)[x] != 255 || !(PixelAt(big, x, y) == Numbered(c, r));
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(PixelAt(big, 0, 0), Numbered(0, 0));
    EXPECT_EQ(PixelAt(big, 5, 5), Numbered(0, 0));
    EXPECT_EQ(PixelAt(big, 6, 6), Numbered(1, 1));
    EXPECT_EQ(PixelAt(big, 99, 99), Numbered(9, 9));

    // Enlarged one way and shrunk the other: each direction keeps its rule.
    CheckResize(10, 300, 100, 40);
    CheckResize(300, 10, 40, 100);
}

TEST(BlendPng, OnePixelWideOrHighSourcesFillTheRectangle) {
    struct Case {
        int sw, sh, X, Y;
    } cases[] = {{1, 1, 2, 3}, {1, 4, 2, 3}, {4, 1, 2, 3}, {1, 1, 0, 0}, {1, 1, 5, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " at " << c.X << "," << c.Y);
        TPngImage source, dest;
        MakeNumbered(source, c.sw, c.sh);
        dest.CreateBlank(5, 5, true);
        ClearPngAlpha(dest);
        BlendPng(dest, source, c.X, c.Y, 3, 3);
        auto last = Landings(c.sw, c.sh, c.X, c.Y, 3, 3, 5, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) {
                auto it = last.find({x, y});
                EXPECT_EQ(dest.AlphaScanline(y)[x], it == last.end() ? 0 : 255) << x << "," << y;
            }
    }
}

TEST(BlendPng, MixesByAlphaWithTheWorkedValues) {
    EXPECT_EQ(BlendFactor(0), 0.0f);
    EXPECT_EQ(BlendFactor(255), 1.0f);
    EXPECT_FLOAT_EQ(BlendFactor(128), 0.50196081f);

    struct Case {
        int sa, da;
        TRgb s, d;
        int alpha;
        TRgb out;
    } cases[] = {
        {255, 17, MakeRgb(1, 2, 3), MakeRgb(200, 200, 200), 255, MakeRgb(1, 2, 3)},
        {0, 99, MakeRgb(1, 2, 3), MakeRgb(200, 201, 202), 99, MakeRgb(200, 201, 202)},
        // 255 - 127 * 0.50196081 = 191.25; 255 * f = 128.0000076, and
        // 255 - that rounds to the float 126.9999924, cut to 126.
        {128, 255, MakeRgb(255, 0, 10), MakeRgb(0, 255, 10), 191, MakeRgb(128, 126, 10)},
        // Alpha mixes like colour: over a clear target it halves.
        {128, 0, MakeRgb(255, 255, 255), MakeRgb(0, 0, 0), 64, MakeRgb(128, 128, 128)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sa " << c.sa << " da " << c.da);
        TPngImage source, dest;
        FillPng(source, 3, 3, true, c.s, c.sa);
        FillPng(dest, 3, 3, true, c.d, c.da);
        BlendPng(dest, source, 0, 1, 2, 2);  // source pixel (1, 1) lands on (1, 1)
        EXPECT_EQ(dest.AlphaScanline(1)[1], c.alpha);
        EXPECT_EQ(PixelAt(dest, 1, 1), c.out);
    }
}

TEST(BlendPng, EnlargingBlendsEveryTargetPixelOfTheRectangleWithItsNearestSource) {
    // A 10 x 10 source, colours and alphas of its own per pixel, into a
    // 100 x 100 rectangle of an opaque grey picture.
    TPngImage source, dest;
    source.CreateBlank(10, 10, true);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) SetPixel(source, x, y, MakeRgb(uint8_t(25 * x), uint8_t(25 * y), 7), 28 * x + y);
    const TRgb grey = MakeRgb(100, 150, 200);
    FillPng(dest, 120, 110, true, grey, 255);
    BlendPng(dest, source, 10, 5, 100, 100);
    int wrong = 0, touched = 0;
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 120; ++x) {
            const bool inside = x >= 10 && x < 110 && y >= 5 && y < 105;
            TRgb want = grey;
            int wantAlpha = 255;
            if (inside) {
                int c = int(std::nearbyint((x - 10) * 9 / 100.0)), r = int(std::nearbyint((y - 5) * 9 / 100.0));
                const uint8_t* s = source.Scanline(r) + 3 * c;
                uint8_t sa = source.AlphaScanline(r)[c];
                float f = BlendFactor(sa);
                want = TRgb{BlendByte(s[0], grey.Blue, f), BlendByte(s[1], grey.Green, f), BlendByte(s[2], grey.Red, f),
                            0};
                wantAlpha = BlendByte(sa, 255, f);
                touched += sa != 0;
            }
            wrong += !(PixelAt(dest, x, y) == want) || dest.AlphaScanline(y)[x] != wantAlpha;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(touched, 9000);
}

// A palette PNG with a four-entry tRNS and the same picture as RGBA, both
// written by Pillow.
void MakePillowPalettePair(const std::string& paletteName, const std::string& rgbaName) {
    test::RunPython(R"(
import sys
from PIL import Image
im = Image.new('P', (6, 5))
im.putpalette([200, 30, 10, 10, 200, 30, 30, 10, 200, 250, 250, 0])
im.putdata([(x + 2 * y) % 4 for y in range(5) for x in range(6)])
im.info['transparency'] = bytes([0, 64, 128, 255])
im.save(sys.argv[1], transparency=im.info['transparency'])
rgba = im.convert('RGBA')
assert sorted(set(rgba.getchannel('A').getdata())) == [0, 64, 128, 255]
rgba.save(sys.argv[2])
)",
                    {paletteName, rgbaName});
}

TEST(BlendPng, PaletteTransparencyBlendsAndResizesLikeTheSameRgbaPicture) {
    TempDir dir;
    MakePillowPalettePair(dir.File("p.png"), dir.File("rgba.png"));
    TPngImage palette, rgba;
    palette.LoadFromFile(dir.File("p.png"));
    rgba.LoadFromFile(dir.File("rgba.png"));
    ASSERT_TRUE(palette.HasAlpha());
    ASSERT_EQ(palette.Width(), 6);

    auto same = [](const TPngImage& a, const TPngImage& b) {
        int differences = 0;
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width(); ++x)
                differences +=
                    !(PixelAt(a, x, y) == PixelAt(b, x, y)) || a.AlphaScanline(y)[x] != b.AlphaScanline(y)[x];
        return differences;
    };
    // Shrunk, kept and enlarged onto an opaque photo.
    for (int size : {3, 6, 20}) {
        SCOPED_TRACE(size);
        TPngImage a, b;
        FillPng(a, 30, 30, true, MakeRgb(90, 90, 90), 255);
        FillPng(b, 30, 30, true, MakeRgb(90, 90, 90), 255);
        BlendPng(a, palette, 4, 4, size, size);
        BlendPng(b, rgba, 4, 4, size, size);
        EXPECT_EQ(same(a, b), 0);
    }

    // The resize batch's steps, to 12 x 10: both come out as RGBA files
    // with the same alpha.
    auto resize = [&](const std::string& from, const std::string& to) {
        TPngImage resized, original;
        resized.LoadFromFile(from);
        original.Assign(resized);
        resized.Resize(12, 10);
        ClearPngAlpha(resized);
        BlendPng(resized, original, 0, 0, 12, 10);
        resized.SaveToFile(to);
        return test::RunPython(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.mode, im.size[0], im.size[1], list(im.getchannel('A').getdata()))
)",
                               {to});
    };
    std::string fromPalette = resize(dir.File("p.png"), dir.File("p_resized.png"));
    EXPECT_EQ(fromPalette.rfind("RGBA 12 10 [", 0), 0u) << fromPalette;
    EXPECT_EQ(fromPalette, resize(dir.File("rgba.png"), dir.File("rgba_resized.png")));
    EXPECT_NE(fromPalette.find(" 0,"), std::string::npos);
    EXPECT_NE(fromPalette.find(" 255,"), std::string::npos);
}

TEST(BlendPng, BlendByteEqualsExtendedPrecisionEverywhere) {
    int differences = 0;
    for (int sa = 0; sa < 256; ++sa) {
        float f = BlendFactor(static_cast<uint8_t>(sa));
        for (int s = 0; s < 256; ++s)
            for (int d = 0; d < 256; ++d) {
                long double v = static_cast<long double>(s - d) * f + d;
                int want = static_cast<int>(std::trunc(static_cast<float>(v)));
                differences += BlendByte(s, d, f) != want;
            }
    }
    EXPECT_EQ(differences, 0);
}

TEST(BlendPng, EachSourceRowBlendsWithWhatTheRowsBeforeLeft) {
    // 3 source rows onto a rectangle 1 high at row 1: rows 0 and 1 both land
    // on row 0 (round(1 * 1 / 2) is a half, to even: 0), so row 1 blends
    // over row 0's result.
    TPngImage source, dest;
    FillPng(source, 1, 3, true, MakeRgb(255, 255, 255), 128);
    FillPng(dest, 1, 2, true, MakeRgb(0, 0, 0), 0);
    BlendPng(dest, source, 0, 1, 0, 1);
    // Row 0: alpha trunc(128 f) = 64, colour 128; row 1 over that: alpha
    // trunc(64 f + 64) = 96, colour trunc(127 f + 128) = 191.
    EXPECT_EQ(dest.AlphaScanline(0)[0], 96);
    EXPECT_EQ(PixelAt(dest, 0, 0), MakeRgb(191, 191, 191));
    EXPECT_EQ(dest.AlphaScanline(1)[0], 64);
}

TEST(BlendPng, WithoutAlphaOnEitherSideTheSourceIsDrawnStretched) {
    TPngImage rgb, rgba;
    FillPng(rgb, 2, 2, false, MakeRgb(10, 20, 30));
    SetPixel(rgb, 1, 1, MakeRgb(200, 0, 0));
    FillPng(rgba, 8, 8, true, MakeRgb(0, 0, 0), 77);
    BlendPng(rgba, rgb, 2, 2, 4, 4);
    // The whole rectangle is covered, its last column and row included; the
    // destination's alpha stays.
    EXPECT_EQ(PixelAt(rgba, 2, 2), MakeRgb(10, 20, 30));
    EXPECT_EQ(PixelAt(rgba, 5, 5), MakeRgb(200, 0, 0));
    EXPECT_EQ(PixelAt(rgba, 6, 6), MakeRgb(0, 0, 0));
    EXPECT_EQ(rgba.AlphaScanline(5)[5], 77);

    // The reverse: an alpha source drawn by alpha onto a picture without.
    TPngImage photo, sig;
    FillPng(photo, 8, 8, false, MakeRgb(0, 0, 0));
    FillPng(sig, 2, 2, true, MakeRgb(255, 255, 255), 255);
    sig.AlphaScanline(1)[1] = 0;
    BlendPng(photo, sig, 0, 0, 4, 4);
    EXPECT_EQ(PixelAt(photo, 0, 0), MakeRgb(255, 255, 255));
    EXPECT_EQ(PixelAt(photo, 3, 3), MakeRgb(0, 0, 0));
    EXPECT_EQ(PixelAt(photo, 3, 0), MakeRgb(255, 255, 255));
}

TEST(DrawSignaturePng, SoftEdgesMixWithAnOpaquePhoto) {
    TempDir dir;
    {
        TPngImage photo, sig;
        FillPng(photo, 200, 100, true, MakeRgb(0, 0, 255), 255);
        // A red 20 x 10 signature: opaque inside, half transparent at its
        // edge, clear at its corners.
        FillPng(sig, 20, 10, true, MakeRgb(255, 0, 0), 255);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) {
                bool edgeX = x == 0 || x == 19, edgeY = y == 0 || y == 9;
                if (edgeX || edgeY) sig.AlphaScanline(y)[x] = edgeX && edgeY ? 0 : 128;
            }
        photo.SaveToFile(dir.File("photo.png"));
        sig.SaveToFile(dir.File("sig.png"));
    }
    TPngImage photo, sig;
    photo.LoadFromFile(dir.File("photo.png"));
    sig.LoadFromFile(dir.File("sig.png"));
    // 10 % of 200 is 20 wide, 10 high; top left with margin 5: (5, 5, 25, 15).
    ASSERT_TRUE(DrawSignaturePng(photo, sig, TStampSettings{"10", "5", spTopLeft}));

    // Source (0, 5) is on the left edge: column 5, row 5 + round(5 * 10 / 9) - 1.
    EXPECT_EQ(PixelAt(photo, 5, 10), MakeRgb(128, 0, 126));
    EXPECT_EQ(photo.AlphaScanline(10)[5], 191);  // the photo's alpha drops there
    // Source (10, 5), inside: the signature's own colour.
    int tx = 5 + RoundedOffset(10, 20, 20);
    EXPECT_EQ(PixelAt(photo, tx, 10), MakeRgb(255, 0, 0));
    // Corner (0, 0) lands on row 4 with alpha 0; (19, 9) on (25, 14) with 0.
    EXPECT_EQ(PixelAt(photo, 5, 4), MakeRgb(0, 0, 255));
    EXPECT_EQ(PixelAt(photo, 25, 14), MakeRgb(0, 0, 255));
    // Outside the rectangle nothing changes.
    EXPECT_EQ(PixelAt(photo, 30, 10), MakeRgb(0, 0, 255));
}

TEST(DrawSignaturePng, SignatureWithoutAlphaIsDrawnStretched) {
    TPngImage photo, sig;
    FillPng(photo, 100, 50, true, MakeRgb(0, 0, 255), 200);
    FillPng(sig, 2, 1, false, MakeRgb(0, 255, 0));
    SetPixel(sig, 1, 0, MakeRgb(255, 255, 0));
    // 20 % of 100 = 20 wide, 10 high; bottom right, margin 5: (80, 35, 95, 45).
    ASSERT_TRUE(DrawSignaturePng(photo, sig, TStampSettings{"20", "5", spBottomRight}));
    EXPECT_EQ(PixelAt(photo, 80, 35), MakeRgb(0, 255, 0));
    EXPECT_EQ(PixelAt(photo, 94, 44), MakeRgb(255, 255, 0));
    EXPECT_EQ(PixelAt(photo, 95, 44), MakeRgb(0, 0, 255));
    EXPECT_EQ(PixelAt(photo, 79, 35), MakeRgb(0, 0, 255));
    EXPECT_EQ(photo.AlphaScanline(40)[90], 200);
}

TEST(DrawSignaturePng, StopsOrRaisesLikeStamping) {
    TPngImage photo, sig, empty;
    FillPng(photo, 50, 50, true, MakeRgb(0, 0, 0), 255);
    FillPng(sig, 10, 10, true, MakeRgb(255, 255, 255), 255);
    TPngImage before;
    before.Assign(photo);
    auto unchanged = [&] {
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 50; ++x)
                if (!(PixelAt(photo, x, y) == PixelAt(before, x, y))) return false;
        return true;
    };
    EXPECT_FALSE(DrawSignaturePng(photo, sig, TStampSettings{"", "5", spTopLeft}));
    EXPECT_FALSE(DrawSignaturePng(photo, sig, TStampSettings{"8", "", spTopLeft}));
    EXPECT_FALSE(DrawSignaturePng(photo, empty, TStampSettings{"8", "5", spTopLeft}));
    EXPECT_FALSE(DrawSignaturePng(empty, sig, TStampSettings{"8", "5", spTopLeft}));
    EXPECT_TRUE(DrawSignaturePng(photo, sig, TStampSettings{"8", "5", 7}));
    EXPECT_TRUE(unchanged());
    EXPECT_THROW(DrawSignaturePng(photo, sig, TStampSettings{"8", "x", spTopLeft}), EConvertError);
    EXPECT_THROW(DrawSignaturePng(photo, sig, TStampSettings{"8.5", "5", spTopLeft}), EConvertError);
    EXPECT_TRUE(unchanged());

    // Bottom left with a signature narrower than the margin: (5, 41, 4, 45)
    // is normalised to columns 4..5 rather than dropped.
    ASSERT_TRUE(DrawSignaturePng(photo, sig, TStampSettings{"8", "5", spBottomLeft}));
    EXPECT_EQ(PixelAt(photo, 4, 44), MakeRgb(255, 255, 255));
    EXPECT_EQ(PixelAt(photo, 3, 44), MakeRgb(0, 0, 0));
}

TEST(ShowPng, TransparentPartsShowBlack) {
    TPngImage png;
    FillPng(png, 3, 2, true, MakeRgb(255, 255, 255), 255);
    png.AlphaScanline(0)[0] = 0;
    png.AlphaScanline(1)[2] = 51;
    TDibGraphic view;
    test::MakeSolid(view, 9, 9, MakeRgb(1, 2, 3));
    ShowPng(png, view);
    ASSERT_EQ(view.Width(), 3);
    ASSERT_EQ(view.Height(), 2);
    EXPECT_EQ(view.ImageFormat(), ifTrueColor);
    EXPECT_EQ(view.GetRGB(0, 0), MakeRgb(0, 0, 0));
    EXPECT_EQ(view.GetRGB(1, 0), MakeRgb(255, 255, 255));
    EXPECT_EQ(view.GetRGB(2, 1), MakeRgb(51, 51, 51));

    ClearPngAlpha(png);
    ShowPng(png, view);
    EXPECT_EQ(view.GetRGB(1, 0), MakeRgb(0, 0, 0));
}

TEST(MakeTransparentPng, WhiteBecomesTransparentWithoutAnyFile) {
    TempDir dir;
    // Neither the temporary folder nor the working folder gets a file, so
    // two windows cannot collide and no folder needs to be writable.
    TempDir tmp;
    std::optional<std::string> oldTmp;
    if (const char* t = std::getenv("TMPDIR")) oldTmp = t;
    ::setenv("TMPDIR", tmp.Path().c_str(), 1);
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp.Path());
    TDibGraphic picture;
    test::MakeSolid(picture, 4, 3, MakeRgb(255, 255, 255));
    picture.SetRGB(1, 1, MakeRgb(10, 20, 30));
    TPngImage png;
    // No colour chosen: clNone, whose low three bytes are white.
    MakeTransparentPng(picture, clNone, png);
    std::filesystem::current_path(cwd);
    if (oldTmp)
        ::setenv("TMPDIR", oldTmp->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
    ASSERT_EQ(png.Width(), 4);
    EXPECT_FALSE(png.HasAlpha());
    EXPECT_TRUE(png.Transparent());

    // The preview's use: drawn over a red fill, white shows red.
    TDibGraphic main;
    test::MakeSolid(main, 4, 3, MakeRgb(255, 0, 0));
    png.Draw(main.Canvas(), TRect{0, 0, 4, 3});
    EXPECT_EQ(main.GetRGB(0, 0), MakeRgb(255, 0, 0));
    EXPECT_EQ(main.GetRGB(1, 1), MakeRgb(10, 20, 30));

    // Saved, the file marks white transparent: read back, alpha 0 there.
    png.SaveToFile(dir.File("out.png"));
    TPngImage back;
    back.LoadFromFile(dir.File("out.png"));
    ASSERT_TRUE(back.HasAlpha());
    EXPECT_EQ(back.AlphaScanline(0)[0], 0);
    EXPECT_EQ(back.AlphaScanline(1)[1], 255);
    TDibGraphic view;
    ShowPng(back, view);
    EXPECT_EQ(view.GetRGB(0, 0), MakeRgb(0, 0, 0));
    EXPECT_EQ(view.GetRGB(1, 1), MakeRgb(10, 20, 30));
}

}  // namespace
}  // namespace sw
