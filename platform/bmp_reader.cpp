/*
 * Decodes a bitmap file held in memory in two steps. ReadBmpHeader checks the headers and fills a
 * TBmpHeader; ReadUncompressedBmp takes the same bytes with that header, locates colour table and
 * rows, and builds the picture. The second step does not repeat the first one's checks on depth
 * and dimensions, so the header must come from ReadBmpHeader. Data that fails a check ends in
 * Invalid(), which throws.
 */
#include "platform/bmp_reader.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

namespace sw {

namespace {

[[noreturn]] void Invalid() { throw EInvalidGraphic("Bitmap image is not valid"); }

// Assembles little-endian values byte by byte, so the pointer needs no alignment. Nothing is
// checked here: callers make sure the bytes exist.
uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }

// One colour channel of a 16- or 32-bit pixel, widened to the full 0..255
// range so that white stays white.
struct TChannel {
    uint32_t Mask = 0;
    int Shift = 0;
    int Bits = 0;

    explicit TChannel(uint32_t mask) : Mask(mask) {
        // A zero mask leaves Bits at 0, and the channel then reads as 0 for every pixel. Without
        // the test Shift would be 32, an undefined shift for a 32-bit value.
        if (mask) {
            Shift = std::countr_zero(mask);
            Bits = std::popcount(mask);
        }
    }
    uint8_t operator()(uint32_t pixel) const {
        if (!Bits) return 0;
        uint32_t v = (pixel & Mask) >> Shift;
        // Wide channels keep their top eight bits: 1023 of a 10-bit channel becomes 1023 >> 2 =
        // 255.
        if (Bits >= 8) return static_cast<uint8_t>(v >> (Bits - 8));
        // Narrow ones are scaled with rounding: in a 5-bit channel 31 gives (7905 + 15) / 31 = 255
        // and 16 gives (4080 + 15) / 31 = 132.
        uint32_t max = (1u << Bits) - 1;
        return static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
};

size_t ColorTableStart(const TBmpHeader& h) {
    size_t start = 14 + size_t{h.HeaderSize};
    // A 40-byte header keeps its bit masks after itself.
    if (h.HeaderSize == 40 && h.Compression == bcBitFields) start += 12;
    if (h.HeaderSize == 40 && h.Compression == bcAlphaBitFields) start += 16;
    return start;
}

}  // namespace

// Rounds to whole dots per inch: 2835 per metre gives 72. Zero, negative and too large values for
// 16 bits give 0.
uint16_t BmpDotsPerInch(int32_t pelsPerMeter) {
    if (pelsPerMeter <= 0) return 0;
    double dpi = std::nearbyint(pelsPerMeter / 39.37007874015748);
    return dpi > 65535 ? 0 : static_cast<uint16_t>(dpi);
}

TBmpHeader ReadBmpHeader(const uint8_t* d, size_t size) {
    // 26 bytes are the 14-byte file header plus the smallest, 12-byte, information header, so the
    // fixed reads below stay inside the data.
    if (size < 26 || d[0] != 'B' || d[1] != 'M') Invalid();
    TBmpHeader h;
    h.BitsOffset = U32(d + 10);
    h.HeaderSize = U32(d + 14);
    // Held in 64 bits so that negating the lowest 32-bit value cannot overflow; the result,
    // 2147483648, is then rejected as above INT32_MAX.
    int64_t height = 0;
    if (h.HeaderSize == 12) {
        h.Width = static_cast<int32_t>(U16(d + 18));
        height = U16(d + 20);
        h.BitCount = static_cast<int>(U16(d + 24));
    } else if (h.HeaderSize >= 16 && size >= 14 + size_t{h.HeaderSize}) {
        // Fields beyond a short (OS/2 2.x) header keep their defaults.
        auto has = [&](size_t offset, size_t bytes) { return offset + bytes <= 14 + size_t{h.HeaderSize}; };
        h.Width = static_cast<int32_t>(U32(d + 18));
        height = static_cast<int32_t>(U32(d + 22));
        h.BitCount = static_cast<int>(U16(d + 28));
        // Offsets count from the start of the file: compression at 30 needs a header of at least
        // 20 bytes, since 30 + 4 <= 14 + 20.
        if (has(30, 4)) h.Compression = U32(d + 30);
        if (has(38, 4)) h.XPelsPerMeter = static_cast<int32_t>(U32(d + 38));
        if (has(42, 4)) h.YPelsPerMeter = static_cast<int32_t>(U32(d + 42));
        if (has(46, 4)) h.ColorsUsed = U32(d + 46);
    } else {
        Invalid();
    }
    if (size < 14 + size_t{h.HeaderSize}) Invalid();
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
        case 32:
            break;
        default:
            Invalid();
    }

