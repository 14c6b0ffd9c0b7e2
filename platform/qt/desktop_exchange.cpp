/*
 * Converts pictures between the image model, QImage and packed DIBs held in a byte vector. Both
 * Assign functions build their result in a local image and hand it to TakeOver as the last step,
 * so an exception on the way leaves the caller's image alone. AssignFromDIBHandle copies plain 1-,
 * 4-, 8- and 24-bit blocks directly and wraps the others as a bitmap file, which may come back
 * through AssignFromQImage. The clipboard functions are thin layers over ToQImage and
 * AssignFromQImage.
 */
#include "platform/qt/desktop_exchange.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>
#include <cstring>

#include "formats/bmp/bmp.h"
#include "formats/bmp/dib.h"
#include "formats/bmp/icon.h"
#include "image/byte_order.h"
#include "image/stream.h"

namespace sw {

namespace {

// A DIB colour table stores blue, green, red and a spare byte per entry; the spare byte is
// skipped. The caller bounds count to 256, and a count of 0 gives an empty palette.
TMaxLogPalette PaletteFromQuads(const uint8_t* quads, int count) {
    TMaxLogPalette palette{};
    palette.palVersion = 0x300;
    palette.palNumEntries = static_cast<uint16_t>(count);
    for (int i = 0; i < count; ++i) {
        palette.palPalEntry[i].peBlue = quads[4 * i];
        palette.palPalEntry[i].peGreen = quads[4 * i + 1];
        palette.palPalEntry[i].peRed = quads[4 * i + 2];
    }
    return palette;
}

// Only equal channels are asked for, not an even ramp, so greys may stand in any order. A palette
// without entries is not grey.
bool AllGrey(const TMaxLogPalette& palette) {
    for (int i = 0; i < palette.palNumEntries; ++i) {
        const TPaletteEntry& e = palette.palPalEntry[i];
        if (e.peRed != e.peGreen || e.peGreen != e.peBlue) return false;
    }
    return palette.palNumEntries > 0;
}

// Built on the side and taken over whole, so a failure leaves `image` as
// it was.
void TakeOver(TDibGraphic& image, TDibGraphic& built) {
    image.ClearFrames();
    image.AssignImage(built);
}

}  // namespace

bool PaletteFromColorTable(const QImage& image, int maxEntries, TMaxLogPalette& palette) {
    const QList<QRgb> table = image.colorTable();
    // A longer table is cut, not refused: 256 colours with maxEntries 16 give the first 16.
    int count = std::min<int>(static_cast<int>(table.size()), maxEntries);
    if (count < 1) return false;
    palette = TMaxLogPalette{};
    palette.palVersion = 0x300;
    palette.palNumEntries = static_cast<uint16_t>(count);
    for (int i = 0; i < count; ++i) {
        palette.palPalEntry[i].peRed = static_cast<uint8_t>(qRed(table[i]));
        palette.palPalEntry[i].peGreen = static_cast<uint8_t>(qGreen(table[i]));
        palette.palPalEntry[i].peBlue = static_cast<uint8_t>(qBlue(table[i]));
    }
    return true;
}

uint16_t DibDotsPerInch(int32_t pelsPerMeter) { return BmpDotsPerInch(pelsPerMeter); }

void AssignFromQImage(TDibGraphic& image, const QImage& source) {
    if (source.isNull()) throw EOrmelinError("Unsupported bit count");
    const int width = source.width(), height = source.height();
    const uint16_t xDpi = DibDotsPerInch(source.dotsPerMeterX()), yDpi = DibDotsPerInch(source.dotsPerMeterY());
    TDibGraphic built;
    const bool mono = source.format() == QImage::Format_Mono || source.format() == QImage::Format_MonoLSB;
    if (mono || source.format() == QImage::Format_Indexed8) {
        // One byte per pixel makes both mono bit orders read alike in the loop below; the source's
        // own table goes along so that the indexes keep their meaning.
        const QImage indexed = source.convertToFormat(QImage::Format_Indexed8, source.colorTable());
        TMaxLogPalette palette{};
        const bool own = PaletteFromColorTable(indexed, mono ? 2 : 256, palette);
        built.NewImage(width, height, mono ? ifBlackWhite : ifColor256, own ? &palette : nullptr, xDpi, yDpi);
        // The setter packs each index into the target's depth, so one loop serves both the 1-bit
        // and the 8-bit image.
        const TSetPixelProc setPixel = built.SetPixelProc();
        for (int y = 0; y < height; ++y) {
            const uchar* in = indexed.constScanLine(y);
            uint8_t* out = built.GetScanLine(y);
            for (int x = 0; x < width; ++x) setPixel(out, x, in[x]);
        }
    } else {
        const QImage rgb = source.convertToFormat(QImage::Format_RGB32);
        built.NewImage(width, height, ifTrueColor, nullptr, xDpi, yDpi);
        for (int y = 0; y < height; ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            uint8_t* out = built.GetScanLine(y);
            for (int x = 0; x < width; ++x) {
                // True-colour rows hold blue, green, red, with pixel x at byte 3x: the word
                // 0xFF102030 is stored as 30 20 10, and the alpha byte is dropped.
                out[3 * x] = static_cast<uint8_t>(qBlue(in[x]));
                out[3 * x + 1] = static_cast<uint8_t>(qGreen(in[x]));
                out[3 * x + 2] = static_cast<uint8_t>(qRed(in[x]));
            }
        }
    }
    TakeOver(image, built);
}

QImage ToQImage(const TDibGraphic& image) {
    if (image.IsEmpty()) return QImage();
    const int width = image.Width(), height = image.Height();
    QImage out;
    if (image.ImageFormat() == ifTrueColor) {
        out = QImage(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            const uint8_t* in = image.ConstScanLine(y);
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < width; ++x) line[x] = qRgb(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
        }
    } else {
        out = QImage(width, height, QImage::Format_Indexed8);
        QList<QRgb> table;
        // The table is filled for the whole depth, 16 entries for 4 bits, so that each index a
        // pixel can hold has a colour.
        const int count = 1 << ImageFormatBitCount(image.ImageFormat());
        for (int i = 0; i < count; ++i) {
            TRgb c = image.PaletteColor(i);
            table.push_back(qRgb(c.Red, c.Green, c.Blue));
        }
        out.setColorTable(table);
        const TGetPixelFunc getPixel = image.GetPixelFunc();
        for (int y = 0; y < height; ++y) {
            const uint8_t* in = image.ConstScanLine(y);
            uchar* line = out.scanLine(y);
            for (int x = 0; x < width; ++x) line[x] = static_cast<uchar>(getPixel(in, x));
        }
    }
    const TBitmapInfoHeader& h = image.BitmapInfo().BmpHeader;
    // The header's pixels per metre are handed over as they are; a detour through dots per inch
    // would round them.
    out.setDotsPerMeterX(h.biXPelsPerMeter);
    out.setDotsPerMeterY(h.biYPelsPerMeter);
    return out;
}

void AssignFromDIBHandle(TDibGraphic& image, const std::vector<uint8_t>& dib) {
    const char* invalid = "Invalid HDIB";
    TDibInfoHeader info;
    // Both the block and the header's stated size must reach 40 bytes: the old 12-byte core header
    // is refused, while longer headers pass.
    if (dib.size() < 40 || !ParseDibInfoHeader(dib.data(), dib.size(), info) || info.HeaderSize < 40)
        throw EOrmelinError(invalid);
    const uint8_t* h = dib.data();
    const uint32_t headerSize = info.HeaderSize;
    const int32_t width = info.Width, height = info.Height;
    const int bits = info.BitCount;
    const uint32_t compression = info.Compression;
    uint32_t imageSize = info.ImageSize;
    const int32_t xPpm = info.XPelsPerMeter, yPpm = info.YPelsPerMeter;
    uint32_t colors = info.ColorsUsed;
    // Zero colours used means a full table for the depth: 4 bits give 16 entries, which puts the
    // pixels at 40 + 4 * 16 = 104.
    if (colors == 0 && bits <= 8) colors = 1u << bits;
    if (bits > 8) colors = 0;
    // This bound has to come before PaletteFromQuads, which writes one entry per colour without a
    // check of its own.
    if (colors > 256) throw EOrmelinError(invalid);
    const size_t paletteAt = headerSize;
    const size_t bitsAt = paletteAt + 4 * size_t{colors};
    // A negative height marks a top-down DIB and is refused here, so the rows below are known to
    // run bottom-up. The test on bitsAt also keeps the later dib.size() - bitsAt from wrapping
    // around.
    if (width < 1 || height < 1 || bitsAt > dib.size()) throw EOrmelinError(invalid);
    const uint16_t xDpi = DibDotsPerInch(xPpm), yDpi = DibDotsPerInch(yPpm);

    TDibGraphic built;
    const bool direct = compression == bcRgb && (bits == 1 || bits == 4 || bits == 8 || bits == 24);
    if (direct) {
        // DIB rows are padded to four bytes: 10 pixels of 24 bits are 30 bytes and take 32. The
        // product is formed in 64 bits so that a large header cannot slip past the size test.
        const uint64_t stride = DibStride(uint64_t(width), bits);
        if (stride * uint64_t(height) > dib.size() - bitsAt) throw EOrmelinError(invalid);
        TMaxLogPalette palette = PaletteFromQuads(h + paletteAt, static_cast<int>(colors));
        TImageFormat format = BitCountToImageFormat(bits);
        bool invert = false;
        if (bits == 8 && AllGrey(palette)) format = ifGray256;
        if (bits == 4 && AllGrey(palette)) format = ifGray16;
        if (bits == 1) {
            // Only the first colour decides. With white first, index 0 is white; after the swap
            // index 1 is, so the byte 0xF0 must become 0x0F.
            const TPaletteEntry& first = palette.palPalEntry[0];
            if (first.peRed || first.peGreen || first.peBlue) {
                // Black first: the standard palette, and the bits turned
                // over so that the picture looks the same.
                palette = StandardPalette(ifBlackWhite);
                invert = true;
            }
        }
        built.NewImage(width, height, format, colors ? &palette : nullptr, xDpi, yDpi);
        const size_t rowBytes = static_cast<size_t>(built.ScanLineSize());
        // The rows go over in one block, which relies on ScanLineSize being the same padded row as
        // stride: only stride was measured against the block.
        std::memcpy(built.Bits(), h + bitsAt, rowBytes * static_cast<size_t>(height));
        if (invert) {
            uint8_t* p = built.Bits();
            for (size_t i = 0; i < rowBytes * static_cast<size_t>(height); ++i) p[i] = static_cast<uint8_t>(~p[i]);
        }
    } else {
        // Everything else goes through a bitmap file in memory, read by
        // the desktop's bitmap reader.
        if (imageSize == 0) {
            // The size of uncompressed rows follows from width and height; that of run-length data
            // does not, so there the header has to state it.
            if (compression != bcRgb && compression != bcBitFields) throw EOrmelinError(invalid);
            imageSize = static_cast<uint32_t>(DibStride(uint64_t(width), bits) * uint64_t(height));
        }
        // With a 40-byte header the three colour masks follow it as 12 extra bytes; longer headers
        // hold them inside.
        const size_t masks = compression == bcBitFields && headerSize == 40 ? 12 : 0;
        // The pixel offset counts from the start of the file, 14 bytes of file header included:
        // 16-bit pixels with masks after a 40-byte header start at 14 + 40 + 12 = 66.
        const uint32_t offset = 14 + static_cast<uint32_t>(bitsAt + masks);
        // The masks may run past the end of the block; std::min then makes the remainder 0 instead
        // of a huge unsigned number.
        if (size_t{imageSize} > dib.size() - std::min(dib.size(), bitsAt + masks)) throw EOrmelinError(invalid);
        std::vector<uint8_t> file(14 + bitsAt + masks + imageSize);
        file[0] = 'B', file[1] = 'M';
        StoreLe32(file.data() + 2, static_cast<uint32_t>(file.size()));
        StoreLe32(file.data() + 10, offset);
        std::memcpy(file.data() + 14, dib.data(), bitsAt + masks + imageSize);
        TBmpHeader bmp = ReadBmpHeader(file.data(), file.size());
        if (IsUncompressedBmp(bmp)) {
            std::unique_ptr<TDibGraphic> read = ReadUncompressedBmp(file.data(), file.size(), bmp);
            built.AssignImage(*read);
        } else {
            QImage decoded = QImage::fromData(file.data(), static_cast<int>(file.size()), "BMP");
            if (decoded.isNull()) throw EOrmelinError(invalid);
            AssignFromQImage(built, decoded);
        }
    }
    TakeOver(image, built);
}

std::vector<uint8_t> AsDibHandle(const TDibGraphic& image) {
    if (image.IsEmpty()) throw EOrmelinError("Graphic is empty");
    const int bits = ImageFormatBitCount(image.ImageFormat());
    const size_t colors = bits <= 8 ? size_t{1} << bits : 0;
    const size_t pixels = static_cast<size_t>(image.ScanLineSize()) * static_cast<size_t>(image.Height());
    // Header, full colour table and padded rows lie back to back, the layout AssignFromDIBHandle
    // expects. An 8-bit image of 10 rows of 12 bytes takes 40 + 1024 + 120 = 1184 bytes.
    std::vector<uint8_t> dib(40 + 4 * colors + pixels);
    TBitmapInfoHeader header = image.BitmapInfo().BmpHeader;
    // These three fields are set anew because they must describe this block: a 40-byte header, a
    // table of full length and the exact pixel size.
    header.biSize = 40;
    header.biClrUsed = static_cast<uint32_t>(colors);
    header.biSizeImage = static_cast<uint32_t>(pixels);
    std::memcpy(dib.data(), &header, 40);
    for (size_t i = 0; i < colors; ++i) {
        const TRgb c = image.PaletteColor(static_cast<int>(i));
        const uint8_t quad[4] = {c.Blue, c.Green, c.Red, 0};
        std::memcpy(dib.data() + 40 + 4 * i, quad, 4);
    }
    std::memcpy(dib.data() + 40 + 4 * colors, image.ConstBits(), pixels);
    return dib;
}

QImage ToIconImage(const TDibGraphic& image) {
    TIconGraphic icon;
    icon.Assign(&image);
    TMemoryStream stream;
    icon.SaveToStream(stream);
    // The bytes still belong to the stream, which therefore has to live until fromData has decoded
    // them.
    const auto& bytes = stream.Data();
    return QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "ICO");
}

void CopyToClipboard(const TDibGraphic& image) {
    if (image.IsEmpty()) throw EOrmelinError("Graphic is empty");
    // The clipboard belongs to QGuiApplication, so this function and PasteFromClipboard need a
    // running application object.
    QGuiApplication::clipboard()->setImage(ToQImage(image));
}

std::unique_ptr<TDibGraphic> PasteFromClipboard() {
    const QImage bitmap = QGuiApplication::clipboard()->image();
    // No bitmap on the clipboard: there is no format number on this
    // desktop, so the message names none.
    if (bitmap.isNull()) throw EInvalidGraphic(Format("Unknown clipboard format, %d", 0));
    auto image = std::make_unique<TDibGraphic>();
    AssignFromQImage(*image, bitmap);
    return image;
}

}  // namespace sw
