#include "platform/qt/picture_loader.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <climits>
#include <cstring>

#include "image/file_names.h"
#include "image/stream.h"
#include "formats/bmp/bmp.h"
#include "platform/qt/desktop_exchange.h"
#include "platform/metafile_picture.h"

namespace sw {

namespace {

enum class TPictureKind { None, Bitmap, Icon, Metafile };

std::string ExtensionWithoutDot(const std::string& fileName) {
    std::string ext = ExtractFileExt(fileName);
    return ext.empty() ? ext : ext.substr(1);
}

TPictureKind KindOf(const std::string& fileName) {
    std::string ext = LowerCase(ExtensionWithoutDot(fileName));
    if (ext == "bmp") return TPictureKind::Bitmap;
    if (ext == "ico") return TPictureKind::Icon;
    if (ext == "wmf" || ext == "emf") return TPictureKind::Metafile;
    return TPictureKind::None;
}

QByteArray ReadWholeFile(const std::string& fileName, const char* invalidMessage) {
    TFileStream stream(fileName, FileMode::OpenRead);
    int64_t size = stream.Size();
    // Qt's readers hold the whole file in memory; anything this large is
    // no bitmap or icon a desktop could have written.
    if (size < 0 || size > INT_MAX) throw EInvalidGraphic(invalidMessage);
    QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (size > 0) stream.ReadBuffer(data.data(), size);
    return data;
}

// Reads with the handler of the extension only: a .bmp file is read as a
// bitmap or not at all, whatever its content looks like.
std::unique_ptr<QImageReader> MakeReader(QBuffer& buffer, const char* format) {
    buffer.open(QIODevice::ReadOnly);
    auto reader = std::make_unique<QImageReader>(&buffer, format);
    reader->setAutoDetectImageFormat(false);
    reader->setAutoTransform(false);
    return reader;
}

// A run-length compressed bitmap, decoded by Qt: it keeps the indexes and
// the colour table but widens 4-bit pictures to 8 bits, which go back here.
std::unique_ptr<TDibGraphic> CompressedBitmapToDib(const QByteArray& data, const TBmpHeader& header) {
    QBuffer buffer;
    buffer.setData(data);
    auto reader = MakeReader(buffer, "bmp");
    QImage image = reader->read();
    if (image.isNull()) throw EInvalidGraphic("Bitmap image is not valid");

    auto dib = std::make_unique<TDibGraphic>();
    const int width = image.width();
    const int height = image.height();
    const uint16_t xDpi = BmpDotsPerInch(header.XPelsPerMeter);
    const uint16_t yDpi = BmpDotsPerInch(header.YPelsPerMeter);
    TMaxLogPalette palette;
    if (image.format() == QImage::Format_Indexed8 && header.BitCount == 4) {
        bool own = PaletteFromColorTable(image, 16, palette);
        dib->NewImage(width, height, ifColor16, own ? &palette : nullptr, xDpi, yDpi);
        for (int y = 0; y < height; ++y) {
            const uint8_t* src = image.constScanLine(y);
            uint8_t* dst = dib->GetScanLine(y);
            for (int x = 0; x < width; ++x) {
                uint8_t index = src[x] & 0x0F;
                dst[x / 2] |= (x % 2 == 0) ? static_cast<uint8_t>(index << 4) : index;
            }
        }
    } else {
        // The header's resolution, as the uncompressed path reads it.
        AssignFromQImage(*dib, image);
        dib->SetXDotsPerInch(xDpi ? xDpi : ScreenDotsPerInch());
        dib->SetYDotsPerInch(yDpi ? yDpi : ScreenDotsPerInch());
    }
    return dib;
}

std::unique_ptr<TDibGraphic> LoadBitmap(const QByteArray& data) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    const auto size = static_cast<size_t>(data.size());
    TBmpHeader header = ReadBmpHeader(bytes, size);
    if (IsUncompressedBmp(header)) return ReadUncompressedBmp(bytes, size, header);
    return CompressedBitmapToDib(data, header);
}

std::unique_ptr<TDibGraphic> LoadIcon(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    auto reader = MakeReader(buffer, "ico");
    // An icon file holds the same picture at several sizes: take the
    // largest, the one that loses least when stamped at any size.
    int best = 0;
    qint64 bestArea = -1;
    const int count = reader->imageCount();
    for (int i = 0; i < count; ++i) {
        if (!reader->jumpToImage(i)) break;
        QSize size = reader->size();
        qint64 area = qint64(size.width()) * size.height();
        if (area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    if (count > 0 && !reader->jumpToImage(best)) throw EInvalidGraphic("Icon image is not valid");
    QImage image = reader->read();
    if (image.isNull()) throw EInvalidGraphic("Icon image is not valid");

    // Drawn onto black: with premultiplied alpha the colour channels are
    // exactly the picture blended over a black background, and read as
    // opaque words that is the picture.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage onBlack(image.constBits(), image.width(), image.height(), image.bytesPerLine(), QImage::Format_RGB32);
    auto dib = std::make_unique<TDibGraphic>();
    AssignFromQImage(*dib, onBlack);
    // An icon carries no resolution of its own: the screen's.
    dib->SetXDotsPerInch(ScreenDotsPerInch());
    dib->SetYDotsPerInch(ScreenDotsPerInch());
    return dib;
}

}  // namespace

bool PictureLoaderKnows(const std::string& fileName) { return KindOf(fileName) != TPictureKind::None; }

std::unique_ptr<TDibGraphic> LoadPictureFile(const std::string& fileName) {
    TPictureKind kind = KindOf(fileName);
    if (kind == TPictureKind::None)
        throw EInvalidGraphic(Format("Unknown picture file extension (.%s)", ExtensionWithoutDot(fileName).c_str()));
    if (kind == TPictureKind::Bitmap) return LoadBitmap(ReadWholeFile(fileName, "Bitmap image is not valid"));
    if (kind == TPictureKind::Metafile) return LoadMetafilePicture(fileName);
    return LoadIcon(ReadWholeFile(fileName, "Icon image is not valid"));
}

}  // namespace sw
