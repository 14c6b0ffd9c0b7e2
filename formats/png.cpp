// PNG (ISO/IEC 15948) through libpng 1.6. Loading flattens alpha and tRNS
// transparency against a background, strips 16-bit samples to 8 and applies
// gamma; saving writes one of three colour types with pHYs and gAMA always.
//
// libpng reports fatal errors by longjmp to a recovery point. Every libpng
// call that can fail runs inside Guarded(), a frame that holds nothing with a
// destructor; the hooks only record what went wrong, and plain C++ code
// throws once Guarded() has returned.
#include "formats/png.h"
#include "formats/png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "image/format_table.h"
#include "image/stream.h"

namespace sw {

bool PngIgnoreErrors = true;
bool PngHideWarnings = false;
double DisplayGamma = 2.0;

namespace {

std::function<void(const std::string&)>& WarningHandler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

// Raises the class's own checks only when errors are not ignored; otherwise
// the caller goes on with its fall-back.
void Check(const char* message) {
    if (!PngIgnoreErrors) throw EPNGError(message);
}

// What the hooks leave behind when libpng gives up. Lives in the C++ frame
// that owns the libpng structures.
struct PngIo : pngio::StreamIo {
    bool raiseError = false;  // PngIgnoreErrors was false when the error came
    char message[512] = {};
};

[[noreturn]] void RaiseLibraryError(const PngIo& io) {
    if (io.streamError) std::rethrow_exception(io.streamError);
    if (io.raiseError) throw EPNGError(io.message);
    throw Exception("Error: C RTL longjmp called");
}

void ErrorHook(png_structp png, png_const_charp message) {
    auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
    if (io) {
        std::snprintf(io->message, sizeof io->message, "%s", message ? message : "");
        io->raiseError = !PngIgnoreErrors;
    }
    // Leave for the recovery point ourselves: if the hook returned, libpng
    // would print the message before jumping.
    png_longjmp(png, 1);
}

void WarningHook(png_structp, png_const_charp message) {
    if (PngHideWarnings) return;
    try {
        std::string text = message ? message : "";
        if (WarningHandler())
            WarningHandler()(text);
        else
            std::fprintf(stderr, "PNG Error: %s\n", text.c_str());
    } catch (...) {
        // A warning never stops the library call, not even a failing display.
    }
}


using PngStep = void (*)(png_structp png, png_infop info, void* data);

// The only frame that sets the recovery point. It holds plain pointers only,
// so a longjmp into it skips no destructor; false when libpng gave up.
[[gnu::noinline]] bool Guarded(png_structp png, png_infop info, PngStep step, void* data) {
    if (setjmp(png_jmpbuf(png))) return false;
    step(png, info, data);
    return true;
}

void Run(PngIo& io, png_structp png, png_infop info, PngStep step, void* data) {
    if (!Guarded(png, info, step, data)) RaiseLibraryError(io);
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

void ReadRowStep(png_structp png, png_infop, void* row) { png_read_row(png, static_cast<png_bytep>(row), nullptr); }

void ReadImageStep(png_structp png, png_infop, void* rows) { png_read_image(png, static_cast<png_bytepp>(rows)); }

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
    png_set_compression_level(png, w->level);
    png_write_info(png, info);
    if (w->bgr) png_set_bgr(png);
    w->passes = w->interlaceType == PNG_INTERLACE_ADAM7 ? png_set_interlace_handling(png) : 1;
}

void WriteRowStep(png_structp png, png_infop, void* row) { png_write_row(png, static_cast<png_const_bytep>(row)); }

void WriteEndStep(png_structp png, png_infop info, void*) { png_write_end(png, info); }

constexpr png_byte kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Whether the picture's palette is its format's standard one (black then
// white, or the grey ramp) in every entry its pixels can use.
bool HasStandardPalette(const TDibGraphic& image, TImageFormat format) {
    const TMaxLogPalette& standard = StandardPalette(format);
    for (int i = 0; i < (1 << ImageFormatBitCount(format)); ++i)
        if (!(image.PaletteColor(i) == MakeRgb(standard.palPalEntry[i].peRed, standard.palPalEntry[i].peGreen,
                                               standard.palPalEntry[i].peBlue)))
            return false;
    return true;
}

// A grey level for a colour: grey colours keep their level exactly.
uint8_t GreyOf(TRgb c) { return static_cast<uint8_t>((c.Red * 77 + c.Green * 150 + c.Blue * 29 + 128) >> 8); }

}  // namespace

void SetPngWarningHandler(std::function<void(const std::string&)> handler) { WarningHandler() = std::move(handler); }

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
    }
    TDibGraphic::Assign(source);
}

