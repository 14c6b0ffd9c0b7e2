/*
 * Checks the helpers that turn stored bitmap rows and headers into pixels and fields, using small
 * byte arrays built by hand instead of files. Row tests fill in a TDibRowLayout and pass it with
 * the bytes to Expand, which runs ExpandDibRow and returns blue, green and red for each pixel.
 * Header tests write little-endian fields at their offsets and parse them, with sizes that are
 * short, truncated or too small. The last test covers how many table entries a depth and a stored
 * count give.
 */
#include "formats/bmp/dib.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "image/byte_order.h"

namespace sw {
namespace {

// Blue, green, red of each pixel ExpandDibRow gives for one row.
std::vector<std::array<uint8_t, 3>> Expand(const std::vector<uint8_t>& row, int width, const TDibRowLayout& layout) {
    // The buffer starts as 0xAA with four bytes to a pixel, so a write to the fourth byte, which
    // is not part of the row's output, can be seen.
    std::vector<uint8_t> out(static_cast<size_t>(width) * 4, 0xAA);
    ExpandDibRow(row.data(), width, layout, out.data(), 4);
    std::vector<std::array<uint8_t, 3>> pixels;
    for (int x = 0; x < width; ++x) {
        EXPECT_EQ(out[4 * x + 3], 0xAA) << "pixel " << x << ": the fourth byte is not the row's";
        pixels.push_back({out[4 * x], out[4 * x + 1], out[4 * x + 2]});
    }
    return pixels;
}

TEST(DibRows, IndexedRowsLookUpTheTableAndIndexesPastItAreBlack) {
    // Two entries: blue, then white.
    const uint8_t quads[8] = {255, 0, 0, 0, 255, 255, 255, 0};
    struct Case {
        int bits;
        std::vector<uint8_t> row;
    };
    // Pixels: entry 1, entry 0, an index past the table.
    const Case cases[] = {{1, {0b10000000}}, {4, {0x10, 0x20}}, {8, {1, 0, 7}}};
    for (const Case& c : cases) {
        TDibRowLayout layout;
        layout.BitCount = c.bits;
        layout.Quads = quads;
        layout.Colors = 2;
        // One bit cannot name an entry past two, so that depth has no third pixel to check.
        const int width = c.bits == 1 ? 2 : 3;
        const auto pixels = Expand(c.row, width, layout);
        EXPECT_EQ(pixels[0], (std::array<uint8_t, 3>{255, 255, 255})) << c.bits << " bits";
        EXPECT_EQ(pixels[1], (std::array<uint8_t, 3>{255, 0, 0})) << c.bits << " bits";
        if (width == 3) {
            EXPECT_EQ(pixels[2], (std::array<uint8_t, 3>{0, 0, 0})) << c.bits << " bits";
        }
    }
}

TEST(DibRows, MaskedPixelsWidenEachChannelToTheFullRange) {
    TDibRowLayout layout;
    layout.BitCount = 16;
    // 5-6-5: white, pure green, the darkest red above black.
    layout.Masks[0] = 0xF800, layout.Masks[1] = 0x07E0, layout.Masks[2] = 0x001F;
    std::vector<uint8_t> row(6);
    StoreLe16(row.data(), 0xFFFF);
    StoreLe16(row.data() + 2, 0x07E0);
    StoreLe16(row.data() + 4, 0x0800);
    auto pixels = Expand(row, 3, layout);
    // The full 5-bit value 31 has to become 255, where shifting it left by three would stop at
    // 248.
    EXPECT_EQ(pixels[0], (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(pixels[1], (std::array<uint8_t, 3>{0, 255, 0}));
    EXPECT_EQ(pixels[2], (std::array<uint8_t, 3>{0, 0, 8}));  // 1 of 31, rounded

    // 32 bits with the default masks: the bytes as stored, alpha dropped.
    layout.BitCount = 32;
    // The 5-6-5 masks set above are still in the layout and have to be replaced before 32-bit
    // pixels are read.
    SetDefaultDibMasks(32, layout.Masks);
    pixels = Expand({10, 20, 30, 40, 50, 60, 70, 80}, 2, layout);
    EXPECT_EQ(pixels[0], (std::array<uint8_t, 3>{10, 20, 30}));
    EXPECT_EQ(pixels[1], (std::array<uint8_t, 3>{50, 60, 70}));
}

TEST(DibHeader, ShortHeadersKeepDefaultsAndTruncatedOnesAreRefused) {
    // OS/2 1.x: 16-bit sides, bit count at byte 10.
    std::vector<uint8_t> core(12, 0);
    StoreLe32(core.data(), 12);
    StoreLe16(core.data() + 4, 300);
    StoreLe16(core.data() + 6, 200);
    StoreLe16(core.data() + 10, 24);
    TDibInfoHeader h;
    ASSERT_TRUE(ParseDibInfoHeader(core.data(), core.size(), h));
    EXPECT_EQ(h.Width, 300);
    EXPECT_EQ(h.Height, 200);
    EXPECT_EQ(h.BitCount, 24);

    // A 16-byte OS/2 2.x header ends before compression and colour count.
    std::vector<uint8_t> os2(64, 0xFF);
    StoreLe32(os2.data(), 16);
    StoreLe32(os2.data() + 4, 5);
    StoreLe32(os2.data() + 8, static_cast<uint32_t>(-7));
    StoreLe16(os2.data() + 14, 8);
    ASSERT_TRUE(ParseDibInfoHeader(os2.data(), os2.size(), h));
    // The sign is kept, as it tells a top-down bitmap from a bottom-up one.
    EXPECT_EQ(h.Height, -7);
    EXPECT_EQ(h.Compression, bcRgb);
    EXPECT_EQ(h.ColorsUsed, 0u);

    std::vector<uint8_t> info(40, 0);
    StoreLe32(info.data(), 40);
    // The header claims 40 bytes but only 39 are there.
    EXPECT_FALSE(ParseDibInfoHeader(info.data(), 39, h));
    // Here the bytes are all present, but a claimed size of 8 is smaller than even the 12-byte
    // header.
    StoreLe32(info.data(), 8);
    EXPECT_FALSE(ParseDibInfoHeader(info.data(), info.size(), h));
}

TEST(DibHeader, ColourCountFallsBackToTheWholeTable) {
    EXPECT_EQ(DibColorCount(8, 0), 256u);
    EXPECT_EQ(DibColorCount(4, 3), 3u);
    // A stored count above what the depth can index is cut to the full table, here from 9 to 2,
    // and 24 bits have no table to count.
    EXPECT_EQ(DibColorCount(1, 9), 2u);
    EXPECT_EQ(DibColorCount(24, 5), 0u);
}

}  // namespace
}  // namespace sw
