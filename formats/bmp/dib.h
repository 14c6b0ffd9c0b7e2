// Device-independent bitmaps: the header and rows shared by bitmap files,
// icons, metafile records and the clipboard. Every reader of a DIB parses
// its header and expands its rows here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/dib_graphic.h"

namespace sw {

enum TBmpCompression : uint32_t {
    bcRgb = 0,
    bcRle8 = 1,
    bcRle4 = 2,
    bcBitFields = 3,
    bcAlphaBitFields = 6,
};

// The fields of a DIB's own header (BITMAPINFOHEADER and its longer and
// shorter forms), as stored.
struct TDibInfoHeader {
    uint32_t HeaderSize = 0;  // 12: OS/2 1.x; 16 to 64: OS/2 2.x; 40 and more: Windows
    int32_t Width = 0;
    int32_t Height = 0;  // negative: top row first
    int BitCount = 0;
    uint32_t Compression = bcRgb;
    uint32_t ImageSize = 0;
    int32_t XPelsPerMeter = 0;
    int32_t YPelsPerMeter = 0;
    uint32_t ColorsUsed = 0;
};

// The header at `data`; fields beyond a short header keep their defaults.
// False when `size` does not hold the header its first field announces, or
// that size is none a DIB has.
bool ParseDibInfoHeader(const uint8_t* data, size_t size, TDibInfoHeader& header);

// Bytes of one row of `width` pixels of `bitCount` bits, padded to 4.
constexpr uint64_t DibStride(uint64_t width, int bitCount) {
    return (width * static_cast<uint64_t>(bitCount) + 31) / 32 * 4;
}

// Entries of the colour table of an icon or a bitmap stored in memory: the
// count the header gives, or all 2^bits when it gives none or too many;
// none above 8 bits.
uint32_t DibColorCount(int bitCount, uint32_t colorsUsed);

// How ExpandDibRow reads a row.
struct TDibRowLayout {
    int BitCount = 0;                // 1, 4, 8, 16, 24 or 32
    const uint8_t* Quads = nullptr;  // colour table (blue, green, red, 0) up to 8 bits
    uint32_t Colors = 0;             // its entries; an index past them is black
    uint32_t Masks[3] = {};          // red, green, blue of a 16- or 32-bit pixel
};
// The masks of a 16- or 32-bit DIB that gives none (5-5-5 and 8-8-8).
void SetDefaultDibMasks(int bitCount, uint32_t masks[3]);

// The layout of a packed DIB at `dib` (an icon's, a metafile record's): the
// colour table right after the header, DibColorCount entries, the default
// masks.
TDibRowLayout PackedDibLayout(const TDibInfoHeader& header, const uint8_t* dib);

// Blue, green, red of each of `width` pixels of `row`, at `out` and every
// `outStep` bytes after it; anything else of an output pixel is left alone.
// Mask channels are widened to the full 0..255 range, so white stays white.
void ExpandDibRow(const uint8_t* row, int width, const TDibRowLayout& layout, uint8_t* out, int outStep);

// What the two headers of a bitmap file say: the DIB's own header with its
// height made positive, and where the rows are.
struct TBmpHeader : TDibInfoHeader {
    bool TopDown = false;  // rows stored top first; Height is positive all the same
    uint32_t BitsOffset = 0;
    uint32_t Masks[3] = {};  // red, green, blue of a 16- or 32-bit picture
};

// Raises EInvalidGraphic "Bitmap image is not valid" when the data is not
// a bitmap file or its header is inconsistent.
TBmpHeader ReadBmpHeader(const uint8_t* data, size_t size);

// True for the bitmaps ReadUncompressedBmp reads.
bool IsUncompressedBmp(const TBmpHeader& header);
// True for 8-bit RLE8 and 4-bit RLE4 bitmaps, which ReadRunLengthBmp reads.
bool IsRunLengthBmp(const TBmpHeader& header);

// Builds the picture: 1, 4, 8 bits as ifBlackWhite, ifColor16, ifColor256
// with the file's colour table; 16, 24, 32 bits as ifTrueColor. Checks that
// the file holds every row before anything is allocated.
std::unique_ptr<TDibGraphic> ReadUncompressedBmp(const uint8_t* data, size_t size, const TBmpHeader& header);
void ReadUncompressedBmpInto(const uint8_t* data, size_t size, const TBmpHeader& header, TDibGraphic& image);
// As ifColor256 or ifColor16 with the file's colour table. Pixels the codes
// never reach stay index 0; a file that ends early keeps what it coded.
// A large picture must come with at least the codes that end its rows and
// enough runs to fill one (see TImageLimits::UncheckedPixelBytes).
std::unique_ptr<TDibGraphic> ReadRunLengthBmp(const uint8_t* data, size_t size, const TBmpHeader& header);
void ReadRunLengthBmpInto(const uint8_t* data, size_t size, const TBmpHeader& header, TDibGraphic& image);

// The file's resolution in dots per inch, 0 when it stores none usable.
uint16_t BmpDotsPerInch(int32_t pelsPerMeter);

}  // namespace sw
