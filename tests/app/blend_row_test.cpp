#include "app/blend_row.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "app/png_compositing.h"
#include "simd_level_test_support.h"

namespace sw {
namespace {

// Each test runs at every vector level; AVX2 and above blend through the
// vector unit.
using BlendRow = TSimdLevelTest;
SW_INSTANTIATE_AT_EVERY_SIMD_LEVEL(BlendRow);

std::vector<uint8_t> Bytes(const TPngImage& img) {
    std::vector<uint8_t> all;
    for (int y = 0; y < img.Height(); ++y) {
        all.insert(all.end(), img.Scanline(y), img.Scanline(y) + 3 * img.Width());
        all.insert(all.end(), img.AlphaScanline(y), img.AlphaScanline(y) + img.Width());
    }
    return all;
}

// Every source alpha, source byte and destination byte: row sa of a
// picture mapped onto itself pixel for pixel (one run per row), pixel x
// holding the byte pairs 3x, 3x + 1 and 3x + 2 of the 65536 (s, d) pairs.
TEST_P(BlendRow, EveryAlphaAndBytePairGivesBlendBytesResult) {
    constexpr int kWidth = 65536 / 3 + 1, kHeight = 256;
    TPngImage source, original;
    source.CreateBlank(kWidth, kHeight, true);
    original.CreateBlank(kWidth, kHeight, true);
    for (int sa = 0; sa < kHeight; ++sa)
        for (int x = 0; x < kWidth; ++x) {
            for (int j = 0; j < 3; ++j) {
                int pair = (3 * x + j) & 0xFFFF;
                source.Scanline(sa)[3 * x + j] = static_cast<uint8_t>(pair >> 8);
                original.Scanline(sa)[3 * x + j] = static_cast<uint8_t>(pair);
            }
            source.AlphaScanline(sa)[x] = static_cast<uint8_t>(sa);
            original.AlphaScanline(sa)[x] = static_cast<uint8_t>(x * 7);
        }

    TPngImage dest;
    dest.Assign(original);
    // Row r lands on Y + r - 1 and column c on c: each pixel on itself.
    BlendPng(dest, source, 0, 1, kWidth - 1, kHeight - 1);
    int wrong = 0;
    for (int sa = 0; sa < kHeight; ++sa) {
        float f = BlendFactor(static_cast<uint8_t>(sa));
        for (int x = 0; x < kWidth; ++x) {
            for (int j = 0; j < 3; ++j)
                wrong += dest.Scanline(sa)[3 * x + j] !=
                         BlendByte(source.Scanline(sa)[3 * x + j], original.Scanline(sa)[3 * x + j], f);
            wrong += dest.AlphaScanline(sa)[x] != BlendByte(sa, original.AlphaScanline(sa)[x], f);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Shrinking, enlarging and overhanging rectangles over random pictures: the
// level under test must pick the same pixels as the plain code, near row
// ends too.
TEST_P(BlendRow, AgreesWithPlainWhereverTheRectangleLies) {
    struct Case {
        int sw, sh, dw, dh, X, Y, W, H;
    } cases[] = {
        {203, 61, 100, 40, 0, 0, 100, 40},  // shrink to the whole picture
        {97, 33, 97, 33, 0, 1, 96, 32},     // pixel for pixel
        {64, 20, 50, 30, -17, 3, 80, 25},   // starts left of the picture
        {64, 20, 50, 30, 9, -4, 70, 40},    // runs off the right and top
        {31, 9, 200, 60, 5, 5, 150, 50},    // enlarge: gaps between pixels
        {5, 3, 9, 9, 8, 2, 1, 6},           // narrower than one step
        {129, 7, 130, 7, 1, 1, 128, 6},     // row end inside one step of four
    };
    std::mt19937 random(12345);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " into " << c.X << "," << c.Y << " " << c.W << "x"
                                        << c.H << " of " << c.dw << "x" << c.dh);
        TPngImage source, original;
        source.CreateBlank(c.sw, c.sh, true);
        original.CreateBlank(c.dw, c.dh, true);
        for (TPngImage* img : {&source, &original})
            for (int y = 0; y < img->Height(); ++y) {
                for (int i = 0; i < 3 * img->Width(); ++i) img->Scanline(y)[i] = static_cast<uint8_t>(random());
                for (int x = 0; x < img->Width(); ++x) {
                    int pick = static_cast<int>(random() % 4);  // transparent, opaque or in between
                    img->AlphaScanline(y)[x] = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<uint8_t>(random());
                }
            }
        auto blend = [&] {
            TPngImage dest;
            dest.Assign(original);
            BlendPng(dest, source, c.X, c.Y, c.W, c.H);
            return Bytes(dest);
        };
        std::vector<uint8_t> results[2];
        results[1] = blend();
        {
            TScopedSimdLevel plain(TSimdLevel::Plain);
            results[0] = blend();
        }
        EXPECT_EQ(results[0], results[1]);
        EXPECT_NE(results[0], Bytes(original));  // something landed
    }
}

}  // namespace
}  // namespace sw
