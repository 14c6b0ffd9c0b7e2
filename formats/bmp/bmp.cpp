/*
 * Reads and writes whole bitmap files for a graphic object. Loading pulls the rest of the stream
 * into memory, has ReadBmpHeader check the headers, then hands the same buffer to the uncompressed
 * or the run-length reader, which fills this object. Saving needs no encoder: headers and colour
 * table are built in one buffer, and the image's pixel memory follows in a single write. Within
 * each operation the percentage returned by one ReportProgress call is passed on to the next.
 */
#include "formats/bmp/bmp.h"

#include <vector>

#include "image/byte_order.h"
#include "image/format_table.h"
#include "image/stream.h"

namespace sw {

namespace {

[[noreturn]] void Invalid() { throw EInvalidGraphic("Bitmap image is not valid"); }

// A bitmap file's sizes and offsets are 32-bit.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;

}  // namespace

bool TBmpGraphic::HasFormatSignature(TStream& stream) {
    uint8_t head[2] = {};
    const int64_t got = stream.Peek(head, 2);
    // The count is tested as well as the letters, so a stream with a single byte left is no match.
    return got == 2 && head[0] == 'B' && head[1] == 'M';
}

void TBmpGraphic::SingleLoadFromStream(TStream& stream, int /*imageToLoad*/) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    // The whole file: the colour table and the rows are found by offsets.
    int64_t left = stream.Size() - stream.Position();
    // 26 bytes are the 14 of the file header plus the 12 of the shortest DIB header. The same test
    // stops a negative remainder before it is cast to unsigned.
    if (left < 26 || static_cast<uint64_t>(left) > kMaxFileSize) Invalid();
    std::vector<uint8_t> data(static_cast<size_t>(left));
    stream.ReadBuffer(data.data(), left);
    lastPercent = ReportProgress(this, 50, 0, 100, lastPercent, OnReadWriteProgress);
    const TBmpHeader header = ReadBmpHeader(data.data(), data.size());
    // A pair of compression and depth that neither reader takes, such as RLE8 with 4 bits, ends in
    // Invalid before NewImage is called.
    if (IsUncompressedBmp(header))
        ReadUncompressedBmpInto(data.data(), data.size(), header, *this);
    else if (IsRunLengthBmp(header))
        ReadRunLengthBmpInto(data.data(), data.size(), header, *this);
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
    // The pixels start right after the table: at 14 + 40 + 256 * 4 = 1078 for 8 bits, at 54 for
    // true colour. The sum is kept in 64 bits so that the limit is tested before the casts to 32
    // bits below.
    const uint64_t offset = 14 + 40 + uint64_t{colors} * 4;
    if (offset + pixelBytes > kMaxFileSize) throw EInvalidGraphic("Bitmap image is too large");

    // Zero-filled, so the reserved fields, the colour counts and the fourth byte of each table
    // entry need no store of their own.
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
    stream.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
    stream.WriteBuffer(ConstBits(), static_cast<int64_t>(pixelBytes));
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void RegisterBmpFormat() { RegisterGraphicFormat("BMP", "Bitmaps", GraphicClassOf<TBmpGraphic>()); }

}  // namespace sw
