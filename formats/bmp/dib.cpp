/*
 * Turns the bytes of device-independent bitmaps into pictures. ParseDibInfoHeader decodes the
 * DIB's own header; ReadBmpHeader builds on it for files, adding the pixel offset, the row order
 * and the masks, and the resulting TBmpHeader steers one of the two readers. Both readers test
 * sizes against the buffer before they call NewImage, then copy, expand or decode rows into the
 * image. For a DIB held in memory, PackedDibLayout and ExpandDibRow work from the parsed header
 * alone and know no buffer size, so the caller must check the bounds first.
 */
#include "formats/bmp/dib.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "image/byte_order.h"
#include "image/format_table.h"
#include "image/limits.h"

namespace sw {

namespace {

// The most pixels one run-length code yields.
constexpr uint64_t kLongestRun = 255;

[[noreturn]] void Invalid() { throw EInvalidGraphic("Bitmap image is not valid"); }

// One colour channel of a 16- or 32-bit pixel, widened to the full 0..255
// range so that white stays white.
struct TChannel {
    uint32_t Mask = 0;
    int Shift = 0;
    int Bits = 0;

    explicit TChannel(uint32_t mask) : Mask(mask) {
        if (mask) {
            // The lowest set bit gives the shift and the number of set bits the width: 0x03E0 has
            // Shift 5 and Bits 5.
            Shift = std::countr_zero(mask);
            Bits = std::popcount(mask);
        }
    }
    uint8_t operator()(uint32_t pixel) const {
        // An absent channel reads as 0; without this return, max below would be 0 and the division
        // would fail.
        if (!Bits) return 0;
        uint32_t v = (pixel & Mask) >> Shift;
        // Wide channels keep their top eight bits: the 10-bit value 1023 becomes 1023 >> 2 = 255.
        if (Bits >= 8) return static_cast<uint8_t>(v >> (Bits - 8));
        uint32_t max = (1u << Bits) - 1;
        // Half of max is added to round to the nearest. With 5 bits, 31 gives (7905 + 15) / 31 =
        // 255 and 16 gives (4080 + 15) / 31 = 132.
        return static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
};

size_t ColorTableStart(const TBmpHeader& h) {
    // Counted from the start of the file: 14 bytes of file header, then the DIB header.
    size_t start = 14 + size_t{h.HeaderSize};
    // A 40-byte header keeps its bit masks after itself.
    if (h.HeaderSize == 40 && h.Compression == bcBitFields) start += 12;
    // Four masks of 4 bytes here, with alpha, against three in the case above.
    if (h.HeaderSize == 40 && h.Compression == bcAlphaBitFields) start += 16;
    return start;
}

// Colour table: the count the header gives (0: all 2^bits), as far as the
// file holds it before the pixels. Returns the number of entries read.
size_t ReadColorTable(const uint8_t* d, size_t size, const TBmpHeader& h, TMaxLogPalette& palette) {
    palette = TMaxLogPalette{};
    palette.palVersion = 0x300;
    const size_t tableStart = ColorTableStart(h);
    // The 12-byte header goes with three-byte entries; the others have a fourth byte, which is not
    // read.
    const size_t entrySize = h.HeaderSize == 12 ? 3 : 4;
    size_t entries = 0;
    if (h.BitCount <= 8) {
        size_t max = size_t{1} << h.BitCount;
        entries = h.ColorsUsed && h.ColorsUsed < max ? h.ColorsUsed : max;
        // An offset that does not lie past the table's start says nothing about the table's
        // length, so the end of the file is the limit then.
        size_t end = h.BitsOffset > tableStart ? std::min<size_t>(h.BitsOffset, size) : size;
        // With the table at 54 and the pixels at 118, (118 - 54) / 4 = 16 entries are read even if
        // the header announces 256.
        entries = end > tableStart ? std::min(entries, (end - tableStart) / entrySize) : 0;
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t* q = d + tableStart + i * entrySize;
            // The file stores blue, green, red; the palette entry takes red first.
            palette.palPalEntry[i] = TPaletteEntry{q[2], q[1], q[0], 0};
        }
        palette.palNumEntries = static_cast<uint16_t>(entries);
    }
    return entries;
}

}  // namespace

bool ParseDibInfoHeader(const uint8_t* p, size_t size, TDibInfoHeader& h) {
    // Clears whatever the caller's structure held, so fields that are not read below have their
    // defaults and not stale values.
    h = TDibInfoHeader{};
    if (size < 4) return false;
    h.HeaderSize = LoadLe32(p);
    // This header has two-byte sizes and no compression, resolution or colour count. Those stay at
    // bcRgb and 0, and a colour count of 0 stands for the full table.
    if (h.HeaderSize == 12) {
        if (size < 12) return false;
        h.Width = LoadLe16(p + 4);
        h.Height = LoadLe16(p + 6);
        h.BitCount = LoadLe16(p + 10);
        return true;
    }
    // 16 bytes is the least that still holds BitCount, at offsets 14 and 15. The whole announced
    // header must be present, so the loads below need no further test against size.
    if (h.HeaderSize < 16 || size < h.HeaderSize) return false;
    // Fields beyond a short (OS/2 2.x) header keep their defaults.
    auto has = [&](size_t offset) { return offset + 4 <= h.HeaderSize; };
    h.Width = LoadLe32s(p + 4);
    h.Height = LoadLe32s(p + 8);
    h.BitCount = LoadLe16(p + 14);
    // A 16-byte header fails has(16), as 16 + 4 is more than 16, and so counts as uncompressed.
    if (has(16)) h.Compression = LoadLe32(p + 16);
    if (has(20)) h.ImageSize = LoadLe32(p + 20);
    if (has(24)) h.XPelsPerMeter = LoadLe32s(p + 24);
    if (has(28)) h.YPelsPerMeter = LoadLe32s(p + 28);
    if (has(32)) h.ColorsUsed = LoadLe32(p + 32);
    return true;
}

uint32_t DibColorCount(int bitCount, uint32_t colorsUsed) {
    if (bitCount > 8) return 0;
    const uint32_t all = 1u << bitCount;
    // At 4 bits, a stored count of 0 or 300 gives 16, and a count of 10 gives 10.
    return colorsUsed == 0 || colorsUsed > all ? all : colorsUsed;
}

void SetDefaultDibMasks(int bitCount, uint32_t masks[3]) {
    // Other depths leave the array as the caller set it.
    if (bitCount == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bitCount == 32) {
        masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
    }
}

TDibRowLayout PackedDibLayout(const TDibInfoHeader& header, const uint8_t* dib) {
    TDibRowLayout layout;
    layout.BitCount = header.BitCount;
    layout.Colors = DibColorCount(header.BitCount, header.ColorsUsed);
    // Points into the caller's buffer, which must stay alive as long as the layout is used.
    // Entries are taken to be four bytes each.
    layout.Quads = dib + header.HeaderSize;
    SetDefaultDibMasks(header.BitCount, layout.Masks);
    return layout;
}

void ExpandDibRow(const uint8_t* row, int width, const TDibRowLayout& layout, uint8_t* out, int outStep) {
    const int bits = layout.BitCount;
    if (bits == 16 || bits == 32) {
        // Built once per row, since shift and width are the same for every pixel.
        const TChannel red(layout.Masks[0]), green(layout.Masks[1]), blue(layout.Masks[2]);
        for (int x = 0; x < width; ++x, out += outStep) {
            const uint32_t pixel = bits == 16 ? LoadLe16(row + 2 * x) : LoadLe32(row + 4 * x);
            out[0] = blue(pixel);
            out[1] = green(pixel);
            out[2] = red(pixel);
        }
    } else if (bits == 24) {
        // The stored order is already blue, green, red. Three bytes are copied even when outStep
        // is 4, so an alpha byte in the output survives.
        for (int x = 0; x < width; ++x, out += outStep) std::memcpy(out, row + 3 * x, 3);
    } else {
        for (int x = 0; x < width; ++x, out += outStep) {
            // The leftmost pixel sits in the highest bits. Pixel 5 is the low nibble of byte 2 at
            // 4 bits, and bit 7 - 5 = 2 of byte 0 at 1 bit.
            const uint32_t index = bits == 8   ? row[x]
                                   : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F
                                               : (row[x / 8] >> (7 - x % 8)) & 1;
            // The table may be shorter than the depth allows; this keeps a higher index from
            // reading past its end.
            if (index < layout.Colors)
                std::memcpy(out, layout.Quads + 4 * index, 3);
            else
                out[0] = out[1] = out[2] = 0;
        }
    }
}

uint16_t BmpDotsPerInch(int32_t pelsPerMeter) {
    if (pelsPerMeter <= 0) return 0;
    // There are about 39.37 inches in a metre: 3780 pixels per metre is 96.01, rounded to 96.
    double dpi = std::nearbyint(pelsPerMeter / 39.37007874015748);
    // A value that does not fit 16 bits counts as no resolution, since converting it would be
    // undefined.
    return dpi > 65535 ? 0 : static_cast<uint16_t>(dpi);
}

TBmpHeader ReadBmpHeader(const uint8_t* d, size_t size) {
    if (size < 26 || d[0] != 'B' || d[1] != 'M') Invalid();
    TDibInfoHeader info;
    if (!ParseDibInfoHeader(d + 14, size - 14, info)) Invalid();
    TBmpHeader h;
    static_cast<TDibInfoHeader&>(h) = info;
    h.BitsOffset = LoadLe32(d + 10);
    // Held in 64 bits because the lowest 32-bit value has no positive counterpart in 32 bits.
    // Negated here it becomes 2147483648, which the check against INT32_MAX then refuses.
    int64_t height = info.Height;
    h.TopDown = height < 0;
    height = height < 0 ? -height : height;
    if (h.Width < 1 || height < 1 || height > INT32_MAX) Invalid();
    h.Height = static_cast<int32_t>(height);
    switch (h.BitCount) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32: break;
        default: Invalid();
    }

