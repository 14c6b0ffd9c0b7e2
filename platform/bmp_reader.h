// Windows and OS/2 bitmap files, read pixel for pixel: the picture keeps the
// depth and colour table it was stored with. Qt's bitmap reader does not
// (it widens 4-bit pictures, reorders 1-bit colour tables and truncates
// 16-bit colours), so uncompressed bitmaps are read here; run-length
// compressed ones are left to Qt, which keeps their indexes.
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

// What the two headers of a bitmap file say.
struct TBmpHeader {
    uint32_t HeaderSize = 0;  // 12: OS/2 1.x; 40 and more: Windows
    int32_t Width = 0;
    int32_t Height = 0;  // always positive; see TopDown
    bool TopDown = false;
    int BitCount = 0;
    uint32_t Compression = bcRgb;
    int32_t XPelsPerMeter = 0;
    int32_t YPelsPerMeter = 0;
    uint32_t ColorsUsed = 0;
    uint32_t BitsOffset = 0;
    uint32_t Masks[3] = {};  // red, green, blue of a 16- or 32-bit picture
};

// Raises EInvalidGraphic "Bitmap image is not valid" when the data is not
// a bitmap file or its header is inconsistent.
TBmpHeader ReadBmpHeader(const uint8_t* data, size_t size);

// True for the bitmaps ReadUncompressedBmp reads.
bool IsUncompressedBmp(const TBmpHeader& header);

// Builds the picture: 1, 4, 8 bits as ifBlackWhite, ifColor16, ifColor256
// with the file's colour table; 16, 24, 32 bits as ifTrueColor. Checks that
// the file holds every row before anything is allocated.
std::unique_ptr<TDibGraphic> ReadUncompressedBmp(const uint8_t* data, size_t size, const TBmpHeader& header);

// The file's resolution in dots per inch, 0 when it stores none usable.
uint16_t BmpDotsPerInch(int32_t pelsPerMeter);

}  // namespace sw
