#include "app/display_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.h"

namespace sw {
namespace {

uint32_t Grey(int v) { return 0xFF000000u | uint32_t(v) << 16 | uint32_t(v) << 8 | uint32_t(v); }

void Checkerboard(TDibGraphic& img, int w, int h, TImageFormat format) {
    img.NewImage(w, h, format, nullptr, 72, 72);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.SetRGB(x, y, (x + y) % 2 ? MakeRgb(255, 255, 255) : MakeRgb(0, 0, 0));
}

TEST(FitToPage, KeepsProportionsAndCentres) {
    struct Case {
        int sw, sh, vw, vh;
        int left, top, w, h;
    } cases[] = {
        {4000, 3000, 800, 600, 0, 0, 800, 600},  // exact fit
        {100, 50, 800, 600, 0, 100, 800, 400},   // wide: fills the width, centred vertically
        {50, 100, 800, 600, 250, 0, 300, 600},   // tall: fills the height, centred horizontally
        {3, 2, 10, 10, 0, 1, 10, 7},             // enlarged, height rounded (6.67)
        {10000, 1, 100, 100, 0, 49, 100, 1},     // never thinner than one pixel
    };
    for (const Case& c : cases) {
        TDisplayGeometry g = FitToPage(c.sw, c.sh, c.vw, c.vh);
        EXPECT_EQ((std::vector<int>{g.Left, g.Top, g.Width, g.Height}), (std::vector<int>{c.left, c.top, c.w, c.h}))
            << c.sw << "x" << c.sh << " in " << c.vw << "x" << c.vh;
    }
    EXPECT_TRUE(FitToPage(0, 0, 800, 600).Empty());
    EXPECT_TRUE(FitToPage(100, 100, 0, 600).Empty());
}

TEST(DisplayGeometry, MapsViewToPictureEdgesAndClamps) {
    TDisplayGeometry g = FitToPage(400, 300, 200, 250);  // half size, 50 pixels down
    ASSERT_EQ(g.Top, 50);
    int x, y;
    g.ViewToImage(5, 60, x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    g.ViewToImage(-50, 400, x, y);  // outside the picture: clamped to its edges
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 300);
    int vx, vy;
    g.ImageToView(400, 300, vx, vy);
    EXPECT_EQ(vx, 200);
    EXPECT_EQ(vy, 200);
}

TEST(ScaleForDisplay, AveragesLargeTrueColourPictures) {
    TDibGraphic img;
    Checkerboard(img, 64, 64, ifTrueColor);  // 4096 pixels
    ASSERT_TRUE(UsesAreaAveraging(img));
    TDisplayImage out;
    ScaleForDisplay(img, 32, 32, out);
    ASSERT_EQ(out.Pixels.size(), 32u * 32u);
    for (uint32_t p : out.Pixels) ASSERT_EQ(p, Grey(128));  // (0 + 255 + 255 + 0) / 4, rounded
}

TEST(ScaleForDisplay, AveragingCoversExactlyEachDisplayPixelsArea) {
    // Ramps along each axis: display pixel d covers source 4d..4d+3, whose
    // mean 4d + 1.5 rounds up.
    TDibGraphic img;
    img.NewImage(256, 256, ifTrueColor, nullptr, 72, 72);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) img.SetRGB(x, y, MakeRgb(uint8_t(x), uint8_t(y), 0));
    TDisplayImage out;
    ScaleForDisplay(img, 64, 64, out);
    for (int d = 0; d < 64; ++d) {
        EXPECT_EQ((out.Pixels[d] >> 16) & 0xFF, uint32_t(4 * d + 2)) << "column " << d;
        EXPECT_EQ((out.Pixels[size_t(d) * 64] >> 8) & 0xFF, uint32_t(4 * d + 2)) << "row " << d;
    }
}

TEST(ScaleForDisplay, SmallPicturesKeepPixelsAndShrunkGreyAndPaletteOnesAverageInColour) {
    struct Case {
        int size;
        TImageFormat format;
    } cases[] = {{32, ifTrueColor}, {64, ifColor256}, {64, ifGray16}, {64, ifBlackWhite}};
    for (const Case& c : cases) {
        TDibGraphic img;
        Checkerboard(img, c.size, c.size, c.format);
        EXPECT_FALSE(UsesAreaAveraging(img)) << ImageFormatName(c.format);
        TDisplayImage out;
        ScaleForDisplay(img, c.size / 2, c.size / 2, out);
        // A small true-colour picture keeps its pixels; a shrunk grey or
        // palette checkerboard becomes its average, not a pattern of its own.
        const bool averaged = c.format != ifTrueColor;
        for (uint32_t p : out.Pixels)
            ASSERT_TRUE(averaged ? (p == Grey(127) || p == Grey(128)) : (p == Grey(0) || p == Grey(255)))
                << ImageFormatName(c.format) << std::hex << " 0x" << p;
        // Enlarging repeats pixels too.
        ScaleForDisplay(img, c.size * 2, c.size * 2, out);
        EXPECT_EQ(out.Pixels[0], Grey(0));
        EXPECT_EQ(out.Pixels[2], Grey(255));
    }
}

TEST(ScaleForDisplay, EmptyPictureGivesEmptyCopy) {
    TDibGraphic img;
    TDisplayImage out;
    out.Pixels.assign(10, 1);
    ScaleForDisplay(img, 10, 10, out);
    EXPECT_EQ(out.Width, 0);
    EXPECT_TRUE(out.Pixels.empty());
}

TEST(ScaleForDisplay, LeavesSharedPixelsShared) {
    TDibGraphic a, b;
    test::MakeSolid(a, 100, 100, MakeRgb(1, 2, 3));
    b.Assign(&a);
    TDisplayImage out;
    ScaleForDisplay(b, 10, 10, out);
    EXPECT_TRUE(b.SharesPixelsWith(a));
    EXPECT_EQ(out.Pixels[0], 0xFF010203u);
}

}  // namespace
}  // namespace sw

