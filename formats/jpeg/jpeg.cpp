// JPEG (JFIF and Exif) over libjpeg's original interface, which every
// libjpeg 6b-compatible library offers, driven through jpeg_io. libjpeg-
// turbo's extended colour spaces let the codec read and write the DIB's
// B,G,R rows as they stand; without them the rows are swapped one at a time.
#include "formats/jpeg/jpeg.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "formats/jpeg/jpeg_io.h"
#include "formats/jpeg/jpeg_metadata.h"
#include "image/format_table.h"
#include "image/limits.h"
#include "image/stream.h"

namespace sw {

using jpegio::Compressor;
using jpegio::Decompressor;
using jpegio::EncodeSettings;

namespace {

// Whether `fileBytes` can hold the picture the header describes. Huffman
// coding spends at least one bit on every block of a scan that codes DC
// values (a sequential scan, or the first scan of a progressive file), so the
// first scan's blocks put a floor under the file's size. Arithmetic coding
// has no such floor and is left to the memory limit.
bool FileCanHoldPicture(const jpeg_decompress_struct& info, int64_t fileBytes) {
    uint64_t pixelBytes = uint64_t{info.image_width} * info.image_height * static_cast<uint64_t>(info.num_components);
    if (pixelBytes <= ImageLimits().UncheckedPixelBytes || info.arith_code) return true;
    uint64_t blocks = 0;
    for (int i = 0; i < info.comps_in_scan; ++i)
        blocks += uint64_t{info.cur_comp_info[i]->width_in_blocks} * info.cur_comp_info[i]->height_in_blocks;
    return fileBytes > 0 && static_cast<uint64_t>(fileBytes) * 8 >= blocks;
}

// Adobe stores CMYK inverted (255 = no ink): R = 255 - min(255, C + K) with
// C = 255 - s0 and K = 255 - s3, which is max(0, s0 + s3 - 255).
void CmykRowToBgr(const uint8_t* cmyk, uint8_t* bgr, int width) {
    for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        int k = cmyk[3];
        bgr[2] = static_cast<uint8_t>(std::max(0, cmyk[0] + k - 255));
        bgr[1] = static_cast<uint8_t>(std::max(0, cmyk[1] + k - 255));
        bgr[0] = static_cast<uint8_t>(std::max(0, cmyk[2] + k - 255));
    }
}

}  // namespace

TJpegGraphic::TJpegGraphic() = default;

