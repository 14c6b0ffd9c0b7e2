/*
 * Loads one picture out of an icon file, and saves a graphic as an icon file with one entry.
 * DecodeIconFile chooses a directory entry and passes its bytes to the PNG or the DIB decoder;
 * both return the same top-first BGRA form, so DrawIcon need not know the source. Loading fills
 * the image with BackgroundColor and blends the icon over it, so the image holds the mixed colours
 * and no transparency. Saving draws the picture on a white square and writes that as a 24-bit DIB
 * with a mask.
 */
#include "formats/bmp/icon.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/bmp/dib.h"
#include "image/byte_order.h"
#include "image/exceptions.h"
#include "image/format_table.h"
#include "image/limits.h"
#include "image/stream.h"

namespace sw {

namespace {

constexpr const char* kInvalidIcon = "Icon image is not valid";
constexpr TRgb kWhite = MakeRgb(255, 255, 255);

// One icon picture, top row first, as straight (not premultiplied) BGRA.
struct TIconPicture {
    int Width = 0;
    int Height = 0;
    // Width * Height * 4 bytes, with no padding between rows.
    std::vector<uint8_t> Bgra;
};

TIconPicture DecodePngIcon(const uint8_t* data, size_t size) {
    png_image png{};
    // libpng wants the structure zeroed and its version set before the first call.
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) throw EInvalidGraphic(kInvalidIcon);
    // The sides are tested after the header is read but before the buffer is sized from them, so a
    // file cannot ask for an outsized allocation.
    const auto side = static_cast<png_uint_32>(ImageLimits().IconSide);
    if (png.width < 1 || png.height < 1 || png.width > side || png.height > side) {
        // A successful begin leaves libpng state attached to the structure, which has to be
        // released before leaving early.
        png_image_free(&png);
        throw EInvalidGraphic(kInvalidIcon);
    }
    // Set between begin and finish: libpng then converts whatever the file stores to 8-bit BGRA
    // with straight alpha.
    png.format = PNG_FORMAT_BGRA;
    TIconPicture picture;
    picture.Width = static_cast<int>(png.width);
    picture.Height = static_cast<int>(png.height);
    picture.Bgra.resize(PNG_IMAGE_SIZE(png));
    // A row stride of 0 stands for tightly packed rows, top first. No background is given since
    // the alpha is kept, and no colour map since the format has none.
    if (!png_image_finish_read(&png, nullptr, picture.Bgra.data(), 0, nullptr)) {
        png_image_free(&png);
        throw EInvalidGraphic(kInvalidIcon);
    }
    return picture;
}

// A DIB entry: the colour bitmap (1, 4, 8, 24 or 32 bits) of twice the
// icon's height in the header, followed by the 1-bit AND mask.
TIconPicture DecodeDibIcon(const uint8_t* data, size_t size) {
    TDibInfoHeader header;
    if (size < 40 || !ParseDibInfoHeader(data, size, header)) throw EInvalidGraphic(kInvalidIcon);
    const int32_t width = header.Width;
    const int bitCount = header.BitCount;
    if (header.HeaderSize < 40 || header.Compression != bcRgb) throw EInvalidGraphic(kInvalidIcon);
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        throw EInvalidGraphic(kInvalidIcon);
    // The stored height counts the colour rows and the mask rows together: 64 for an icon 32 high.
    // A negative height fails the test for less than 1 below.
    const int height = header.Height / 2;
    const int side = ImageLimits().IconSide;
    if (width < 1 || height < 1 || width > side || height > side) throw EInvalidGraphic(kInvalidIcon);
    const TDibRowLayout layout = PackedDibLayout(header, data);
    const size_t stride = DibStride(uint32_t(width), bitCount);
    const size_t maskStride = DibStride(uint32_t(width), 1);
    // A 32 by 32 icon at 4 bits with a 40-byte header has 16 colours, so its pixels start at 40 +
    // 64 = 104. 32 rows of 16 bytes put the mask at 616, and 32 mask rows of 4 bytes end at 744.
    const size_t bitsAt = header.HeaderSize + 4 * size_t{layout.Colors};
    const size_t maskAt = bitsAt + stride * height;
    // Some writers leave out the mask of a 32-bit icon; its alpha serves.
    const bool hasMask = maskAt + maskStride * height <= size;
    // The first half ensures that the colour rows lie inside the data, which the loops below rely
    // on, as ExpandDibRow checks no bounds.
    if (maskAt > size || (!hasMask && bitCount != 32)) throw EInvalidGraphic(kInvalidIcon);

    TIconPicture picture;
    picture.Width = width;
    picture.Height = height;
    picture.Bgra.resize(static_cast<size_t>(width) * height * 4);
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom first, while the picture is built from the top.
        const uint8_t* row = data + bitsAt + stride * (height - 1 - y);
        uint8_t* out = picture.Bgra.data() + static_cast<size_t>(y) * width * 4;
        // A step of 4 leaves the alpha bytes untouched; the loop below sets them.
        ExpandDibRow(row, width, layout, out, 4);
        for (int x = 0; x < width; ++x) {
            out[4 * x + 3] = bitCount == 32 ? row[4 * x + 3] : 255;
            // One nonzero alpha anywhere in the icon is enough for the alpha channel to be used
            // for all of it.
            anyAlpha = anyAlpha || (bitCount == 32 && row[4 * x + 3] != 0);
        }
    }
    // Without alpha (every 24-bit and older icon, and 32-bit icons whose
    // alpha is all zero) the AND mask says which pixels are see-through.
    if (bitCount != 32 || !anyAlpha) {
        // Reached by a 32-bit icon with neither alpha nor mask, where nothing tells which pixels
        // show.
        if (!hasMask) throw EInvalidGraphic(kInvalidIcon);
        for (int y = 0; y < height; ++y) {
            const uint8_t* mask = data + maskAt + maskStride * (height - 1 - y);
            uint8_t* out = picture.Bgra.data() + static_cast<size_t>(y) * width * 4;
            // A set mask bit means see-through, hence alpha 0. The leftmost pixel is bit 7 of the
            // first byte.
            for (int x = 0; x < width; ++x) out[4 * x + 3] = ((mask[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
        }
    }
    return picture;
}

// The entry nearest the standard icon size, the deepest of equals.
TIconPicture DecodeIconFile(const std::vector<uint8_t>& file) {
    if (file.size() < 6) throw EInvalidGraphic(kInvalidIcon);
    const uint8_t* p = file.data();
    const int count = LoadLe16(p + 4);
    // The directory starts with a zero word, type 1 for icons and the entry count; 16 bytes per
    // entry must then fit in the file.
    if (LoadLe16(p) != 0 || LoadLe16(p + 2) != 1 || count == 0 || 6 + 16 * size_t(count) > file.size())
        throw EInvalidGraphic(kInvalidIcon);
    int best = -1, bestDistance = 0, bestBits = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = p + 6 + 16 * i;
        // Sides are single bytes, so 256 is stored as 0.
        int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
        int distance = std::abs(w - TIconGraphic::kIconSize) + std::abs(h - TIconGraphic::kIconSize);
        int bits = LoadLe16(e + 6);
        // The first entry is taken whatever its size. A later one must be nearer, or equally near
        // with more bits, so full ties stay with the earlier entry.
        if (best < 0 || distance < bestDistance || (distance == bestDistance && bits > bestBits)) {
            best = i;
            bestDistance = distance;
            bestBits = bits;
        }
    }
    const uint8_t* e = p + 6 + 16 * best;
    const uint32_t length = LoadLe32(e + 8), offset = LoadLe32(e + 12);
    // Subtracting from the file size avoids the 32-bit sum of offset and length, which could wrap
    // round. Eight bytes are needed for the signature comparison below.
    if (offset > file.size() || length > file.size() - offset || length < 8) throw EInvalidGraphic(kInvalidIcon);
    const uint8_t* data = p + offset;
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(data, kPngSignature, 8) == 0) return DecodePngIcon(data, length);
    // Only the entry's offset and length are used from here on; the decoder takes sides and depth
    // from the picture's own header.
    return DecodeDibIcon(data, length);
}

// Draws the icon over the image's pixels, blending by its alpha.
void DrawIcon(const TIconPicture& icon, TDibGraphic& image) {
    // The image must be at least as large as the icon and have three bytes per pixel.
    for (int y = 0; y < icon.Height; ++y) {
        const uint8_t* in = icon.Bgra.data() + static_cast<size_t>(y) * icon.Width * 4;
        uint8_t* out = image.GetScanLine(y);
        for (int x = 0; x < icon.Width; ++x) {
            const uint8_t* s = in + 4 * x;
            uint8_t* d = out + 3 * x;
            const int a = s[3];
            // 127 rounds to the nearest. Value 200 over 255 at alpha 128 gives (25600 + 32385 +
            // 127) / 255 = 227; alpha 255 yields the icon's value exactly and alpha 0 leaves the
            // image's.
            for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * a + d[c] * (255 - a) + 127) / 255);
        }
    }
}

}  // namespace