namespace sw {
namespace {

TEST(Zoom, GeometryCentresWhatFitsAndClampsTheScroll) {
    struct Case {
        int sw, sh, vw, vh;
        double scale;
        int scrollX, scrollY;
        int left, top, width, height, keptX, keptY;
    } cases[] = {
        {100, 50, 400, 300, 1.0, 30, 30, 150, 125, 100, 50, 0, 0},           // smaller: centred, no scroll
        {1000, 800, 400, 300, 1.0, 100, 50, -100, -50, 1000, 800, 100, 50},  // scrolled
        {1000, 800, 400, 300, 1.0, 5000, -7, -600, 0, 1000, 800, 600, 0},    // clamped to both ends
        {1000, 800, 400, 300, 0.25, 10, 10, 75, 50, 250, 200, 0, 0},         // zoomed out below the view
        {3, 2, 10, 10, 16.0, 40, 40, 0, 0, 48, 32, 0, 0},                    // enlarged beyond the view
    };
    for (const Case& c : cases) {
        int sx = c.scrollX, sy = c.scrollY;
        const TDisplayGeometry g = ZoomedGeometry(c.sw, c.sh, c.vw, c.vh, c.scale, sx, sy);
        EXPECT_EQ(g.Width, c.width);
        EXPECT_EQ(g.Height, c.height);
        if (c.width > c.vw) {
            EXPECT_EQ(sx, std::clamp(c.scrollX, 0, c.width - c.vw));
            EXPECT_EQ(g.Left, -sx);
        } else {
            EXPECT_EQ(g.Left, c.left);
            EXPECT_EQ(sx, 0);
        }
        if (c.height > c.vh) {
            EXPECT_EQ(sy, std::clamp(c.scrollY, 0, c.height - c.vh));
            EXPECT_EQ(g.Top, -sy);
        } else {
            EXPECT_EQ(g.Top, c.top);
            EXPECT_EQ(sy, 0);
        }
    }
    int sx = 3, sy = 4;
    EXPECT_TRUE(ZoomedGeometry(0, 10, 100, 100, 1.0, sx, sy).Empty());
}

TEST(Zoom, StepsInAndOutStayWithinTheirEnds) {
    EXPECT_DOUBLE_EQ(NextZoomStep(1.0, 1), 1.5);
    EXPECT_DOUBLE_EQ(NextZoomStep(1.0, -1), 2.0 / 3);
    EXPECT_DOUBLE_EQ(NextZoomStep(0.3, 1), 1.0 / 3);  // from a fitted scale to the next step
    EXPECT_DOUBLE_EQ(NextZoomStep(0.3, -1), 0.25);
    EXPECT_DOUBLE_EQ(NextZoomStep(16, 1), 16);
    EXPECT_DOUBLE_EQ(NextZoomStep(1.0 / 16, -1), 1.0 / 16);
    // In and out again comes back to the same scale.
    double scale = 1;
    for (int i = 0; i < 5; ++i) scale = NextZoomStep(scale, 1);
    for (int i = 0; i < 5; ++i) scale = NextZoomStep(scale, -1);
    EXPECT_DOUBLE_EQ(scale, 1.0);
}

TEST(Zoom, ThePointUnderTheCursorStaysInPlace) {
    // A 1000 x 800 picture in a 400 x 300 view, scrolled to (100, 50) at
    // actual size: the picture pixel under (200, 100) is (300, 150).
    for (double to : {2.0, 3.0, 0.75}) {
        int sx = 100, sy = 50;
        ZoomAround(1.0, to, 200, 100, -100, -50, sx, sy);
        const TDisplayGeometry g = ZoomedGeometry(1000, 800, 400, 300, to, sx, sy);
        int x, y;
        g.ViewToImage(200, 100, x, y);
        EXPECT_NEAR(x, 300, 1) << to;
        EXPECT_NEAR(y, 150, 1) << to;
    }
}

}  // namespace
}  // namespace sw