bool TPngGraphic::HasFormatSignature(TStream& stream) {
    png_byte bytes[8] = {};
    int64_t got = stream.Read(bytes, 8);
    if (got > 0) stream.Seek(-got, SeekOrigin::Current);
    return got == 8 && std::memcmp(bytes, kSignature, 8) == 0;
}

void TPngGraphic::SingleLoadFromStream(TStream& stream, int /*imageToLoad*/) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);

    png_byte signature[8] = {};
    if (stream.Read(signature, 8) != 8 || std::memcmp(signature, kSignature, 8) != 0)
        Check("PNG file is not valid or corrupted");

    PngIo io;
    io.stream = &stream;
    ReadStructs s;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, ErrorHook, WarningHook);
    if (!s.png) throw EPNGError("png_create_read_struct failed");
    s.info = png_create_info_struct(s.png);
    if (!s.info) throw EPNGError("png_create_info_struct failed");
    pngio::SetReadFn(s.png, io);

    HeaderData header;
    Run(io, s.png, s.info, ReadHeaderStep, &header);
    const int width = static_cast<int>(header.width);
    const int height = static_cast<int>(header.height);
    const int bitDepth = header.bitDepth;
    const int colorType = header.colorType;

    // Pixel format, and whether 2-bit rows have to be unpacked to 4 bits.
    TImageFormat format = ifTrueColor;
    bool unpack = false;
    switch (bitDepth) {
        case 1:
            if (colorType != PNG_COLOR_TYPE_GRAY && colorType != PNG_COLOR_TYPE_PALETTE)
                Check("Invalid color type for bit depth");
            format = ifBlackWhite;
            break;
        case 2:
        case 4:
            if (colorType == PNG_COLOR_TYPE_GRAY)
                format = ifGray16;
            else if (colorType == PNG_COLOR_TYPE_PALETTE)
                format = ifColor16;
            else
                Check("Invalid color type for bit depth");
            unpack = bitDepth == 2 && format != ifTrueColor;
            break;
        case 8:
        case 16:
            if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
                format = ifGray256;
            else if (colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA)
                format = ifTrueColor;
            else if (colorType == PNG_COLOR_TYPE_PALETTE)
                format = ifColor256;
            else
                Check("Invalid color type for bit depth");
            break;
        default:
            Check("Invalid bit depth");
            break;
    }
    FormatData formatData;
    formatData.strip16 = bitDepth == 16;
    formatData.bgr = format == ifTrueColor;
    Run(io, s.png, s.info, FormatStep, &formatData);

    // Gamma. An sRGB file is left to the library as it stands.
    GammaData gamma;
    int intent = 0;
    if (png_get_sRGB(s.png, s.info, &intent)) {
        gamma.srgb = true;
        gamma.srgbIntent = intent;
    } else if (bitDepth > 2) {
        double fileGamma = 0;
        ImageGamma = 0;
        if (png_get_gAMA(s.png, s.info, &fileGamma)) ImageGamma = fileGamma;
        if (ImageGamma == 0) ImageGamma = 0.5;
        gamma.correct = true;
        gamma.screenGamma = DisplayGamma;
        gamma.fileGamma = ImageGamma;
        // The corrected pixels are encoded for the display now: that is the
        // gamma a save has to name, or every load and save would darken
        // them once more.
        ImageGamma = 1.0 / DisplayGamma;
    }
    Run(io, s.png, s.info, GammaStep, &gamma);

    // Background. Grey data is blended into a grey level, which libpng takes
    // at the file's own bit depth below 8 bits.
    BackgroundData background;
    background.color.red = BackgroundColor.Red;
    background.color.green = BackgroundColor.Green;
    background.color.blue = BackgroundColor.Blue;
    background.color.gray = GreyOf(BackgroundColor);
    if (bitDepth < 8)
        background.color.gray = static_cast<png_uint_16>((background.color.gray * ((1 << bitDepth) - 1) + 127) / 255);
    // A grey file's transparent level, in the picture's own levels, so that
    // a transparent save can name it again.
    TransparentGrey = -1;
    {
        png_bytep transAlpha = nullptr;
        int transCount = 0;
        png_color_16p transColour = nullptr;
        if (colorType == PNG_COLOR_TYPE_GRAY && (format == ifBlackWhite || format == ifGray16 || format == ifGray256) &&
            png_get_tRNS(s.png, s.info, &transAlpha, &transCount, &transColour) && transColour) {
            int level = transColour->gray;
            if (bitDepth == 16) level >>= 8;
            if (bitDepth == 2) level *= 5;
            if (level < (1 << ImageFormatBitCount(format))) TransparentGrey = level;
        }
    }
    png_color_16p fileBackground = nullptr;
    bool hasFileBackground = png_get_bKGD(s.png, s.info, &fileBackground) && fileBackground;
    if (hasFileBackground) {
        // Grey below 8 bits is a level of the file's depth: 7 of 4 bits is 119.
        const bool lowGrey = (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) && bitDepth < 8;
        auto byteOf = [bitDepth, lowGrey](png_uint_16 v) {
            if (lowGrey) return static_cast<uint8_t>(std::min<int>(v, (1 << bitDepth) - 1) * 255 / ((1 << bitDepth) - 1));
            return static_cast<uint8_t>(bitDepth == 16 ? v >> 8 : v & 0xFF);
        };
        BackgroundColor =
            MakeRgb(byteOf(fileBackground->red), byteOf(fileBackground->green), byteOf(fileBackground->blue));
        SaveWithBackground = true;
        SaveTransparent = true;
    }
    if (hasFileBackground && !OverwriteFileBackground) {
        background.color = *fileBackground;
        background.gammaCode = PNG_BACKGROUND_GAMMA_FILE;
        background.needExpand = 1;
    }
    Run(io, s.png, s.info, BackgroundStep, &background);

    // Resolution: only a pHYs in pixels per metre says anything about inches.
    uint16_t xDpi = 0, yDpi = 0;
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(s.png, s.info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
        xDpi = PelsPerMeterToDotsPerInch(static_cast<int32_t>(std::min<png_uint_32>(resX, INT32_MAX)));
        yDpi = PelsPerMeterToDotsPerInch(static_cast<int32_t>(std::min<png_uint_32>(resY, INT32_MAX)));
    }

    UpdateData update;
    if (header.interlaceType == PNG_INTERLACE_ADAM7)
        update.interlace = true;
    else if (header.interlaceType != PNG_INTERLACE_NONE)
        Check("Interlace type not valid");
    Run(io, s.png, s.info, UpdateStep, &update);

    TMaxLogPalette palette{};
    bool havePalette = false;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(s.png, s.info, &entries, &count) && entries && count > 0) {
            int limit = format == ifTrueColor ? 256 : 1 << ImageFormatBitCount(format);
            count = std::min(count, limit);
            palette.palVersion = 0x300;
            palette.palNumEntries = static_cast<uint16_t>(count);
            for (int i = 0; i < count; ++i)
                palette.palPalEntry[i] = TPaletteEntry{entries[i].red, entries[i].green, entries[i].blue, 0};
            havePalette = true;
        } else {
            Check("png_get_PLTE failed");
        }
    }

    NewImage(width, height, format, havePalette ? &palette : nullptr, xDpi, yDpi);

    try {
        uint8_t* bits = Bits();
        const size_t stride = static_cast<size_t>(ScanLineSize());
        if (!unpack) {
            // The library's row must fit the picture's row; the format table
            // above guarantees it for every header libpng accepts.
            if (update.rowBytes > stride) throw EPNGError("Row size does not match the image format");
            const int64_t last = int64_t(height - 1) * update.passes;
            for (int pass = 0; pass < update.passes; ++pass) {
                for (int y = 0; y < height; ++y) {
                    Run(io, s.png, s.info, ReadRowStep, bits + size_t(height - 1 - y) * stride);
                    lastPercent =
                        ReportProgress(this, y + int64_t(height - 1) * pass, 0, last, lastPercent, OnReadWriteProgress);
                }
            }
        } else {
            // 2-bit data has no DIB layout: the whole image is read first,
            // then spread to 4 bits per pixel. The buffer is left untouched
            // until libpng writes it, so a lying header costs no memory.
            const size_t rowBytes = update.rowBytes;
            std::unique_ptr<png_byte[]> data(new png_byte[rowBytes * size_t(height)]);
            std::unique_ptr<png_bytep[]> rows(new png_bytep[size_t(height)]);
            for (int y = 0; y < height; ++y) rows[size_t(y)] = data.get() + rowBytes * size_t(y);
            Run(io, s.png, s.info, ReadImageStep, rows.get());
            const TSetPixelProc setPixel = SetPixelProc();
            const int scale = format == ifGray16 ? 5 : 1;
            for (int y = 0; y < height; ++y) {
                const png_byte* src = rows[size_t(y)];
                uint8_t* dst = bits + size_t(height - 1 - y) * stride;
                for (int x = 0; x < width; ++x) {
                    int value = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                    setPixel(dst, x, value * scale);
                }
                lastPercent = ReportProgress(this, y, 0, height - 1, lastPercent, OnReadWriteProgress);
            }
        }
    } catch (...) {
        // With errors ignored a damaged file keeps the rows that decoded.
        if (!PngIgnoreErrors) throw;
    }

    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void TPngGraphic::SaveToStream(TStream& stream) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);

    PngIo io;
    io.stream = &stream;
    WriteStructs s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, ErrorHook, WarningHook);
    if (!s.png) throw EPNGError("png_create_write_struct failed");
    s.info = png_create_info_struct(s.png);
    if (!s.info) throw EPNGError("png_create_info_struct failed");
    pngio::SetWriteFn(s.png, io);

    const TImageFormat format = ImageFormat();
    auto setup = std::make_unique<WriteSetup>();
    WriteSetup& w = *setup;
    w.width = static_cast<png_uint_32>(std::max(Width(), 0));
    w.height = static_cast<png_uint_32>(std::max(Height(), 0));
    // Palette and grey formats keep their own bit depth (raises for a bad format).
    w.bitDepth = format == ifTrueColor ? 8 : ImageFormatBitCount(format);
    // Grey and two-colour pictures are written as grey levels only while
    // their palette is the standard ramp; any other palette (white then
    // black, two colours) is written as a palette so that no pixel changes.
    const bool greyFormat = format == ifBlackWhite || format == ifGray16 || format == ifGray256;
    const bool greyImage = greyFormat && HasStandardPalette(*this, format);
    const bool paletteImage = format != ifTrueColor && !greyImage;
    w.colorType = format == ifTrueColor ? PNG_COLOR_TYPE_RGB : paletteImage ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY;
    w.interlaceType = SaveProgressive ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;

    if (paletteImage) {
        // A grey format's pixels may use every index of its depth.
        w.paletteCount = greyFormat ? 1 << w.bitDepth : std::min<int>(Palette().palNumEntries, 256);
        for (int i = 0; i < w.paletteCount; ++i) {
            const TPaletteEntry& e = Palette().palPalEntry[i];
            w.palette[i] = png_color{e.peRed, e.peGreen, e.peBlue};
        }
    }
    w.resX = static_cast<png_uint_32>(std::max<int32_t>(DotsPerInchToPelsPerMeter(XDotsPerInch()), 0));
    w.resY = static_cast<png_uint_32>(std::max<int32_t>(DotsPerInchToPelsPerMeter(YDotsPerInch()), 0));
    w.gamma = ImageGamma;

    if (SaveWithBackground) {
        w.background = true;
        if (format == ifTrueColor) {
            w.backgroundColor.red = BackgroundColor.Red;
            w.backgroundColor.green = BackgroundColor.Green;
            w.backgroundColor.blue = BackgroundColor.Blue;
        } else {
            png_uint_16 index = RgbToPaletteConverter()->GetIndex(BackgroundColor);
            if (greyImage)
                w.backgroundColor.gray = index;
            else
                w.backgroundColor.index = static_cast<png_byte>(index);
        }
    }
    if (SaveTransparent) {
        if (greyFormat) {
            // Transparency of grey and two-colour pictures is only what their
            // file had: TransparentColor defaults to black, and naming black
            // would punch holes in a picture that only had a background.
            // A colour that is not grey has no place in a grey picture.
            if (!(TransparentColor.Red == TransparentColor.Green && TransparentColor.Green == TransparentColor.Blue))
                throw EPNGError(
                    "Gray scale transparent PNG images are not supported.\r"
                    "Use the ifColor16 or ifColor256 image format instead.");
            if (TransparentGrey >= 0 && TransparentGrey < (1 << w.bitDepth)) {
                w.transparent = true;
                if (greyImage) {
                    w.transparentColor.gray = static_cast<png_uint_16>(TransparentGrey);
                } else {
                    w.alphaCount = TransparentGrey + 1;
                    std::memset(w.alpha, 255, sizeof w.alpha);
                    w.alpha[TransparentGrey] = 0;
                }
            }
        } else {
            w.transparent = true;
            if (format == ifTrueColor) {
                w.transparentColor.red = TransparentColor.Red;
                w.transparentColor.green = TransparentColor.Green;
                w.transparentColor.blue = TransparentColor.Blue;
            } else {
                w.alphaCount = format == ifColor16 ? 16 : 256;
                std::memset(w.alpha, 255, sizeof w.alpha);
                w.alpha[RgbToPaletteConverter()->GetIndex(TransparentColor) & 0xFF] = 0;
            }
        }
    }
    w.level = CompressionLevel == pcLow ? 1 : CompressionLevel == pcHigh ? 9 : 5;
    w.bgr = format == ifTrueColor;

    Run(io, s.png, s.info, WriteHeaderStep, &w);

    const int height = Height();
    const int64_t last = int64_t(height - 1) * w.passes;
    for (int pass = 1; pass <= w.passes; ++pass) {
        for (int y = 0; y < height; ++y) {
            // Saving only reads the pixels: a shared picture stays shared.
            Run(io, s.png, s.info, WriteRowStep, const_cast<uint8_t*>(ConstScanLine(y)));
            lastPercent =
                ReportProgress(this, y + int64_t(height - 1) * (pass - 1), 0, last, lastPercent, OnReadWriteProgress);
        }
    }
    Run(io, s.png, s.info, WriteEndStep, nullptr);

    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void RegisterPngFormat() { RegisterGraphicFormat("PNG", "Portable Network Graphic", GraphicClassOf<TPngGraphic>()); }

}  // namespace sw