TIconGraphic::TIconGraphic() : BackgroundColor(kWhite) {}

bool TIconGraphic::HasFormatSignature(TStream& stream) {
    // The 6-byte directory header and the first 16-byte entry.
    uint8_t head[22] = {};
    const int64_t n = stream.Peek(head, sizeof head);
    if (n < static_cast<int64_t>(sizeof head)) return false;
    auto standard = [](uint8_t side) { return side == 16 || side == 32 || side == 64; };
    // Bytes 6 and 7 are the sides of the first entry, and later entries are not looked at.
    // DecodeIconFile applies its own, different tests, so a match here does not promise that
    // loading succeeds.
    return LoadLe16(head + 2) < 2 && LoadLe16(head + 4) != 0 && standard(head[6]) && standard(head[7]);
}

void TIconGraphic::SingleLoadFromStream(TStream& stream, int /*imageToLoad*/) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    // Decoded in full before NewImage, so an invalid file raises while this object still has its
    // pixels.
    TIconPicture icon = DecodeIconFile(stream.ReadToEnd(kInvalidIcon));
    lastPercent = ReportProgress(this, 95, 0, 100, lastPercent, OnReadWriteProgress);
    NewImage(icon.Width, icon.Height, ifTrueColor, nullptr, 0, 0);
    // Has to come before DrawIcon, which blends with the pixels already there.
    Fill(BackgroundColor);
    DrawIcon(icon, *this);
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void TIconGraphic::SaveToStream(TStream& stream) {
    constexpr int kSize = kIconSize;
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    TDibGraphic colour;
    colour.NewImage(kSize, kSize, ifTrueColor, nullptr, 0, 0);
    colour.Fill(kWhite);
    // The rectangle has the picture's own size, not the icon's. An empty graphic is no error here
    // and gives a plain white icon.
    if (!IsEmpty()) Draw(colour.Canvas(), TRect{0, 0, Width(), Height()});

    // One 24-bit picture with an all-clear AND mask: opaque everywhere.
    const uint32_t colourBytes = static_cast<uint32_t>(colour.ScanLineSize()) * kSize;
    // Mask rows are padded to 4 bytes like any DIB row: a side of 32 gives (32 + 31) / 32 * 4 = 4
    // bytes.
    const uint32_t maskBytes = (kSize + 31) / 32 * 4 * kSize;
    const uint32_t imageBytes = 40 + colourBytes + maskBytes;
    std::vector<uint8_t> out;
    out.reserve(6 + 16 + imageBytes);
    AppendLe16(out, 0), AppendLe16(out, 1), AppendLe16(out, 1);  // reserved, icon, one entry
    // Width and height, then a colour count of 0, as there is no table, and a reserved byte.
    out.push_back(kSize), out.push_back(kSize), out.push_back(0), out.push_back(0);
    AppendLe16(out, 1), AppendLe16(out, 24);  // planes, bits
    // The picture's length and its offset, straight after the header and the single entry.
    AppendLe32(out, imageBytes), AppendLe32(out, 6 + 16);
    AppendLe32(out, 40);
    // The height is doubled to count the mask rows too, matching the halving in DecodeDibIcon.
    AppendLe32(out, kSize), AppendLe32(out, 2 * kSize);
    AppendLe16(out, 1), AppendLe16(out, 24);
    AppendLe32(out, 0), AppendLe32(out, colourBytes + maskBytes);
    AppendLe32(out, 0), AppendLe32(out, 0), AppendLe32(out, 0), AppendLe32(out, 0);
    // The image's rows are already in the order and padding a DIB uses, so they go out unchanged,
    // colours before mask.
    out.insert(out.end(), colour.ConstBits(), colour.ConstBits() + colourBytes);
    out.insert(out.end(), maskBytes, 0);
    lastPercent = ReportProgress(this, 10, 0, 100, lastPercent, OnReadWriteProgress);
    stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

}  // namespace sw
