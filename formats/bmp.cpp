/*
 * Turns the bytes of a BMP file into a TDibGraphic and writes one back out. Loading takes the rest
 * of the stream into one buffer, lets ReadBmpHeader check and decode the headers into a
 * TBmpHeader, and then picks a reader by compression and depth. Both readers get their palette
 * from ReadColorTable and finish their own checks before calling NewImage, so that a bad header
 * cannot cause a large allocation. The public Read functions run the same readers on a fresh
 * picture. They take the header as already checked, so ReadBmpHeader has to come first, on the
 * same data.
 */
#include "formats/bmp.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/byte_order.h"
#include "image/format_table.h"
#include "image/limits.h"
#include "image/stream.h"

namespace sw {

namespace {

// The most pixels one run-length code yields.
constexpr uint64_t kLongestRun = 255;

// Does not return, so the code after a failed test can count on the condition that was tested.
[[noreturn]] void Invalid() { throw EInvalidGraphic("Bitmap image is not valid"); }


// One colour channel of a 16- or 32-bit pixel, widened to the full 0..255
// range so that white stays white.
struct TChannel {
    uint32_t Mask = 0;
    // Number of zero bits below the mask; 0x7C00 gives a Shift of 10 and 5 Bits.
    int Shift = 0;
    int Bits = 0;

