// PNG reading and writing over libpng, and the nearest-pixel drawing of
// PNG pictures onto image canvases and onto each other.
//
// libpng goes through the glue in png_io.h: the steps below run inside its
// recovery point and hold plain data only; the C++ exception is raised once
// the glue reports that libpng gave up. Stream errors met inside a callback
// are kept and raised again the same way.

#include "formats/png/png_image.h"

#include "formats/png/png_io.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "image/dib_graphic.h"
#include "image/stream.h"

namespace sw {

namespace {

constexpr char kNotPng[] = "The file is not a valid PNG image.";
constexpr char kTruncated[] = "The PNG file is truncated.";
constexpr char kTooLarge[] = "The PNG image is too large.";
constexpr char kEmpty[] = "An empty PNG image cannot be saved.";
constexpr char kInvalidSize[] = "The new size provided for image resizing is invalid.";
constexpr char kAlphaTransparency[] =
    "Setting bit transparency color is not allowed for png images containing alpha value for each pixel "
    "(COLOR_RGBALPHA and COLOR_GRAYSCALEALPHA)";

// libpng's warnings are dropped: this picture has nobody to show them to.
struct PngIo : pngio::StreamIo {
    PngIo() { truncatedMessage = kTruncated; }
};

[[noreturn]] void RaiseFailure(const PngIo& io) {
    if (io.streamError) std::rethrow_exception(io.streamError);
    throw EPngImageError(io.message[0] ? io.message : kNotPng);
}

// What the header says, and what the rows will look like after libpng's
// transformations: palette indices (one byte each), BGR or BGRA.
struct Header {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, passes = 1;
    size_t rowBytes = 0;
    int channels = 0;
    png_color palette[256] = {};
    int paletteSize = 0;
    png_byte paletteAlpha[256] = {};
    bool trns = false;  // a tRNS chunk gives the picture its alpha
};

void ReadHeaderStep(png_structp png, png_infop info, void* data) {
    auto* h = static_cast<Header*>(data);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    int interlace = 0;
    png_get_IHDR(png, info, &h->width, &h->height, &h->bitDepth, &h->colorType, &interlace, nullptr, nullptr);

    if (h->bitDepth == 16) png_set_strip_16(png);
    if (h->colorType == PNG_COLOR_TYPE_PALETTE) {
        // Expanded here rather than by libpng, which would turn a palette's
        // transparency into an alpha channel.
        png_set_packing(png);
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) & PNG_INFO_PLTE) {
            h->paletteSize = std::clamp(count, 0, 256);
            std::memcpy(h->palette, palette, sizeof(png_color) * static_cast<size_t>(h->paletteSize));
        }
        std::memset(h->paletteAlpha, 255, sizeof h->paletteAlpha);
    } else {
        if (h->colorType == PNG_COLOR_TYPE_GRAY && h->bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (h->colorType == PNG_COLOR_TYPE_GRAY || h->colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
        png_set_bgr(png);
    }

    // Transparency of every kind becomes alpha: each palette entry's own
    // level, and for grey and colour pictures alpha 0 where a pixel has the
    // transparent value (compared by libpng at the file's full depth).
    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p transColour = nullptr;
    if (png_get_tRNS(png, info, &transAlpha, &transCount, &transColour) & PNG_INFO_tRNS) {
        if (h->colorType == PNG_COLOR_TYPE_PALETTE && transAlpha) {
            std::memcpy(h->paletteAlpha, transAlpha, static_cast<size_t>(std::clamp(transCount, 0, 256)));
            h->trns = true;
        } else if ((h->colorType == PNG_COLOR_TYPE_GRAY || h->colorType == PNG_COLOR_TYPE_RGB) && transColour) {
            png_set_tRNS_to_alpha(png);
            h->trns = true;
        }
    }

    h->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    h->rowBytes = png_get_rowbytes(png, info);
    h->channels = png_get_channels(png, info);
}

// One transformed row into a colour row and, for BGRA, an alpha row.
void SplitRow(const Header& h, const png_byte* in, uint8_t* colour, uint8_t* alpha) {
    png_uint_32 w = h.width;
    if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (png_uint_32 x = 0; x < w; ++x) {
            int i = in[x];
            // An index past the palette's end reads as black.
            png_color c = i < h.paletteSize ? h.palette[i] : png_color{0, 0, 0};
            colour[3 * x] = c.blue;
            colour[3 * x + 1] = c.green;
            colour[3 * x + 2] = c.red;
            if (alpha) alpha[x] = h.paletteAlpha[i];
        }
    } else if (h.channels == 4) {
        for (png_uint_32 x = 0; x < w; ++x) {
            colour[3 * x] = in[4 * x];
            colour[3 * x + 1] = in[4 * x + 1];
            colour[3 * x + 2] = in[4 * x + 2];
            alpha[x] = in[4 * x + 3];
        }
    } else {
        std::memcpy(colour, in, static_cast<size_t>(w) * 3);
    }
}

// Reads the rows and the file's end, inside the recovery point. `buffer`
// holds one row, or every row when the picture is interlaced (`rows` then
// points into it).
void ReadRows(png_structp png, const Header* h, png_bytep buffer, png_bytepp rows, uint8_t* colour, uint8_t* alpha) {
    size_t colourStride = static_cast<size_t>(h->width) * 3;
    if (h->passes > 1) {
        png_read_image(png, rows);
        for (png_uint_32 y = 0; y < h->height; ++y)
            SplitRow(*h, rows[y], colour + y * colourStride, alpha ? alpha + size_t{y} * h->width : nullptr);
    } else {
        for (png_uint_32 y = 0; y < h->height; ++y) {
            png_read_row(png, buffer, nullptr);
            SplitRow(*h, buffer, colour + y * colourStride, alpha ? alpha + size_t{y} * h->width : nullptr);
        }
    }
    png_read_end(png, nullptr);
}

using pngio::ReadStructs;
using pngio::WriteStructs;

// The header and every row, inside the recovery point.
void WriteAll(png_structp png, png_infop info, const TPngImage* image, png_bytep rowBuffer,
              const pngio::MetadataToWrite* metadata) {
    bool alpha = image->HasAlpha();
    png_set_IHDR(png, info, static_cast<png_uint_32>(image->Width()), static_cast<png_uint_32>(image->Height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!alpha && image->Transparent()) {
        TRgb key = ColorToRgb(image->TransparentColor());
        png_color_16 colour{};
        colour.red = key.Red;
        colour.green = key.Green;
        colour.blue = key.Blue;
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    pngio::SetProfile(png, info, *metadata);
    png_write_info(png, info);
    pngio::WriteExif(png, *metadata);
    png_set_bgr(png);
    for (int y = 0; y < image->Height(); ++y) {
        const uint8_t* colour = image->Scanline(y);
        if (alpha) {
            const uint8_t* a = image->AlphaScanline(y);
            for (int x = 0; x < image->Width(); ++x) {
                rowBuffer[4 * x] = colour[3 * x];
                rowBuffer[4 * x + 1] = colour[3 * x + 1];
                rowBuffer[4 * x + 2] = colour[3 * x + 2];
                rowBuffer[4 * x + 3] = a[x];
            }
            png_write_row(png, rowBuffer);
        } else {
            png_write_row(png, colour);
        }
    }
    png_write_end(png, info);
}

void CheckPixelCount(uint64_t width, uint64_t height) {
    if (width * height > kPngImageMaxPixels) throw EPngImageError(kTooLarge);
}

// For each destination column (or row) first..last-1 of a stretch that puts
// `src` pixels onto `dst` starting at `origin`: the nearest source pixel.
std::vector<int> NearestMap(int first, int last, int origin, int64_t dst, int src) {
    std::vector<int> map(static_cast<size_t>(last - first));
    // 128-bit products: the rectangle may be far larger than any picture.
    using Wide = __int128;
    for (int i = first; i < last; ++i) {
        Wide d = Wide{i} - origin;
        map[static_cast<size_t>(i - first)] = static_cast<int>(((2 * d + 1) * src) / (2 * Wide{dst}));
    }
    return map;
}

// The stretch itself, over any target whose rows can be had as BGR bytes:
// rows.Begin(y, x0, x1) gives the bytes of pixels x0..x1-1 of row y,
// rows.End(y, x0, x1) puts them back.
template <class Rows>
void StretchInto(const TPngImage& source, int targetWidth, int targetHeight, const TRect& rect, Rows& rows) {
    int64_t dw = rect.Width(), dh = rect.Height();
    if (source.Empty() || dw <= 0 || dh <= 0) return;
    int x0 = std::max(rect.Left, 0), x1 = std::min(rect.Right, targetWidth);
    int y0 = std::max(rect.Top, 0), y1 = std::min(rect.Bottom, targetHeight);
    if (x0 >= x1 || y0 >= y1) return;

    bool keyed = source.Transparent() && !source.HasAlpha();
    TRgb key = ColorToRgb(source.TransparentColor());
    std::vector<int> mx = NearestMap(x0, x1, rect.Left, dw, source.Width());
    std::vector<int> my = NearestMap(y0, y1, rect.Top, dh, source.Height());
    for (int y = y0; y < y1; ++y) {
        int sy = my[static_cast<size_t>(y - y0)];
        const uint8_t* colour = source.Scanline(sy);
        const uint8_t* alpha = source.AlphaScanline(sy);
        uint8_t* out = rows.Begin(y, x0, x1);
        for (int x = x0; x < x1; ++x) {
            int sx = mx[static_cast<size_t>(x - x0)];
            const uint8_t* p = colour + 3 * sx;
            uint8_t* q = out + 3 * (x - x0);
            if (alpha) {
                unsigned a = alpha[sx];
                if (a == 255) {
                    q[0] = p[0], q[1] = p[1], q[2] = p[2];
                } else if (a != 0) {
                    for (int k = 0; k < 3; ++k) q[k] = static_cast<uint8_t>((p[k] * a + q[k] * (255 - a) + 127) / 255);
                }
            } else if (!(keyed && p[0] == key.Blue && p[1] == key.Green && p[2] == key.Red)) {
                q[0] = p[0], q[1] = p[1], q[2] = p[2];
            }
        }
        rows.End(y, x0, x1);
    }
}

struct TrueColourRows {
    TDibGraphic& dest;
    uint8_t* Begin(int y, int x0, int) { return dest.GetScanLine(y) + 3 * x0; }
    void End(int, int, int) {}
};

// Palette pictures are drawn through colours, each put back as the nearest
// palette entry.
struct PaletteRows {
    TDibGraphic& dest;
    std::vector<uint8_t> row;
    uint8_t* Begin(int y, int x0, int x1) {
        row.resize(static_cast<size_t>(x1 - x0) * 3);
        for (int x = x0; x < x1; ++x) {
            TRgb c = dest.GetRGB(x, y);
            uint8_t* q = &row[static_cast<size_t>(x - x0) * 3];
            q[0] = c.Blue, q[1] = c.Green, q[2] = c.Red;
        }
        return row.data();
    }
    void End(int y, int x0, int x1) {
        for (int x = x0; x < x1; ++x) {
            const uint8_t* q = &row[static_cast<size_t>(x - x0) * 3];
            TRgb c = TRgb{q[0], q[1], q[2], 0};
            if (!(dest.GetRGB(x, y) == c)) dest.SetRGB(x, y, c);
        }
    }
};

// Pixel memory for a new picture: black, and opaque where it has alpha.
struct TBlankPixels {
    TBlankPixels(int width, int height, bool withAlpha) {
        CheckPixelCount(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        Colour = std::make_unique<uint8_t[]>(pixels * 3);
        if (withAlpha) {
            Alpha = std::make_unique_for_overwrite<uint8_t[]>(pixels);
            std::memset(Alpha.get(), 255, pixels);
        }
    }
    std::unique_ptr<uint8_t[]> Colour, Alpha;
};

struct PngRows {
    TPngImage& dest;
    uint8_t* Begin(int y, int x0, int) { return dest.Scanline(y) + 3 * x0; }
    void End(int, int, int) {}
};

}  // namespace

// ---------------------------------------------------------------------------

TPngImage::TPngImage() : canvas_(this) {}
TPngImage::~TPngImage() = default;

void TPngImage::Adopt(int width, int height, std::unique_ptr<uint8_t[]> colour, std::unique_ptr<uint8_t[]> alpha) {
    width_ = width;
    height_ = height;
    colour_ = std::move(colour);
    alpha_ = std::move(alpha);
}

void TPngImage::CreateBlank(int width, int height, bool withAlpha) {
    if (width < 0 || height < 0) throw EPngImageError(kInvalidSize);
    TBlankPixels blank(width, height, withAlpha);
    Adopt(width, height, std::move(blank.Colour), std::move(blank.Alpha));
    alphaFromTrns_ = false;
    transparent_ = false;
    Metadata.reset();
}

void TPngImage::LoadFromFile(const std::string& fileName) {
    WithFileNamedInErrors(fileName, [&] {
        TFileStream stream(fileName, FileMode::OpenRead);
        LoadFromStream(stream);
    });
}

void TPngImage::LoadFromStream(TStream& stream) {
    png_byte signature[8] = {};
    if (stream.Read(signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0) throw EPngImageError(kNotPng);

    PngIo io;
    io.stream = &stream;
    ReadStructs s;
    if (const char* failed = pngio::CreateReader(s, io)) throw EPngImageError(failed);
    // Only IHDR, PLTE, tRNS, IDAT and IEND matter here, and the photo's
    // metadata; skipping the rest also spares allocating what a damaged
    // text chunk claims.
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    pngio::KeepMetadataChunks(s.png);

    Header h;
    if (!pngio::Guarded(s.png, s.info, ReadHeaderStep, &h)) RaiseFailure(io);
    CheckPixelCount(h.width, h.height);
    if (!pngio::DataCanHold(stream, h.width, h.height, h.bitDepth, h.colorType)) throw EPngImageError(kTruncated);
    size_t pixels = size_t{h.width} * h.height;
    bool withAlpha = h.colorType == PNG_COLOR_TYPE_GRAY_ALPHA || h.colorType == PNG_COLOR_TYPE_RGB_ALPHA || h.trns;
    if (h.rowBytes < static_cast<size_t>(h.width) * (h.colorType == PNG_COLOR_TYPE_PALETTE ? 1 : withAlpha ? 4 : 3))
        throw EPngImageError(kNotPng);

    // Every byte is written by the rows below before the picture is used.
    auto colour = std::make_unique_for_overwrite<uint8_t[]>(pixels * 3);
    std::unique_ptr<uint8_t[]> alpha;
    if (withAlpha) alpha = std::make_unique_for_overwrite<uint8_t[]>(pixels);
    std::vector<png_byte> buffer(h.passes > 1 ? h.rowBytes * h.height : h.rowBytes);
    std::vector<png_bytep> rows;
    if (h.passes > 1) {
        rows.resize(h.height);
        for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = buffer.data() + size_t{y} * h.rowBytes;
    }
    auto readRows = [&](png_structp png, png_infop) {
        ReadRows(png, &h, buffer.data(), rows.data(), colour.get(), alpha.get());
    };
    if (!pngio::Guarded(s.png, s.info, readRows)) RaiseFailure(io);

    Adopt(static_cast<int>(h.width), static_cast<int>(h.height), std::move(colour), std::move(alpha));
    Metadata = pngio::ReadMetadata(s.png, s.info, static_cast<int>(h.width), static_cast<int>(h.height));
    alphaFromTrns_ = h.trns;
    transparent_ = false;
    transparentColor_ = clWhite;
}

void TPngImage::SaveToFile(const std::string& fileName) const {
    WithFileNamedInErrors(fileName, [&] {
        if (Empty()) throw EPngImageError(kEmpty);
        WriteFileSafely(fileName, [this](TStream& stream) { SaveToStream(stream); });
    });
}

void TPngImage::SaveToStream(TStream& stream) const {
    if (Empty()) throw EPngImageError(kEmpty);
    PngIo io;
    io.stream = &stream;
    WriteStructs s;
    if (const char* failed = pngio::CreateWriter(s, io)) throw EPngImageError(failed);
    std::vector<png_byte> row(HasAlpha() ? static_cast<size_t>(width_) * 4 : 0);
    const pngio::MetadataToWrite metadata = pngio::MetadataFor(Metadata.get(), width_, height_, true);
    auto writeAll = [&](png_structp png, png_infop info) { WriteAll(png, info, this, row.data(), &metadata); };
    if (!pngio::Guarded(s.png, s.info, writeAll)) RaiseFailure(io);
}

void TPngImage::Assign(const TPngImage& source) {
    if (&source == this) return;
    size_t pixels = static_cast<size_t>(source.width_) * static_cast<size_t>(source.height_);
    std::unique_ptr<uint8_t[]> colour, alpha;
    if (source.colour_) {
        colour = std::make_unique_for_overwrite<uint8_t[]>(pixels * 3);
        std::memcpy(colour.get(), source.colour_.get(), pixels * 3);
    }
    if (source.alpha_) {
        alpha = std::make_unique_for_overwrite<uint8_t[]>(pixels);
        std::memcpy(alpha.get(), source.alpha_.get(), pixels);
    }
    Adopt(source.width_, source.height_, std::move(colour), std::move(alpha));
    transparent_ = source.transparent_;
    transparentColor_ = source.transparentColor_;
    alphaFromTrns_ = source.alphaFromTrns_;
    Metadata = source.Metadata;
}

uint8_t* TPngImage::Scanline(int row) {
    return const_cast<uint8_t*>(static_cast<const TPngImage*>(this)->Scanline(row));
}

const uint8_t* TPngImage::Scanline(int row) const {
    if (row < 0 || row >= height_ || !colour_) return nullptr;
    return colour_.get() + static_cast<size_t>(row) * static_cast<size_t>(width_) * 3;
}

uint8_t* TPngImage::AlphaScanline(int row) {
    return const_cast<uint8_t*>(static_cast<const TPngImage*>(this)->AlphaScanline(row));
}

const uint8_t* TPngImage::AlphaScanline(int row) const {
    if (row < 0 || row >= height_ || !alpha_) return nullptr;
    return alpha_.get() + static_cast<size_t>(row) * static_cast<size_t>(width_);
}

void TPngImage::Resize(int width, int height) {
    if (width < 1 || height < 1) throw EPngImageError(kInvalidSize);
    TBlankPixels blank(width, height, alpha_ != nullptr);
    std::unique_ptr<uint8_t[]> colour = std::move(blank.Colour), alpha = std::move(blank.Alpha);
    int keepW = std::min(width, width_), keepH = std::min(height, height_);
    for (int y = 0; y < keepH; ++y) {
        std::memcpy(colour.get() + static_cast<size_t>(y) * width * 3, Scanline(y), static_cast<size_t>(keepW) * 3);
        if (alpha)
            std::memcpy(alpha.get() + static_cast<size_t>(y) * width, AlphaScanline(y), static_cast<size_t>(keepW));
    }
    Adopt(width, height, std::move(colour), std::move(alpha));
}

void TPngImage::SetTransparentColor(TColor color) {
    if (alpha_ && !alphaFromTrns_) throw EPngImageError(kAlphaTransparency);
    // The file's transparency (its tRNS, read as alpha) gives way to the
    // chosen colour, as a file can hold only one of them.
    alpha_.reset();
    alphaFromTrns_ = false;
    transparentColor_ = color;
}

void TPngImage::Draw(TCanvas& canvas, const TRect& rect) const {
    TDibGraphic& dest = canvas.Target();
    if (dest.IsEmpty()) return;
    if (dest.ImageFormat() == ifTrueColor) {
        TrueColourRows rows{dest};
        StretchInto(*this, dest.Width(), dest.Height(), rect, rows);
    } else {
        PaletteRows rows{dest, {}};
        StretchInto(*this, dest.Width(), dest.Height(), rect, rows);
    }
}

void TPngImage::Draw(TPngCanvas& canvas, const TRect& rect) const {
    TPngImage& dest = canvas.Target();
    if (&dest == this) {
        // Drawing a picture onto itself reads what it writes: draw a copy.
        TPngImage copy;
        copy.Assign(*this);
        copy.Draw(canvas, rect);
        return;
    }
    PngRows rows{dest};
    StretchInto(*this, dest.Width(), dest.Height(), rect, rows);
}

void TPngCanvas::FillRect(const TRect& rect) {
    TPngImage& img = *target_;
    if (Brush.Style != bsSolid || img.Empty()) return;
    int x0 = std::max(rect.Left, 0), x1 = std::min(rect.Right, img.Width());
    int y0 = std::max(rect.Top, 0), y1 = std::min(rect.Bottom, img.Height());
    if (x0 >= x1 || y0 >= y1) return;
    TRgb c = ColorToRgb(Brush.Color);
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = img.Scanline(y);
        for (int x = x0; x < x1; ++x) {
            row[3 * x] = c.Blue;
            row[3 * x + 1] = c.Green;
            row[3 * x + 2] = c.Red;
        }
    }
}

void TPngCanvas::StretchDraw(const TRect& rect, const TPngImage& picture) { picture.Draw(*this, rect); }

}  // namespace sw
