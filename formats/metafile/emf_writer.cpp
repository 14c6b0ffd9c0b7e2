#include "formats/metafile/emf_writer.h"

#include "formats/metafile/metafile_records.h"
#include "image/byte_order.h"
#include "image/exceptions.h"
#include "image/format_table.h"

namespace sw {

namespace {

class TLeWriter {
public:
    void Word(uint32_t v) { AppendLe16(bytes, v); }
    void DWord(uint32_t v) { AppendLe32(bytes, v); }
    void Long(int32_t v) { DWord(static_cast<uint32_t>(v)); }
    void Raw(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
    std::vector<uint8_t> bytes;
};

}  // namespace

std::vector<uint8_t> WriteEnhancedMetafile(const TDibGraphic& image) {
    if (image.IsEmpty()) throw EOrmelinError("Graphic is empty");
    const int width = image.Width(), height = image.Height();
    const int dpi = ScreenDotsPerInch();
    const int bitCount = ImageFormatBitCount(image.ImageFormat());
    const uint32_t colors = bitCount <= 8 ? 1u << bitCount : 0;
    const uint32_t bmiSize = 40 + 4 * colors;
    const uint32_t bitsSize = static_cast<uint32_t>(image.ScanLineSize()) * static_cast<uint32_t>(height);
    constexpr uint32_t kHeaderSize = 108, kStretchFixed = 80, kEofSize = 20;
    const uint32_t stretchSize = kStretchFixed + bmiSize + bitsSize;
    const uint32_t total = kHeaderSize + stretchSize + kEofSize;

    // A reference device of full-HD size at the screen resolution.
    const int32_t deviceWidth = 1920, deviceHeight = 1080;
    auto toMillimetres = [dpi](int64_t pixels, int scale) {
        return static_cast<int32_t>(MulDiv(pixels, int64_t{254} * scale, int64_t{10} * dpi));
    };

    TLeWriter w;
    w.bytes.reserve(total);
    // EMR_HEADER
    w.DWord(1);
    w.DWord(kHeaderSize);
    // Bounds one past the last pixel: libemf2svg takes right - left as the
    // drawing's width, and the picture must not be stretched by a pixel.
    w.Long(0), w.Long(0), w.Long(width), w.Long(height);
    w.Long(0), w.Long(0);
    w.Long(static_cast<int32_t>(MulDiv(width, kHundredthMmPerInch, dpi)));
    w.Long(static_cast<int32_t>(MulDiv(height, kHundredthMmPerInch, dpi)));
    w.DWord(kEmfSignature);
    w.DWord(0x10000);  // version
    w.DWord(total);
    w.DWord(3);                          // records
    w.Word(1), w.Word(0);                // handles, reserved
    w.DWord(0), w.DWord(0), w.DWord(0);  // description length and offset, palette entries
    w.Long(deviceWidth), w.Long(deviceHeight);
    w.Long(toMillimetres(deviceWidth, 1)), w.Long(toMillimetres(deviceHeight, 1));
    w.DWord(0), w.DWord(0), w.DWord(0);  // pixel format size and offset, OpenGL
    w.Long(toMillimetres(deviceWidth, 1000)), w.Long(toMillimetres(deviceHeight, 1000));
    // EMR_STRETCHDIBITS: the whole picture at (0, 0) at its own size.
    w.DWord(81);
    w.DWord(stretchSize);
    w.Long(0), w.Long(0), w.Long(width - 1), w.Long(height - 1);
    w.Long(0), w.Long(0), w.Long(0), w.Long(0);  // destination and source origins
    w.Long(width), w.Long(height);
    w.DWord(kStretchFixed), w.DWord(bmiSize), w.DWord(kStretchFixed + bmiSize), w.DWord(bitsSize);
    w.DWord(0);           // DIB_RGB_COLORS
    w.DWord(0x00CC0020);  // SRCCOPY
    w.Long(width), w.Long(height);
    const TBitmapInfoHeader& h = image.BitmapInfo().BmpHeader;
    w.DWord(40);
    w.Long(width), w.Long(height);
    w.Word(1), w.Word(static_cast<uint32_t>(bitCount));
    w.DWord(0), w.DWord(bitsSize);
    w.Long(h.biXPelsPerMeter), w.Long(h.biYPelsPerMeter);
    w.DWord(colors), w.DWord(0);
    for (uint32_t i = 0; i < colors; ++i) {
        const TRgbQuad& q = image.BitmapInfo().Palette[i];
        const uint8_t quad[4] = {q.rgbBlue, q.rgbGreen, q.rgbRed, 0};
        w.Raw(quad, 4);
    }
    w.Raw(image.ConstBits(), bitsSize);
    // EMR_EOF
    w.DWord(14);
    w.DWord(kEofSize);
    w.DWord(0), w.DWord(16), w.DWord(kEofSize);
    return std::move(w.bytes);
}

}  // namespace sw