    // The defaults go in first; the masks of a bit-field file replace them below.
    SetDefaultDibMasks(h.BitCount, h.Masks);
    bool bitFields = h.Compression == bcBitFields || h.Compression == bcAlphaBitFields;
    if (bitFields && (h.BitCount == 16 || h.BitCount == 32)) {
        // Headers of 52 bytes and more hold the masks inside themselves, 40 bytes in. After a
        // shorter one they follow the header, which for 40 bytes is the same place, byte 54 of the
        // file.
        size_t at = h.HeaderSize >= 52 ? 14 + 40 : 14 + size_t{h.HeaderSize};
        if (h.HeaderSize < 40 || at + 12 > size) Invalid();
        for (int i = 0; i < 3; ++i) h.Masks[i] = LoadLe32(d + at + 4 * i);
    }
    return h;
}

bool IsUncompressedBmp(const TBmpHeader& h) {
    if (h.Compression == bcRgb) return true;
    bool bitFields = h.Compression == bcBitFields || h.Compression == bcAlphaBitFields;
    // Bit-field rows are stored plainly too; the masks only say where the channels lie, which has
    // a meaning at 16 and 32 bits alone.
    return bitFields && (h.BitCount == 16 || h.BitCount == 32);
}

bool IsRunLengthBmp(const TBmpHeader& h) {
    return (h.Compression == bcRle8 && h.BitCount == 8) || (h.Compression == bcRle4 && h.BitCount == 4);
}

