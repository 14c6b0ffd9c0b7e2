// A signature that shows how it was drawn, and what a viewer shows of a
// stamped photo: for the tests that stamp turned photos (camera JPEGs and
// PNGs, phone HEICs) and look at them as a viewer does.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/stamping.h"
#include "image/format_table.h"
#include "run_python.h"
#include "test_support.h"

namespace sw::test {

constexpr int kMarkedMargin = 4;
constexpr int kMarkedPercent = 20;

// A 30 x 12 signature, red with a green mark in its top-left quarter; its
// top-left pixel, white, is the colour left out. Drawn mirrored or turned,
// the mark leaves that quarter.
inline void SaveMarkedSignature(const std::string& fileName) {
    auto g = CreateGraphicForFile(fileName);
    MakeSolid(*g, 30, 12, MakeRgb(255, 0, 0));
    for (int y = 2; y < 6; ++y)
        for (int x = 3; x < 11; ++x) g->SetRGB(x, y, MakeRgb(0, 255, 0));
    g->SetRGB(0, 0, MakeRgb(255, 255, 255));
    g->SaveToFile(fileName);
}

// What a viewer shows: each file turned by its orientation tag (Pillow's
// exif_transpose), the bounding box of the signature's pixels and the
// centre of its green mark, in displayed coordinates.
struct TSeen {
    int Width = 0, Height = 0;
    TRect Box;
    double MarkX = -1, MarkY = -1;
};
inline std::vector<TSeen> SeenByViewer(const std::vector<std::string>& files) {
    const std::string script = R"(
import sys
from PIL import Image, ImageOps
for f in sys.argv[1:]:
    im = ImageOps.exif_transpose(Image.open(f)).convert('RGB')
    w, h = im.size
    px = im.load()
    box = [w, h, -1, -1]
    gx = gy = n = 0
    for y in range(h):
        for x in range(w):
            r, g, b = px[x, y]
            red = r > 160 and g < 110 and b < 110
            green = g > 160 and r < 110 and b < 110
            if red or green:
                box = [min(box[0], x), min(box[1], y), max(box[2], x + 1), max(box[3], y + 1)]
            if green:
                gx, gy, n = gx + x, gy + y, n + 1
    print(w, h, *box, gx / n if n else -1, gy / n if n else -1)
)";
    std::istringstream out(RunPython(script, files));
    std::vector<TSeen> seen(files.size());
    for (TSeen& s : seen)
        out >> s.Width >> s.Height >> s.Box.Left >> s.Box.Top >> s.Box.Right >> s.Box.Bottom >> s.MarkX >> s.MarkY;
    return seen;
}

// The signature where the marked-signature settings put it on an upright
// photo of `width` x `height` at `position`, with its mark in its top-left
// quarter.
inline void ExpectMarkedSignatureAt(const TSeen& seen, int width, int height, int position) {
    ASSERT_EQ(seen.Width, width);
    ASSERT_EQ(seen.Height, height);
    int w, h;
    SignatureSize(seen.Width, kMarkedPercent, 30, 12, w, h);
    const TRect want = *SignatureRect(seen.Width, seen.Height, w, h, kMarkedMargin, position);
    // The codecs blur the edges by a pixel or two.
    EXPECT_NEAR(seen.Box.Left, want.Left, 2);
    EXPECT_NEAR(seen.Box.Top, want.Top, 2);
    EXPECT_NEAR(seen.Box.Right, want.Right, 2);
    EXPECT_NEAR(seen.Box.Bottom, want.Bottom, 2);
    EXPECT_LT(seen.MarkX, (seen.Box.Left + seen.Box.Right) / 2.0);
    EXPECT_LT(seen.MarkY, (seen.Box.Top + seen.Box.Bottom) / 2.0);
    EXPECT_GE(seen.MarkX, seen.Box.Left);
    EXPECT_GE(seen.MarkY, seen.Box.Top);
}

}  // namespace sw::test
