// PNG (ISO/IEC 15948) through libpng 1.6. Loading flattens alpha and tRNS
// transparency against a background, strips 16-bit samples to 8 and applies
// gamma; saving writes one of three colour types with pHYs and gAMA always.
//
// Every libpng call goes through the glue in png_io.h, which keeps libpng's
// longjmp away from C++ frames; this file raises once the glue reports.
#include "formats/png/png.h"
#include "formats/png/png_io.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "image/format_table.h"
#include "image/photo_metadata.h"
#include "image/stream.h"

namespace sw {

bool PngIgnoreErrors = true;
bool PngHideWarnings = false;
double DisplayGamma = 2.0;

namespace {

// One per thread: batch workers collect the warnings of the file they read,
// and none of them may reach the window's message box.
std::function<void(const std::string&)>& WarningHandler() {
    thread_local std::function<void(const std::string&)> handler;
    return handler;
}

// Raises the class's own checks only when errors are not ignored; otherwise
// the caller goes on with its fall-back.
void Check(const char* message) {
    if (!PngIgnoreErrors) throw EPNGError(message);
}

// With errors ignored a library error ends the call all the same, but with
// the runtime's own message rather than libpng's.
[[noreturn]] void RaiseLibraryError(const pngio::StreamIo& io) {
    if (io.streamError) std::rethrow_exception(io.streamError);
    if (!PngIgnoreErrors) throw EPNGError(io.message);
    // The traditional text says nothing about the file: libpng's reason goes
    // with it.
    if (io.message[0]) throw Exception(std::string("Error: C RTL longjmp called (") + io.message + ")");
    throw Exception("Error: C RTL longjmp called");
}

void ShowWarning(const char* message) {
    if (PngHideWarnings) return;
    try {
        std::string text = message;
        if (WarningHandler())
            WarningHandler()(text);
        else
            std::fprintf(stderr, "PNG Error: %s\n", text.c_str());
    } catch (...) {
        // A warning never stops the library call, not even a failing display.
    }
}

void Run(const pngio::StreamIo& io, png_structp png, png_infop info, pngio::Step step, void* data) {
    if (!pngio::Guarded(png, info, step, data)) RaiseLibraryError(io);
}

void RaiseIfFailed(const pngio::StreamIo& io, bool done) {
    if (!done) RaiseLibraryError(io);
}

using pngio::ReadStructs;
using pngio::WriteStructs;

// --- Loading steps (plain data in, plain data out) --------------------------

struct HeaderData {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlaceType = 0;
};

// The ancillary chunks loading looks at. libpng skips all others unread:
// it would otherwise allocate (and clear) whatever length a text or profile
// chunk claims, up to 2 GB, before finding the file too short.
constexpr png_byte kUsedChunks[] = "bKGD\0gAMA\0sRGB\0pHYs";

void ReadHeaderStep(png_structp png, png_infop info, void* data) {
    auto* h = static_cast<HeaderData*>(data);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kUsedChunks, 4);
    pngio::KeepMetadataChunks(png);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    png_get_IHDR(png, info, &h->width, &h->height, &h->bitDepth, &h->colorType, &h->interlaceType, nullptr, nullptr);
}

struct FormatData {
    bool strip16 = false;
    bool bgr = false;
};

void FormatStep(png_structp png, png_infop, void* data) {
    auto* f = static_cast<FormatData*>(data);
    if (f->strip16) {
        png_set_strip_16(png);
        png_set_swap(png);
    }
    if (f->bgr) png_set_bgr(png);
}

struct GammaData {
    bool srgb = false;
    int srgbIntent = 0;
    bool correct = false;
    double screenGamma = 0, fileGamma = 0;
};

void GammaStep(png_structp png, png_infop info, void* data) {
    auto* g = static_cast<GammaData*>(data);
    if (g->srgb) png_set_sRGB(png, info, g->srgbIntent);
    if (g->correct) png_set_gamma(png, g->screenGamma, g->fileGamma);
}

struct BackgroundData {
    png_color_16 color{};
    int gammaCode = PNG_BACKGROUND_GAMMA_SCREEN;
    int needExpand = 0;
};

void BackgroundStep(png_structp png, png_infop, void* data) {
    auto* b = static_cast<BackgroundData*>(data);
    png_set_background(png, &b->color, b->gammaCode, b->needExpand, 1.0);
}

struct UpdateData {
    bool interlace = false;
    int passes = 1;       // out
    size_t rowBytes = 0;  // out
};

void UpdateStep(png_structp png, png_infop info, void* data) {
    auto* u = static_cast<UpdateData*>(data);
    if (u->interlace) u->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    u->rowBytes = png_get_rowbytes(png, info);
}

// --- Saving steps ------------------------------------------------------------

struct WriteSetup {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 8, colorType = PNG_COLOR_TYPE_RGB, interlaceType = PNG_INTERLACE_NONE;
    png_color palette[256]{};
    int paletteCount = 0;
    png_uint_32 resX = 0, resY = 0;
    double gamma = 0.5;
    bool background = false;
    png_color_16 backgroundColor{};
    bool transparent = false;
    png_byte alpha[256]{};
    int alphaCount = 0;
    png_color_16 transparentColor{};
    int level = 5;
    bool bgr = false;
    pngio::MetadataToWrite metadata;
    int passes = 1;  // out
};

void WriteHeaderStep(png_structp png, png_infop info, void* data) {
    auto* w = static_cast<WriteSetup*>(data);
    png_set_IHDR(png, info, w->width, w->height, w->bitDepth, w->colorType, w->interlaceType, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (w->paletteCount > 0) png_set_PLTE(png, info, w->palette, w->paletteCount);
    png_set_pHYs(png, info, w->resX, w->resY, PNG_RESOLUTION_METER);
    png_set_gAMA(png, info, w->gamma);
    if (w->background) png_set_bKGD(png, info, &w->backgroundColor);
    if (w->transparent) {
        if (w->alphaCount > 0)
            png_set_tRNS(png, info, w->alpha, w->alphaCount, nullptr);
        else
            png_set_tRNS(png, info, nullptr, 1, &w->transparentColor);
    }
    pngio::SetProfile(png, info, w->metadata);
    png_set_compression_level(png, w->level);
    png_write_info(png, info);
    pngio::WriteExif(png, w->metadata);
    if (w->bgr) png_set_bgr(png);
    w->passes = w->interlaceType == PNG_INTERLACE_ADAM7 ? png_set_interlace_handling(png) : 1;
}

constexpr png_byte kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Whether the picture's palette is its format's standard one (black then
// white, or the grey ramp) in every entry its pixels can use.
bool HasStandardPalette(const TDibGraphic& image, TImageFormat format) {
    const TMaxLogPalette& standard = StandardPalette(format);
    for (int i = 0; i < (1 << ImageFormatBitCount(format)); ++i)
        if (!(image.PaletteColor(i) ==
              MakeRgb(standard.palPalEntry[i].peRed, standard.palPalEntry[i].peGreen, standard.palPalEntry[i].peBlue)))
            return false;
    return true;
}

// A grey level for a colour: grey colours keep their level exactly.
uint8_t GreyOf(TRgb c) { return static_cast<uint8_t>((c.Red * 77 + c.Green * 150 + c.Blue * 29 + 128) >> 8); }

// --- Loading, step by step ----------------------------------------------------

// The pixel format a header gives, and whether 2-bit rows have to be
// unpacked to 4 bits.
struct PixelLayout {
    TImageFormat format = ifTrueColor;
    bool unpack = false;
};

PixelLayout LayoutOf(int bitDepth, int colorType) {
    PixelLayout layout;
    switch (bitDepth) {
        case 1:
            if (colorType != PNG_COLOR_TYPE_GRAY && colorType != PNG_COLOR_TYPE_PALETTE)
                Check("Invalid color type for bit depth");
            layout.format = ifBlackWhite;
            break;
        case 2:
        case 4:
            if (colorType == PNG_COLOR_TYPE_GRAY)
                layout.format = ifGray16;
            else if (colorType == PNG_COLOR_TYPE_PALETTE)
                layout.format = ifColor16;
            else
                Check("Invalid color type for bit depth");
            layout.unpack = bitDepth == 2 && layout.format != ifTrueColor;
            break;
        case 8:
        case 16:
            if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
                layout.format = ifGray256;
            else if (colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA)
                layout.format = ifTrueColor;
            else if (colorType == PNG_COLOR_TYPE_PALETTE)
                layout.format = ifColor256;
            else
                Check("Invalid color type for bit depth");
            break;
        default: Check("Invalid bit depth"); break;
    }
    return layout;
}

// Gamma. An sRGB file is left to the library as it stands.
GammaData GammaOf(TPngGraphic& g, png_structp png, png_infop info, int bitDepth) {
    GammaData gamma;
    int intent = 0;
    if (png_get_sRGB(png, info, &intent)) {
        gamma.srgb = true;
        gamma.srgbIntent = intent;
    } else if (bitDepth > 2) {
        double fileGamma = 0;
        g.ImageGamma = 0;
        if (png_get_gAMA(png, info, &fileGamma)) g.ImageGamma = fileGamma;
        if (g.ImageGamma == 0) g.ImageGamma = 0.5;
        gamma.correct = true;
        gamma.screenGamma = DisplayGamma;
        gamma.fileGamma = g.ImageGamma;
        // The corrected pixels are encoded for the display now: that is the
        // gamma a save has to name, or every load and save would darken
        // them once more.
        g.ImageGamma = 1.0 / DisplayGamma;
    }
    return gamma;
}

// A grey file's transparent level, in the picture's own levels, so that a
// transparent save can name it again.
void ReadTransparentGrey(TPngGraphic& g, png_structp png, png_infop info, int bitDepth, int colorType,
                         TImageFormat format) {
    g.TransparentGrey = -1;
    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p transColour = nullptr;
    if (colorType == PNG_COLOR_TYPE_GRAY && (format == ifBlackWhite || format == ifGray16 || format == ifGray256) &&
        png_get_tRNS(png, info, &transAlpha, &transCount, &transColour) && transColour) {
        int level = transColour->gray;
        if (bitDepth == 16) level >>= 8;
        if (bitDepth == 2) level *= 5;
        if (level < (1 << ImageFormatBitCount(format))) g.TransparentGrey = level;
    }
}

// A palette file's alpha table, taken before the background blend.
void ReadPaletteAlpha(TPngGraphic& g, png_structp png, png_infop info, int colorType) {
    g.PaletteAlpha.clear();
    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p transColour = nullptr;
    if (colorType == PNG_COLOR_TYPE_PALETTE && png_get_tRNS(png, info, &transAlpha, &transCount, &transColour) &&
        transAlpha && transCount > 0)
        g.PaletteAlpha.assign(transAlpha, transAlpha + std::min(transCount, 256));
}

// Background. Grey data is blended into a grey level, which libpng takes at
// the file's own bit depth below 8 bits. A file's own background becomes the
// picture's, and is blended into unless OverwriteFileBackground.
BackgroundData BackgroundOf(TPngGraphic& g, png_structp png, png_infop info, int bitDepth, int colorType) {
    BackgroundData background;
    background.color.red = g.BackgroundColor.Red;
    background.color.green = g.BackgroundColor.Green;
    background.color.blue = g.BackgroundColor.Blue;
    background.color.gray = GreyOf(g.BackgroundColor);
    if (bitDepth < 8)
        background.color.gray = static_cast<png_uint_16>((background.color.gray * ((1 << bitDepth) - 1) + 127) / 255);
    png_color_16p fileBackground = nullptr;
    bool hasFileBackground = png_get_bKGD(png, info, &fileBackground) && fileBackground;
    if (hasFileBackground) {
        // Grey below 8 bits is a level of the file's depth: 7 of 4 bits is 119.
        const bool lowGrey =
            (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) && bitDepth < 8;
        auto byteOf = [bitDepth, lowGrey](png_uint_16 v) {
            if (lowGrey)
                return static_cast<uint8_t>(std::min<int>(v, (1 << bitDepth) - 1) * 255 / ((1 << bitDepth) - 1));
            return static_cast<uint8_t>(bitDepth == 16 ? v >> 8 : v & 0xFF);
        };
        g.BackgroundColor =
            MakeRgb(byteOf(fileBackground->red), byteOf(fileBackground->green), byteOf(fileBackground->blue));
        g.SaveWithBackground = true;
        g.SaveTransparent = true;
    }
    if (hasFileBackground && !g.OverwriteFileBackground) {
        background.color = *fileBackground;
        background.gammaCode = PNG_BACKGROUND_GAMMA_FILE;
        background.needExpand = 1;
    }
    return background;
}

// Resolution: only a pHYs in pixels per metre says anything about inches.
void ReadResolution(png_structp png, png_infop info, uint16_t& xDpi, uint16_t& yDpi) {
    xDpi = yDpi = 0;
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
        xDpi = PelsPerMeterToDotsPerInch(static_cast<int32_t>(std::min<png_uint_32>(resX, INT32_MAX)));
        yDpi = PelsPerMeterToDotsPerInch(static_cast<int32_t>(std::min<png_uint_32>(resY, INT32_MAX)));
    }
}

// A palette file's colours, as many as the pixel format holds.
bool ReadPalette(png_structp png, png_infop info, TImageFormat format, TMaxLogPalette& palette) {
    png_colorp entries = nullptr;
    int count = 0;
    if (!png_get_PLTE(png, info, &entries, &count) || !entries || count <= 0) {
        Check("png_get_PLTE failed");
        return false;
    }
    int limit = format == ifTrueColor ? 256 : 1 << ImageFormatBitCount(format);
    count = std::min(count, limit);
    palette = TMaxLogPalette{};
    palette.palVersion = 0x300;
    palette.palNumEntries = static_cast<uint16_t>(count);
    for (int i = 0; i < count; ++i)
        palette.palPalEntry[i] = TPaletteEntry{entries[i].red, entries[i].green, entries[i].blue, 0};
    return true;
}

// Rows straight into the picture's bottom-up rows, pass by pass.
void ReadDibRows(TPngGraphic& g, const pngio::StreamIo& io, const ReadStructs& s, const UpdateData& update,
                 uint8_t& lastPercent) {
    const int height = g.Height();
    uint8_t* bits = g.Bits();
    const size_t stride = static_cast<size_t>(g.ScanLineSize());
    // The library's row must fit the picture's row; the format table above
    // guarantees it for every header libpng accepts.
    if (update.rowBytes > stride) throw EPNGError("Row size does not match the image format");
    const int64_t last = int64_t(height - 1) * update.passes;
    for (int pass = 0; pass < update.passes; ++pass) {
        for (int y = 0; y < height; ++y) {
            RaiseIfFailed(io, pngio::ReadRow(s.png, s.info, bits + size_t(height - 1 - y) * stride));
            lastPercent =
                ReportProgress(&g, y + int64_t(height - 1) * pass, 0, last, lastPercent, g.OnReadWriteProgress);
        }
    }
}

// 2-bit data has no DIB layout: the whole image is read first, then spread
// to 4 bits per pixel. The buffer is left untouched until libpng writes it,
// so a lying header costs no memory.
void ReadTwoBitRows(TPngGraphic& g, const pngio::StreamIo& io, const ReadStructs& s, const UpdateData& update,
                    uint8_t& lastPercent) {
    const int width = g.Width(), height = g.Height();
    uint8_t* bits = g.Bits();
    const size_t stride = static_cast<size_t>(g.ScanLineSize());
    const size_t rowBytes = update.rowBytes;
    std::unique_ptr<png_byte[]> data(new png_byte[rowBytes * size_t(height)]);
    std::unique_ptr<png_bytep[]> rows(new png_bytep[size_t(height)]);
    for (int y = 0; y < height; ++y) rows[size_t(y)] = data.get() + rowBytes * size_t(y);
    RaiseIfFailed(io, pngio::ReadImage(s.png, s.info, rows.get()));
    const TSetPixelProc setPixel = g.SetPixelProc();
    const int scale = g.ImageFormat() == ifGray16 ? 5 : 1;
    for (int y = 0; y < height; ++y) {
        const png_byte* src = rows[size_t(y)];
        uint8_t* dst = bits + size_t(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            int value = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
            setPixel(dst, x, value * scale);
        }
        lastPercent = ReportProgress(&g, y, 0, height - 1, lastPercent, g.OnReadWriteProgress);
    }
}

// --- Saving, step by step -----------------------------------------------------

// How a picture is written. Grey and two-colour pictures are written as grey
// levels only while their palette is the standard ramp; any other palette
// (white then black, two colours) is written as a palette so that no pixel
// changes.
struct SaveKind {
    bool greyFormat = false;
    bool greyImage = false;
    bool paletteImage = false;
};

// Header, palette, resolution and gamma.
SaveKind DescribePicture(TPngGraphic& g, WriteSetup& w) {
    const TImageFormat format = g.ImageFormat();
    w.width = static_cast<png_uint_32>(std::max(g.Width(), 0));
    w.height = static_cast<png_uint_32>(std::max(g.Height(), 0));
    // Palette and grey formats keep their own bit depth (raises for a bad format).
    w.bitDepth = format == ifTrueColor ? 8 : ImageFormatBitCount(format);
    SaveKind kind;
    kind.greyFormat = format == ifBlackWhite || format == ifGray16 || format == ifGray256;
    kind.greyImage = kind.greyFormat && HasStandardPalette(g, format);
    kind.paletteImage = format != ifTrueColor && !kind.greyImage;
    w.colorType = format == ifTrueColor ? PNG_COLOR_TYPE_RGB
                  : kind.paletteImage   ? PNG_COLOR_TYPE_PALETTE
                                        : PNG_COLOR_TYPE_GRAY;
    w.interlaceType = g.SaveProgressive ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;

    if (kind.paletteImage) {
        // A grey format's pixels may use every index of its depth.
        w.paletteCount = kind.greyFormat ? 1 << w.bitDepth : std::min<int>(g.Palette().palNumEntries, 256);
        for (int i = 0; i < w.paletteCount; ++i) {
            const TPaletteEntry& e = g.Palette().palPalEntry[i];
            w.palette[i] = png_color{e.peRed, e.peGreen, e.peBlue};
        }
    }
    w.resX = static_cast<png_uint_32>(std::max<int32_t>(DotsPerInchToPelsPerMeter(g.XDotsPerInch()), 0));
    w.resY = static_cast<png_uint_32>(std::max<int32_t>(DotsPerInchToPelsPerMeter(g.YDotsPerInch()), 0));
    w.gamma = g.ImageGamma;
    w.level = g.CompressionLevel == pcLow ? 1 : g.CompressionLevel == pcHigh ? 9 : 5;
    w.bgr = format == ifTrueColor;
    return kind;
}

void DescribeBackground(TPngGraphic& g, const SaveKind& kind, WriteSetup& w) {
    if (!g.SaveWithBackground) return;
    w.background = true;
    if (g.ImageFormat() == ifTrueColor) {
        w.backgroundColor.red = g.BackgroundColor.Red;
        w.backgroundColor.green = g.BackgroundColor.Green;
        w.backgroundColor.blue = g.BackgroundColor.Blue;
    } else {
        png_uint_16 index = g.RgbToPaletteConverter()->GetIndex(g.BackgroundColor);
        if (kind.greyImage)
            w.backgroundColor.gray = index;
        else
            w.backgroundColor.index = static_cast<png_byte>(index);
    }
}

void DescribeTransparency(TPngGraphic& g, const SaveKind& kind, WriteSetup& w) {
    if (kind.paletteImage && !g.PaletteAlpha.empty()) {
        // The file's own table; libpng refuses one longer than the palette.
        w.alphaCount = std::min<int>(static_cast<int>(g.PaletteAlpha.size()), w.paletteCount);
        std::copy_n(g.PaletteAlpha.begin(), w.alphaCount, w.alpha);
        w.transparent = w.alphaCount > 0;
        return;
    }
    if (!g.SaveTransparent) return;
    const TImageFormat format = g.ImageFormat();
    if (kind.greyFormat) {
        // Transparency of grey and two-colour pictures is only what their
        // file had: TransparentColor defaults to black, and naming black
        // would punch holes in a picture that only had a background.
        // A colour that is not grey has no place in a grey picture.
        const TRgb c = g.TransparentColor;
        if (!(c.Red == c.Green && c.Green == c.Blue))
            throw EPNGError(
                "Gray scale transparent PNG images are not supported.\r"
                "Use the ifColor16 or ifColor256 image format instead.");
        if (g.TransparentGrey >= 0 && g.TransparentGrey < (1 << w.bitDepth)) {
            w.transparent = true;
            if (kind.greyImage) {
                w.transparentColor.gray = static_cast<png_uint_16>(g.TransparentGrey);
            } else {
                w.alphaCount = g.TransparentGrey + 1;
                std::memset(w.alpha, 255, sizeof w.alpha);
                w.alpha[g.TransparentGrey] = 0;
            }
        }
    } else {
        w.transparent = true;
        if (format == ifTrueColor) {
            w.transparentColor.red = g.TransparentColor.Red;
            w.transparentColor.green = g.TransparentColor.Green;
            w.transparentColor.blue = g.TransparentColor.Blue;
        } else {
            // One alpha per palette entry at most: libpng drops a longer
            // table with a warning, and the transparency with it.
            w.alphaCount = std::min(format == ifColor16 ? 16 : 256, w.paletteCount);
            std::memset(w.alpha, 255, sizeof w.alpha);
            const int index = g.RgbToPaletteConverter()->GetIndex(g.TransparentColor) & 0xFF;
            if (index < w.alphaCount) w.alpha[index] = 0;
            w.transparent = w.alphaCount > 0;
        }
    }
}

void WriteRows(TPngGraphic& g, const pngio::StreamIo& io, const WriteStructs& s, int passes, uint8_t& lastPercent) {
    const int height = g.Height();
    const int64_t last = int64_t(height - 1) * passes;
    for (int pass = 1; pass <= passes; ++pass) {
        for (int y = 0; y < height; ++y) {
            // Saving only reads the pixels: a shared picture stays shared.
            RaiseIfFailed(io, pngio::WriteRow(s.png, s.info, g.ConstScanLine(y)));
            lastPercent =
                ReportProgress(&g, y + int64_t(height - 1) * (pass - 1), 0, last, lastPercent, g.OnReadWriteProgress);
        }
    }
    RaiseIfFailed(io, pngio::WriteEnd(s.png, s.info));
}

}  // namespace

std::function<void(const std::string&)> SetPngWarningHandler(std::function<void(const std::string&)> handler) {
    return std::exchange(WarningHandler(), std::move(handler));
}

TPngGraphic::TPngGraphic() = default;

void TPngGraphic::Assign(const TDibGraphic* source) {
    if (auto* png = dynamic_cast<const TPngGraphic*>(source)) {
        ImageGamma = png->ImageGamma;
        BackgroundColor = png->BackgroundColor;
        TransparentColor = png->TransparentColor;
        OverwriteFileBackground = png->OverwriteFileBackground;
        CompressionLevel = png->CompressionLevel;
        SaveProgressive = png->SaveProgressive;
        SaveWithBackground = png->SaveWithBackground;
        SaveTransparent = png->SaveTransparent;
        TransparentGrey = png->TransparentGrey;
        PaletteAlpha = png->PaletteAlpha;
    }
    TDibGraphic::Assign(source);
}

bool TPngGraphic::HasFormatSignature(TStream& stream) {
    png_byte bytes[8] = {};
    const int64_t got = stream.Peek(bytes, 8);
    return got == 8 && std::memcmp(bytes, kSignature, 8) == 0;
}

void TPngGraphic::SingleLoadFromStream(TStream& stream, int /*imageToLoad*/) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);

    png_byte signature[8] = {};
    if (stream.Read(signature, 8) != 8 || std::memcmp(signature, kSignature, 8) != 0)
        Check("PNG file is not valid or corrupted");

    pngio::StreamIo io;
    io.stream = &stream;
    io.warning = ShowWarning;
    ReadStructs s;
    if (const char* failed = pngio::CreateReader(s, io)) throw EPNGError(failed);

    HeaderData header;
    Run(io, s.png, s.info, ReadHeaderStep, &header);
    const int bitDepth = header.bitDepth;
    const int colorType = header.colorType;
    // Refused whether errors are ignored or not: there is nothing to load.
    if (!pngio::DataCanHold(stream, header.width, header.height, bitDepth, colorType))
        throw EPNGError(
            Format("PNG file is too short for a %u x %u picture", unsigned(header.width), unsigned(header.height)));
    const PixelLayout layout = LayoutOf(bitDepth, colorType);

    FormatData formatData;
    formatData.strip16 = bitDepth == 16;
    formatData.bgr = layout.format == ifTrueColor;
    Run(io, s.png, s.info, FormatStep, &formatData);

    GammaData gamma = GammaOf(*this, s.png, s.info, bitDepth);
    Run(io, s.png, s.info, GammaStep, &gamma);

    ReadTransparentGrey(*this, s.png, s.info, bitDepth, colorType, layout.format);
    ReadPaletteAlpha(*this, s.png, s.info, colorType);
    BackgroundData background = BackgroundOf(*this, s.png, s.info, bitDepth, colorType);
    Run(io, s.png, s.info, BackgroundStep, &background);

    uint16_t xDpi = 0, yDpi = 0;
    ReadResolution(s.png, s.info, xDpi, yDpi);
    std::shared_ptr<const TPhotoMetadata> metadata =
        pngio::ReadMetadata(s.png, s.info, static_cast<int>(header.width), static_cast<int>(header.height));

    UpdateData update;
    if (header.interlaceType == PNG_INTERLACE_ADAM7)
        update.interlace = true;
    else if (header.interlaceType != PNG_INTERLACE_NONE)
        Check("Interlace type not valid");
    Run(io, s.png, s.info, UpdateStep, &update);

    TMaxLogPalette palette{};
    const bool havePalette = colorType == PNG_COLOR_TYPE_PALETTE && ReadPalette(s.png, s.info, layout.format, palette);

    NewImage(static_cast<int>(header.width), static_cast<int>(header.height), layout.format,
             havePalette ? &palette : nullptr, xDpi, yDpi);

    try {
        if (layout.unpack)
            ReadTwoBitRows(*this, io, s, update, lastPercent);
        else
            ReadDibRows(*this, io, s, update, lastPercent);
    } catch (...) {
        // With errors ignored a damaged file keeps the rows that decoded.
        if (!PngIgnoreErrors) throw;
    }
    Metadata = std::move(metadata);

    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void TPngGraphic::SaveToStream(TStream& stream) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);

    pngio::StreamIo io;
    io.stream = &stream;
    io.warning = ShowWarning;
    WriteStructs s;
    if (const char* failed = pngio::CreateWriter(s, io)) throw EPNGError(failed);

    auto setup = std::make_unique<WriteSetup>();
    WriteSetup& w = *setup;
    const SaveKind kind = DescribePicture(*this, w);
    DescribeBackground(*this, kind, w);
    DescribeTransparency(*this, kind, w);
    w.metadata = pngio::MetadataFor(Metadata.get(), Width(), Height(), w.colorType != PNG_COLOR_TYPE_GRAY);
    Run(io, s.png, s.info, WriteHeaderStep, &w);

    WriteRows(*this, io, s, w.passes, lastPercent);

    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void RegisterPngFormat() { RegisterGraphicFormat("PNG", "Portable Network Graphic", GraphicClassOf<TPngGraphic>()); }

}  // namespace sw