void ReadUncompressedBmpInto(const uint8_t* d, size_t size, const TBmpHeader& h, TDibGraphic& dib) {
    if (!IsUncompressedBmp(h)) Invalid();
    TMaxLogPalette palette;
    const size_t entries = ReadColorTable(d, size, h, palette);
    const size_t tableStart = ColorTableStart(h);
    const size_t entrySize = h.HeaderSize == 12 ? 3 : 4;

    // Every row must be in the file before the picture is made.
    const uint64_t stride = DibStride(uint32_t(h.Width), h.BitCount);
    // The bytes of a row that carry pixels, without padding: 10 pixels at 4 bits take 5 bytes
    // while the stride is 8.
    const uint64_t rowBytes = (uint64_t(uint32_t(h.Width)) * uint64_t(h.BitCount) + 7) / 8;
    // An offset of 0 means the pixels follow directly after the entries that were read.
    const uint64_t bitsOffset = h.BitsOffset ? h.BitsOffset : tableStart + entries * entrySize;
    if (bitsOffset > size) Invalid();
    const uint64_t available = size - bitsOffset;
    if (rowBytes > available) Invalid();
    // The last row may lack its padding, so only the rows before it need a full stride. Three rows
    // of stride 8 with 5 used bytes fit in 21 bytes, as (21 - 5) / 2 = 8. Dividing avoids a
    // product that might overflow.
    if (h.Height > 1 && stride > (available - rowBytes) / uint64_t(h.Height - 1)) Invalid();
    // Takes a row number counted from the top of the picture and finds that row in the file; in a
    // bottom-up file of 10 rows, row 0 is the tenth stored.
    auto fileRow = [&](int y) {
        uint64_t row = h.TopDown ? uint64_t(y) : uint64_t(h.Height - 1 - y);
        return d + bitsOffset + row * stride;
    };

    const uint16_t xDpi = BmpDotsPerInch(h.XPelsPerMeter);
    const uint16_t yDpi = BmpDotsPerInch(h.YPelsPerMeter);
    const int width = h.Width;
    if (h.BitCount <= 8 || h.BitCount == 24) {
        // The file's rows are laid out exactly as the image's.
        TImageFormat format = h.BitCount == 24 ? ifTrueColor : BitCountToImageFormat(h.BitCount);
        dib.NewImage(width, h.Height, format, entries ? &palette : nullptr, xDpi, yDpi);
        // Copies rowBytes and not the stride, because the checks above do not promise padding
        // after the last row.
        for (int y = 0; y < h.Height; ++y) std::memcpy(dib.GetScanLine(y), fileRow(y), static_cast<size_t>(rowBytes));
    } else {
        // Quads and Colors stay at their defaults, as ExpandDibRow uses only the masks at 16 and
        // 32 bits.
        TDibRowLayout layout;
        layout.BitCount = h.BitCount;
        std::copy(h.Masks, h.Masks + 3, layout.Masks);
        dib.NewImage(width, h.Height, ifTrueColor, nullptr, xDpi, yDpi);
        for (int y = 0; y < h.Height; ++y) ExpandDibRow(fileRow(y), width, layout, dib.GetScanLine(y), 3);
    }
}

