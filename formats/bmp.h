// Windows and OS/2 bitmap files (BMP), read pixel for pixel: the picture
// keeps the depth and colour table it was stored with, run-length compressed
// or not. Written uncompressed, bottom-up, with the picture's own depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/dib_graphic.h"
#include "image/exceptions.h"

namespace sw {

class TBmpGraphic : public TDibGraphic {
public:
    TBmpGraphic() = default;

    const char* ClassName() const override { return "TBmpGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TBmpGraphic>(); }

    // "BM"; the stream is put back where it was.
    bool HasFormatSignature(TStream& stream) override;
    // Reads the bitmap file that starts at the stream's position; raises
    // EInvalidGraphic "Bitmap image is not valid" for anything else.
    // imageToLoad is ignored (one picture per file).
    void SingleLoadFromStream(TStream& stream, int imageToLoad) override;
    // 1 bit with its two colours, 4 or 8 bits with the colour table (grey
    // pictures with their grey levels), 24 bits for true colour; the
    // resolution in pixels per metre.
    void SaveToStream(TStream& stream) override;
};

// Enters BMP into the format table.
void RegisterBmpFormat();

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
// True for 8-bit RLE8 and 4-bit RLE4 bitmaps, which ReadRunLengthBmp reads.
bool IsRunLengthBmp(const TBmpHeader& header);

// Builds the picture: 1, 4, 8 bits as ifBlackWhite, ifColor16, ifColor256
// with the file's colour table; 16, 24, 32 bits as ifTrueColor. Checks that
// the file holds every row before anything is allocated.
std::unique_ptr<TDibGraphic> ReadUncompressedBmp(const uint8_t* data, size_t size, const TBmpHeader& header);
// As ifColor256 or ifColor16 with the file's colour table. Pixels the codes
// never reach stay index 0; a file that ends early keeps what it coded.
std::unique_ptr<TDibGraphic> ReadRunLengthBmp(const uint8_t* data, size_t size, const TBmpHeader& header);

// The file's resolution in dots per inch, 0 when it stores none usable.
uint16_t BmpDotsPerInch(int32_t pelsPerMeter);

}  // namespace sw