    explicit TChannel(uint32_t mask) : Mask(mask) {
        // A zero mask keeps Shift and Bits at 0. Counting its trailing zeros would give 32, too
        // far to shift a 32-bit value.
        if (mask) {
            Shift = std::countr_zero(mask);
            Bits = std::popcount(mask);
        }
    }
    uint8_t operator()(uint32_t pixel) const {
        if (!Bits) return 0;
        uint32_t v = (pixel & Mask) >> Shift;
        // Wide channels keep their top eight bits: 1023 in a 10-bit channel becomes 1023 >> 2 =
        // 255.
        if (Bits >= 8) return static_cast<uint8_t>(v >> (Bits - 8));
        uint32_t max = (1u << Bits) - 1;
        // Scales by 255 / max, with max / 2 added to round to nearest. In a 5-bit channel max is
        // 31, so 16 gives (4080 + 15) / 31 = 132 and 31 gives 255. A plain shift left by 3 would
        // stop at 248.
        return static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
};

// The colour table follows the 14-byte file header, the info header and any masks kept outside it.
// With a 40-byte header and bcBitFields that is 14 + 40 + 12 = 66.
size_t ColorTableStart(const TBmpHeader& h) {
    size_t start = 14 + size_t{h.HeaderSize};
    // A 40-byte header keeps its bit masks after itself.
    if (h.HeaderSize == 40 && h.Compression == bcBitFields) start += 12;
    // Four masks of 4 bytes here, against three above.
    if (h.HeaderSize == 40 && h.Compression == bcAlphaBitFields) start += 16;
    return start;
}

}  // namespace

// Divides by the inches in a metre and rounds: 2835 / 39.37 is 72.009, so 72. A result too large
// for 16 bits counts as no resolution.
uint16_t BmpDotsPerInch(int32_t pelsPerMeter) {
    if (pelsPerMeter <= 0) return 0;
    double dpi = std::nearbyint(pelsPerMeter / 39.37007874015748);
    return dpi > 65535 ? 0 : static_cast<uint16_t>(dpi);
}

TBmpHeader ReadBmpHeader(const uint8_t* d, size_t size) {
    // 26 bytes are the file header and the smallest info header, 14 + 12, so the fixed offsets
    // read up to the 12-byte branch are inside the data.
    if (size < 26 || d[0] != 'B' || d[1] != 'M') Invalid();
    TBmpHeader h;
    h.BitsOffset = LoadLe32(d + 10);
    h.HeaderSize = LoadLe32(d + 14);
    int64_t height = 0;
    // This header has 16-bit unsigned sizes and no compression field, so its height cannot be
    // negative and Compression stays bcRgb.
    if (h.HeaderSize == 12) {
        h.Width = static_cast<int32_t>(LoadLe16(d + 18));
        height = LoadLe16(d + 20);
        h.BitCount = static_cast<int>(LoadLe16(d + 24));
    } else if (h.HeaderSize >= 16 && size >= 14 + size_t{h.HeaderSize}) {
        // Fields beyond a short (OS/2 2.x) header keep their defaults.
        auto has = [&](size_t offset, size_t bytes) { return offset + bytes <= 14 + size_t{h.HeaderSize}; };
        h.Width = static_cast<int32_t>(LoadLe32(d + 18));
        height = static_cast<int32_t>(LoadLe32(d + 22));
        h.BitCount = static_cast<int>(LoadLe16(d + 28));
        // The field is read only if it lies wholly inside the header: this one ends at byte 34, so
        // HeaderSize must be at least 20.
        if (has(30, 4)) h.Compression = LoadLe32(d + 30);
        if (has(38, 4)) h.XPelsPerMeter = static_cast<int32_t>(LoadLe32(d + 38));
        if (has(42, 4)) h.YPelsPerMeter = static_cast<int32_t>(LoadLe32(d + 42));
        if (has(46, 4)) h.ColorsUsed = LoadLe32(d + 46);
    } else {
        Invalid();
    }
    if (size < 14 + size_t{h.HeaderSize}) Invalid();
    // A negative height marks rows stored top first. The sign is removed in 64 bits because
    // -2147483648 has no positive 32-bit counterpart; it becomes 2147483648 and is refused by the
    // range test below.
    h.TopDown = height < 0;
    height = height < 0 ? -height : height;
    if (h.Width < 1 || height < 1 || height > INT32_MAX) Invalid();
    h.Height = static_cast<int32_t>(height);
    // Later code relies on this list: the colour table is sized by 1 << BitCount, and the
    // direct-colour loop steps by BitCount / 8 bytes, 2 or 4.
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

    // Defaults for files that give no masks: five bits a channel at 16 bits, eight at 32.
    // Bit-field files replace them below.
    if (h.BitCount == 16) {
        h.Masks[0] = 0x7C00, h.Masks[1] = 0x03E0, h.Masks[2] = 0x001F;
    } else if (h.BitCount == 32) {
        h.Masks[0] = 0xFF0000, h.Masks[1] = 0x00FF00, h.Masks[2] = 0x0000FF;
    }
    bool bitFields = h.Compression == bcBitFields || h.Compression == bcAlphaBitFields;
    if (bitFields && (h.BitCount == 16 || h.BitCount == 32)) {
        // Headers of 52 bytes or more hold the masks inside themselves at byte 54; shorter ones
        // have them right behind. For a 40-byte header both come to 54.
        size_t at = h.HeaderSize >= 52 ? 14 + 40 : 14 + size_t{h.HeaderSize};
        if (h.HeaderSize < 40 || at + 12 > size) Invalid();
        for (int i = 0; i < 3; ++i) h.Masks[i] = LoadLe32(d + at + 4 * i);
    }
    return h;
}

bool IsUncompressedBmp(const TBmpHeader& h) {
    if (h.Compression == bcRgb) return true;
    bool bitFields = h.Compression == bcBitFields || h.Compression == bcAlphaBitFields;
    // Bit fields count only at the two depths that use masks; at another depth the file is
    // refused.
    return bitFields && (h.BitCount == 16 || h.BitCount == 32);
}

namespace {

// Colour table: the count the header gives (0: all 2^bits), as far as the
// file holds it before the pixels. Returns the number of entries read.
size_t ReadColorTable(const uint8_t* d, size_t size, const TBmpHeader& h, TMaxLogPalette& palette) {
    palette = TMaxLogPalette{};
    palette.palVersion = 0x300;
    const size_t tableStart = ColorTableStart(h);
    const size_t entrySize = h.HeaderSize == 12 ? 3 : 4;
    size_t entries = 0;
    if (h.BitCount <= 8) {
        size_t max = size_t{1} << h.BitCount;
        // A ColorsUsed of 0 or above the maximum falls back to the maximum, which also keeps the
        // index within the palette: 300 at 8 bits gives 256.
        entries = h.ColorsUsed && h.ColorsUsed < max ? h.ColorsUsed : max;
        // The table ends where the pixels start, if that lies behind the table's start, and
        // otherwise at the end of the file. With the table at 54 and pixels at 94, (94 - 54) / 4
        // leaves 10 entries whatever the header says.
        size_t end = h.BitsOffset > tableStart ? std::min<size_t>(h.BitsOffset, size) : size;
        entries = end > tableStart ? std::min(entries, (end - tableStart) / entrySize) : 0;
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t* q = d + tableStart + i * entrySize;
            // The file stores blue first, so the bytes are turned round here.
            palette.palPalEntry[i] = TPaletteEntry{q[2], q[1], q[0], 0};
        }
        palette.palNumEntries = static_cast<uint16_t>(entries);
    }
    return entries;
}

void ReadUncompressedInto(const uint8_t* d, size_t size, const TBmpHeader& h, TDibGraphic& dib) {
    if (!IsUncompressedBmp(h)) Invalid();
    TMaxLogPalette palette;
    const size_t entries = ReadColorTable(d, size, h, palette);
    const size_t tableStart = ColorTableStart(h);
    const size_t entrySize = h.HeaderSize == 12 ? 3 : 4;

    // Every row must be in the file before the picture is made.
    const uint64_t stride = (uint64_t(uint32_t(h.Width)) * uint64_t(h.BitCount) + 31) / 32 * 4;
    // The bytes that hold pixels, without the padding that stride includes. Five pixels at 24 bits
    // take 15 bytes in a stride of 16.
    const uint64_t rowBytes = (uint64_t(uint32_t(h.Width)) * uint64_t(h.BitCount) + 7) / 8;
    // An offset of 0 is taken to mean that the pixels follow the colour table directly.
    const uint64_t bitsOffset = h.BitsOffset ? h.BitsOffset : tableStart + entries * entrySize;
    // Must come before the subtraction, which is unsigned and would wrap.
    if (bitsOffset > size) Invalid();
    const uint64_t available = size - bitsOffset;
    if (rowBytes > available) Invalid();
    // The last row may lack its padding, so it needs only rowBytes. Three rows of the 15-byte
    // example need 2 * 16 + 15 = 47 bytes: (47 - 15) / 2 = 16 passes, while 46 gives 15 and fails.
    // Dividing avoids a product of sizes taken from the file.
    if (h.Height > 1 && stride > (available - rowBytes) / uint64_t(h.Height - 1)) Invalid();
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
        // Copies rowBytes, not stride, since the last row's padding may lie past the end of the
        // data.
        for (int y = 0; y < h.Height; ++y) std::memcpy(dib.GetScanLine(y), fileRow(y), static_cast<size_t>(rowBytes));
    } else {
        const TChannel red(h.Masks[0]), green(h.Masks[1]), blue(h.Masks[2]);
        dib.NewImage(width, h.Height, ifTrueColor, nullptr, xDpi, yDpi);
        const int bytes = h.BitCount / 8;
        for (int y = 0; y < h.Height; ++y) {
            const uint8_t* src = fileRow(y);
            uint8_t* dst = dib.GetScanLine(y);
            for (int x = 0; x < width; ++x, src += bytes, dst += 3) {
                uint32_t pixel = bytes == 2 ? LoadLe16(src) : LoadLe32(src);
                dst[0] = blue(pixel);
                dst[1] = green(pixel);
                dst[2] = red(pixel);
            }
        }
    }
}

// Run-length codes: a count and a value repeat the value (RLE8) or the two
// nibbles of the value in turn (RLE4); a zero count escapes to end of line
// (0), end of bitmap (1), a move right and up (2, dx, dy) or a run of that
// many literal pixels padded to a 16-bit boundary.
void ReadRunLengthInto(const uint8_t* d, size_t size, const TBmpHeader& h, TDibGraphic& dib) {
    if (!IsRunLengthBmp(h)) Invalid();
    TMaxLogPalette palette;
    const size_t entries = ReadColorTable(d, size, h, palette);
    const bool four = h.BitCount == 4;
    // Keeps codedBytes at 1 or more; the unsigned subtraction below would wrap otherwise.
    if (h.BitsOffset >= size) Invalid();
    const uint64_t stride = (uint64_t(uint32_t(h.Width)) * uint64_t(h.BitCount) + 31) / 32 * 4;
    const uint64_t codedBytes = size - h.BitsOffset;
    const uint64_t runsForARow = (uint64_t(uint32_t(h.Width)) + kLongestRun - 1) / kLongestRun;
    // A rough lower bound: a two-byte end of line for each row but one, plus the longest runs for
    // a single row. At 1000 x 500 that is 2 * 499 + 2 * 4 = 1006 bytes.
    const uint64_t leastCodes = 2 * (uint64_t(h.Height) - 1) + 2 * runsForARow;
    // Refuses a few bytes that claim a huge picture before memory is taken for it. Pictures under
    // the limit skip the test, so a file that ends early can still show what it coded.
    if (stride * uint64_t(h.Height) > ImageLimits().UncheckedPixelBytes && codedBytes < leastCodes) Invalid();
    dib.NewImage(h.Width, h.Height, four ? ifColor16 : ifColor256, entries ? &palette : nullptr,
                 BmpDotsPerInch(h.XPelsPerMeter), BmpDotsPerInch(h.YPelsPerMeter));
    const int width = h.Width, height = h.Height;
    // x and y count from the file's first row, the bottom one.
    int64_t x = 0, y = 0;
    // Stores one pixel and moves right. Pixels beyond the row's end are dropped while x goes on
    // counting, so an overlong run neither wraps to the next row nor writes outside the picture.
    // At 4 bits an even x is the high nibble, and the other half of the byte is kept.
    auto put = [&](uint8_t index) {
        if (x < width && y < height) {
            uint8_t* row = dib.GetScanLine(h.TopDown ? int(y) : height - 1 - int(y));
            if (four)
                row[x / 2] = (x % 2 == 0) ? uint8_t((row[x / 2] & 0x0F) | (index << 4))
                                          : uint8_t((row[x / 2] & 0xF0) | (index & 0x0F));
            else
                row[x] = index;
        }
        ++x;
    };
    size_t at = h.BitsOffset;
    // Codes come in pairs of bytes, and a lone last byte is ignored. Testing y here stops the loop
    // once a line end or a move has passed the last row.
    while (at + 2 <= size && y < height) {
        const uint8_t count = d[at], value = d[at + 1];
        at += 2;
        if (count > 0) {
            // At 4 bits the nibbles alternate, high first: count 3 with value 0x5A gives 5, 10, 5.
            for (int i = 0; i < count; ++i) put(four ? uint8_t(i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (at + 2 > size) break;
            // The move is relative to the current place; x is not reset as it is at an end of
            // line.
            x += d[at];
            y += d[at + 1];
            at += 2;
        } else {
            // Two pixels to a byte at 4 bits, rounded up: 5 pixels take 3 bytes, and the padding
            // below makes that 4.
            const size_t bytes = four ? (value + 1u) / 2 : value;
            // A literal run that the data cuts short is dropped whole, and decoding ends with the
            // pixels set so far.
            if (at + bytes > size) break;
            for (int i = 0; i < value; ++i)
                put(four ? uint8_t(i % 2 == 0 ? d[at + i / 2] >> 4 : d[at + i / 2] & 0x0F) : d[at + i]);
            at += bytes + (bytes & 1);
        }
    }
}

// The largest size a 32-bit field can hold; it limits both loading and saving.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;


}  // namespace

bool IsRunLengthBmp(const TBmpHeader& h) {
    return (h.Compression == bcRle8 && h.BitCount == 8) || (h.Compression == bcRle4 && h.BitCount == 4);
}

std::unique_ptr<TDibGraphic> ReadUncompressedBmp(const uint8_t* d, size_t size, const TBmpHeader& h) {
    auto dib = std::make_unique<TDibGraphic>();
    ReadUncompressedInto(d, size, h, *dib);
    return dib;
}

std::unique_ptr<TDibGraphic> ReadRunLengthBmp(const uint8_t* d, size_t size, const TBmpHeader& h) {
    auto dib = std::make_unique<TDibGraphic>();
    ReadRunLengthInto(d, size, h, *dib);
    return dib;
}

bool TBmpGraphic::HasFormatSignature(TStream& stream) {
    uint8_t head[2] = {};
    const int64_t got = stream.Peek(head, 2);
    return got == 2 && head[0] == 'B' && head[1] == 'M';
}

void TBmpGraphic::SingleLoadFromStream(TStream& stream, int /*imageToLoad*/) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    // The whole file: the colour table and the rows are found by offsets.
    int64_t left = stream.Size() - stream.Position();
    // Testing the lower limit first also stops a negative count before the cast to unsigned.
    if (left < 26 || static_cast<uint64_t>(left) > kMaxFileSize) Invalid();
    std::vector<uint8_t> data(static_cast<size_t>(left));
    stream.ReadBuffer(data.data(), left);
    lastPercent = ReportProgress(this, 50, 0, 100, lastPercent, OnReadWriteProgress);
    const TBmpHeader header = ReadBmpHeader(data.data(), data.size());
    if (IsUncompressedBmp(header))
        ReadUncompressedInto(data.data(), data.size(), header, *this);
    else if (IsRunLengthBmp(header))
        ReadRunLengthInto(data.data(), data.size(), header, *this);
    else
        Invalid();
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void TBmpGraphic::SaveToStream(TStream& stream) {
    if (IsEmpty()) throw EOrmelinError("There is no picture to save");
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    const TImageFormat format = ImageFormat();
    const int bits = format == ifTrueColor ? 24 : ImageFormatBitCount(format);
    const uint32_t colors = bits <= 8 ? 1u << bits : 0;
    // The image keeps its rows bottom-up, padded to 4 bytes: a bitmap's own
    // layout, written as it stands.
    const uint64_t pixelBytes = uint64_t(ScanLineSize()) * uint64_t(Height());
    // Both headers and the full colour table: 54 + 256 * 4 = 1078 at 8 bits, and 54 for true
    // colour.
    const uint64_t offset = 14 + 40 + uint64_t{colors} * 4;
    // The size field is 32 bits wide. The test comes before the first write, so an oversized
    // picture leaves nothing in the stream.
    if (offset + pixelBytes > kMaxFileSize) throw EInvalidGraphic("Bitmap image is too large");

    // Starts as zeros, so fields not set below, and the fourth byte of each colour, are written as
    // 0.
    std::vector<uint8_t> head(static_cast<size_t>(offset), 0);
    uint8_t* p = head.data();
    p[0] = 'B';
    p[1] = 'M';
    StoreLe32(p + 2, static_cast<uint32_t>(offset + pixelBytes));
    StoreLe32(p + 10, static_cast<uint32_t>(offset));
    StoreLe32(p + 14, 40);
    StoreLe32(p + 18, static_cast<uint32_t>(Width()));
    StoreLe32(p + 22, static_cast<uint32_t>(Height()));  // positive: bottom-up
    StoreLe16(p + 26, 1);
    StoreLe16(p + 28, static_cast<uint32_t>(bits));
    StoreLe32(p + 30, bcRgb);
    StoreLe32(p + 34, static_cast<uint32_t>(pixelBytes));
    // The image keeps its resolution in pixels per metre already.
    StoreLe32(p + 38, static_cast<uint32_t>(BitmapInfo().BmpHeader.biXPelsPerMeter));
    StoreLe32(p + 42, static_cast<uint32_t>(BitmapInfo().BmpHeader.biYPelsPerMeter));
    // ClrUsed 0: every entry of the table is there.
    for (uint32_t i = 0; i < colors; ++i) {
        const TRgb c = PaletteColor(static_cast<int>(i));
        uint8_t* q = p + 54 + 4 * i;
        q[0] = c.Blue;
        q[1] = c.Green;
        q[2] = c.Red;
    }
    // The pixels must follow at once, because the stored offset is exactly the length of head.
    stream.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
    stream.WriteBuffer(ConstBits(), static_cast<int64_t>(pixelBytes));
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void RegisterBmpFormat() { RegisterGraphicFormat("BMP", "Bitmaps", GraphicClassOf<TBmpGraphic>()); }

}  // namespace sw