bool TJpegGraphic::HasFormatSignature(TStream& stream) {
    uint8_t head[20];
    if (stream.Peek(head, 20) < 20) return false;
    if (head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return false;
    if (head[3] == 0xE0) return std::memcmp(head + 6, "JFIF", 5) == 0;
    if (head[3] == 0xE1) return std::memcmp(head + 6, "Exif", 5) == 0;
    return false;
}

void TJpegGraphic::SingleLoadFromStream(TStream& stream, int /*imageToLoad*/) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);

    const int64_t fileBytes = stream.Size() - stream.Position();
    Decompressor d;
    jpeg_decompress_struct& info = d.Info();
    d.ReadHeader(stream, true);
    // The kept segments live in the library's memory for this picture, which
    // finishing the decode frees.
    std::shared_ptr<const TPhotoMetadata> metadata = jpegio::MetadataFromMarkers(
        info.marker_list, static_cast<int>(info.image_width), static_cast<int>(info.image_height));
    if (!FileCanHoldPicture(info, fileBytes))
        throw EJpegError(Format("JPEG file is too short for a %u x %u picture", info.image_width, info.image_height));

    J_COLOR_SPACE outSpace;
    bool cmyk = false;
    switch (info.jpeg_color_space) {
        case JCS_GRAYSCALE: outSpace = JCS_GRAYSCALE; break;
        case JCS_RGB:
        case JCS_YCbCr: outSpace = jpegio::kTrueColorSpace; break;
        case JCS_CMYK:
        case JCS_YCCK:
            outSpace = JCS_CMYK;
            cmyk = true;
            break;
        default: throw EJpegError("Unsupported color space");
    }
    d.Start(outSpace);

    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    const int components = info.output_components;

    uint16_t xdpi = 0, ydpi = 0;
    if (info.density_unit == 1) {
        xdpi = info.X_density;
        ydpi = info.Y_density;
    } else if (info.density_unit == 2) {
        xdpi = jpegio::DotsPerCmToDotsPerInch(info.X_density);
        ydpi = jpegio::DotsPerCmToDotsPerInch(info.Y_density);
    }

    if (!cmyk) {
        TImageFormat format;
        if (components == 1)
            format = ifGray256;
        else if (components == 3)
            format = ifTrueColor;
        else
            throw EJpegError("Invalid number of samples, " + std::to_string(components));
        NewImageForOverwrite(width, height, format, nullptr, xdpi, ydpi);
        for (int y = 0; y < height; ++y) {
            lastPercent = ReportProgress(this, y, 0, height - 1, lastPercent, OnReadWriteProgress);
            uint8_t* row = GetScanLine(y);
            d.ReadRow(row);
#ifndef JCS_EXTENSIONS
            if (format == ifTrueColor) SwapRedBlue(row, static_cast<size_t>(width) * 3);
#endif
        }
    } else {
        if (components != 4) throw EJpegError("Invalid number of samples, " + std::to_string(components));
        NewImageForOverwrite(width, height, ifTrueColor, nullptr, xdpi, ydpi);
        std::vector<uint8_t> buffer(static_cast<size_t>(width) * 4);
        for (int y = 0; y < height; ++y) {
            lastPercent = ReportProgress(this, y, 0, height - 1, lastPercent, OnReadWriteProgress);
            d.ReadRow(buffer.data());
            CmykRowToBgr(buffer.data(), GetScanLine(y), width);
        }
    }
    d.Finish();
    Metadata = std::move(metadata);

    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void TJpegGraphic::SaveToStream(TStream& stream) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);

    EncodeSettings settings{};
    bool trueColor = false;
    if (ImageFormat() == ifGray256) {
        settings.components = 1;
        settings.colorSpace = JCS_GRAYSCALE;
    } else if (ImageFormat() == ifTrueColor) {
        trueColor = true;
        settings.components = 3;
        settings.colorSpace = jpegio::kTrueColorSpace;
    } else {
        throw EJpegError("JPEG image must be gray scale or true color");
    }
    const int width = Width();
    const int height = Height();
    settings.width = static_cast<JDIMENSION>(width);
    settings.height = static_cast<JDIMENSION>(height);
    settings.xDensity = XDotsPerInch();
    settings.yDensity = YDotsPerInch();
    settings.quality = SaveQuality;
    settings.progressive = SaveProgressive ? TRUE : FALSE;
    settings.optimizeCoding = OptimizedHuffmanCodes ? TRUE : FALSE;

#ifndef JCS_EXTENSIONS
    std::vector<uint8_t> buffer(trueColor ? static_cast<size_t>(width) * 3 : 0);
#endif
    // A grey picture whose palette is not the plain ramp (an inverted one,
    // say) is written as the grey levels of its colours, not its indexes.
    std::array<uint8_t, 256> grey{};
    bool plainRamp = true;
    if (!trueColor)
        for (int i = 0; i < 256; ++i) {
            const TRgb c = PaletteColor(i);
            grey[i] = GreyLevel(c);
            plainRamp = plainRamp && c.Red == i && c.Green == i && c.Blue == i;
        }
    std::vector<uint8_t> greyRow(plainRamp ? 0 : static_cast<size_t>(width));

    Compressor c;
    c.Start(stream, settings);
    if (Metadata) jpegio::WriteMetadataMarkers(c, *Metadata, width, height, trueColor);
    for (int y = 0; y < height; ++y) {
        lastPercent = ReportProgress(this, y, 0, height - 1, lastPercent, OnReadWriteProgress);
        // The codec only reads its input rows, so the picture's own rows go
        // in as they are and shared pixels stay shared.
        auto* row = const_cast<JSAMPROW>(ConstScanLine(y));
#ifndef JCS_EXTENSIONS
        if (trueColor) {
            std::memcpy(buffer.data(), row, buffer.size());
            SwapRedBlue(buffer.data(), buffer.size());
            row = buffer.data();
        }
#endif
        if (!plainRamp) {
            for (int x = 0; x < width; ++x) greyRow[x] = grey[row[x]];
            row = greyRow.data();
        }
        // DIB rows run bottom-up, so the next row lies below this one in
        // memory, where the hardware prefetcher does not look; fetching it
        // ahead keeps the encoder as fast as on top-down rows.
        if (y + 1 < height) {
            const uint8_t* next = ConstScanLine(y + 1);
            for (int i = 0; i < ScanLineSize(); i += 64) __builtin_prefetch(next + i);
        }
        c.WriteRow(row);
    }
    c.Finish();
    (void)trueColor;

    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void RegisterJpegFormats() {
    RegisterGraphicFormat("JPG", "JPEG", GraphicClassOf<TJpegGraphic>());
    RegisterGraphicFormat("JPEG", "JPEG", GraphicClassOf<TJpegGraphic>());
}

}  // namespace sw