// Run-length codes: a count and a value repeat the value (RLE8) or the two
// nibbles of the value in turn (RLE4); a zero count escapes to end of line
// (0), end of bitmap (1), a move right and up (2, dx, dy) or a run of that
// many literal pixels padded to a 16-bit boundary.
void ReadRunLengthBmpInto(const uint8_t* d, size_t size, const TBmpHeader& h, TDibGraphic& dib) {
    if (!IsRunLengthBmp(h)) Invalid();
    TMaxLogPalette palette;
    const size_t entries = ReadColorTable(d, size, h, palette);
    const bool four = h.BitCount == 4;
    if (h.BitsOffset >= size) Invalid();
    const uint64_t stride = DibStride(uint32_t(h.Width), h.BitCount);
    const uint64_t codedBytes = size - h.BitsOffset;
    // Rounded up: a row 600 pixels wide needs (600 + 254) / 255 = 3 runs.
    const uint64_t runsForARow = (uint64_t(uint32_t(h.Width)) + kLongestRun - 1) / kLongestRun;
    // Two bytes to end each row but one, and two for each run of one full row: 600 by 100 pixels
    // gives 2 * 99 + 2 * 3 = 204 bytes.
    const uint64_t leastCodes = 2 * (uint64_t(h.Height) - 1) + 2 * runsForARow;
    // Unlike raw rows, codes do not show the picture's size by their length. Testing before
    // NewImage keeps a few bytes from claiming a huge picture; below the limit any length is
    // accepted.
    if (stride * uint64_t(h.Height) > ImageLimits().UncheckedPixelBytes && codedBytes < leastCodes) Invalid();
    dib.NewImage(h.Width, h.Height, four ? ifColor16 : ifColor256, entries ? &palette : nullptr,
                 BmpDotsPerInch(h.XPelsPerMeter), BmpDotsPerInch(h.YPelsPerMeter));
    const int width = h.Width, height = h.Height;
    // x and y count from the file's first row, the bottom one.
    int64_t x = 0, y = 0;
    // Stores one pixel and steps right. Pixels beyond the edges are dropped but x still advances,
    // so an overlong run does not wrap into the next row; only an end-of-line code sets x back to
    // 0.
    auto put = [&](uint8_t index) {
        if (x < width && y < height) {
            uint8_t* row = dib.GetScanLine(h.TopDown ? int(y) : height - 1 - int(y));
            // Two pixels share a byte, the even one in the high nibble; the other nibble is kept.
            if (four)
                row[x / 2] = (x % 2 == 0) ? uint8_t((row[x / 2] & 0x0F) | (index << 4))
                                          : uint8_t((row[x / 2] & 0xF0) | (index & 0x0F));
            else
                row[x] = index;
        }
        ++x;
    };
    size_t at = h.BitsOffset;
    // Stops at the first code that is not whole, and once y has passed the last row.
    while (at + 2 <= size && y < height) {
        const uint8_t count = d[at], value = d[at + 1];
        at += 2;
        if (count > 0) {
            // In RLE4, count 5 with value 0x12 yields 1, 2, 1, 2, 1.
            for (int i = 0; i < count; ++i) put(four ? uint8_t(i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (at + 2 > size) break;
            // The move is relative to the current position and x is not reset; the pixels passed
            // over are not written.
            x += d[at];
            y += d[at + 1];
            at += 2;
        } else {
            // Here value is 3 or more and counts pixels, not bytes: 5 literal pixels of RLE4 take
            // 3 bytes.
            const size_t bytes = four ? (value + 1u) / 2 : value;
            // A literal run cut off by the end of the file is dropped whole, with the rows decoded
            // so far kept.
            if (at + bytes > size) break;
            for (int i = 0; i < value; ++i)
                put(four ? uint8_t(i % 2 == 0 ? d[at + i / 2] >> 4 : d[at + i / 2] & 0x0F) : d[at + i]);
            // Skips the pad byte after an odd number of bytes: 3 bytes of literals move on by 4.
            at += bytes + (bytes & 1);
        }
    }
}

std::unique_ptr<TDibGraphic> ReadUncompressedBmp(const uint8_t* d, size_t size, const TBmpHeader& h) {
    auto dib = std::make_unique<TDibGraphic>();
    ReadUncompressedBmpInto(d, size, h, *dib);
    return dib;
}

std::unique_ptr<TDibGraphic> ReadRunLengthBmp(const uint8_t* d, size_t size, const TBmpHeader& h) {
    auto dib = std::make_unique<TDibGraphic>();
    ReadRunLengthBmpInto(d, size, h, *dib);
    return dib;
}

}  // namespace sw