    if (h.BitCount == 16) {
        h.Masks[0] = 0x7C00, h.Masks[1] = 0x03E0, h.Masks[2] = 0x001F;
    } else if (h.BitCount == 32) {
        h.Masks[0] = 0xFF0000, h.Masks[1] = 0x00FF00, h.Masks[2] = 0x0000FF;
    }
    bool bitFields = h.Compression == bcBitFields || h.Compression == bcAlphaBitFields;
    if (bitFields && (h.BitCount == 16 || h.BitCount == 32)) {
        // Headers of 52 bytes and more contain the masks at offset 54; shorter ones are followed
        // by them. For a 40-byte header both come to 54.
        size_t at = h.HeaderSize >= 52 ? 14 + 40 : 14 + size_t{h.HeaderSize};
        if (h.HeaderSize < 40 || at + 12 > size) Invalid();
        for (int i = 0; i < 3; ++i) h.Masks[i] = U32(d + at + 4 * i);
    }
    return h;
}

bool IsUncompressedBmp(const TBmpHeader& h) {
    if (h.Compression == bcRgb) return true;
    bool bitFields = h.Compression == bcBitFields || h.Compression == bcAlphaBitFields;
    return bitFields && (h.BitCount == 16 || h.BitCount == 32);
}

std::unique_ptr<TDibGraphic> ReadUncompressedBmp(const uint8_t* d, size_t size, const TBmpHeader& h) {
    if (!IsUncompressedBmp(h)) Invalid();

    // Colour table: the count the header gives (0: all 2^bits), as far as
    // the file holds it before the pixels.
    TMaxLogPalette palette{};
    palette.palVersion = 0x300;
    const size_t tableStart = ColorTableStart(h);
    const size_t entrySize = h.HeaderSize == 12 ? 3 : 4;
    size_t entries = 0;
    if (h.BitCount <= 8) {
        size_t max = size_t{1} << h.BitCount;
        entries = h.ColorsUsed && h.ColorsUsed < max ? h.ColorsUsed : max;
        // The table ends where the pixels start, or at the end of the data. A 4-bit file with a
        // 40-byte header and pixels at 86 has room for (86 - 54) / 4 = 8 entries, not 16.
        size_t end = h.BitsOffset > tableStart ? std::min<size_t>(h.BitsOffset, size) : size;
        entries = end > tableStart ? std::min(entries, (end - tableStart) / entrySize) : 0;
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t* q = d + tableStart + i * entrySize;
            // The file stores blue, green, red; the palette entry takes red first.
            palette.palPalEntry[i] = TPaletteEntry{q[2], q[1], q[0], 0};
        }
        palette.palNumEntries = static_cast<uint16_t>(entries);
    }

    // Every row must be in the file before the picture is made.
    const uint64_t stride = (uint64_t(uint32_t(h.Width)) * uint64_t(h.BitCount) + 31) / 32 * 4;
    const uint64_t rowBytes = (uint64_t(uint32_t(h.Width)) * uint64_t(h.BitCount) + 7) / 8;
    const uint64_t bitsOffset = h.BitsOffset ? h.BitsOffset : tableStart + entries * entrySize;
    if (bitsOffset > size) Invalid();
    const uint64_t available = size - bitsOffset;
    if (rowBytes > available) Invalid();
    // The last row may lack its padding. Dividing instead of multiplying keeps huge heights from
    // overflowing: for 3 rows of stride 16 and 15 used bytes, 47 available bytes pass as (47 - 15)
    // / 2 = 16, while 46 fail.
    if (h.Height > 1 && stride > (available - rowBytes) / uint64_t(h.Height - 1)) Invalid();
    auto fileRow = [&](int y) {
        // Bottom-up files store the last picture row first: of 3 rows, y = 0 is file row 2.
        uint64_t row = h.TopDown ? uint64_t(y) : uint64_t(h.Height - 1 - y);
        return d + bitsOffset + row * stride;
    };

    auto dib = std::make_unique<TDibGraphic>();
    const uint16_t xDpi = BmpDotsPerInch(h.XPelsPerMeter);
    const uint16_t yDpi = BmpDotsPerInch(h.YPelsPerMeter);
    const int width = h.Width;
    if (h.BitCount <= 8 || h.BitCount == 24) {
        // The file's rows are laid out exactly as the image's.
        TImageFormat format = h.BitCount == 24 ? ifTrueColor : BitCountToImageFormat(h.BitCount);
        dib->NewImage(width, h.Height, format, entries ? &palette : nullptr, xDpi, yDpi);
        for (int y = 0; y < h.Height; ++y) std::memcpy(dib->GetScanLine(y), fileRow(y), static_cast<size_t>(rowBytes));
    } else {
        const TChannel red(h.Masks[0]), green(h.Masks[1]), blue(h.Masks[2]);
        dib->NewImage(width, h.Height, ifTrueColor, nullptr, xDpi, yDpi);
        const int bytes = h.BitCount / 8;
        for (int y = 0; y < h.Height; ++y) {
            const uint8_t* src = fileRow(y);
            uint8_t* dst = dib->GetScanLine(y);
            for (int x = 0; x < width; ++x, src += bytes, dst += 3) {
                uint32_t pixel = bytes == 2 ? U16(src) : U32(src);
                dst[0] = blue(pixel);
                dst[1] = green(pixel);
                dst[2] = red(pixel);
            }
        }
    }
    return dib;
}

}  // namespace sw
