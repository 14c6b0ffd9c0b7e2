// TIFF over libtiff. Pages are read by one of five routes: 16-bit samples
// cut to their high byte, fax scanlines copied as they are, tiles of
// bilevel and grey pages copied one at a time, libtiff's RGBA rendering for
// everything the image model cannot take row by row (other tiles, JPEG,
// CMYK, YCbCr, palettes, separate planes, unusual depths), and encoded
// strips for the rest. A strip, tile or scanline the library cannot decode
// leaves its rows as they were: a damaged fax still shows what survived. A
// page the library cannot render at all is an error, never a blank picture.
#include "formats/tiff/tiff.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/tiff/tiff_io.h"
#include "image/file_names.h"
#include "image/format_table.h"
#include "image/image_transform.h"
#include "image/limits.h"
#include "image/rotate_transform.h"
#include "image/stream.h"

namespace sw {

using tiffio::RaiseTiffError;
using tiffio::SetFloatField;
using tiffio::SetIntField;
using tiffio::SetStringField;
using tiffio::TiffFile;

// The picture's tag slots are the tags tiff_io registers with the library.
static_assert(TTiffGraphic::kCustomTagCount == tiffio::kUserTagCount);
static_assert(TTiffGraphic::kFirstCustomTag == tiffio::kFirstUserTag);

namespace {

constexpr uint16_t kCompressionCodes[] = {
    COMPRESSION_NONE,       // tcNone
    COMPRESSION_PACKBITS,   // tcPackbits
    COMPRESSION_CCITTFAX3,  // tcGroup3_1d
    COMPRESSION_CCITTFAX3,  // tcGroup3_2d
    COMPRESSION_CCITTFAX4,  // tcGroup4
    32946,                  // tcZLib: the Deflate code of the first Deflate TIFFs
    COMPRESSION_JPEG,       // tcJPEG
    COMPRESSION_LZW,        // tcLZW
};

bool IsCcitt(TTiffCompression c) { return c == tcGroup3_1d || c == tcGroup3_2d || c == tcGroup4; }

// The nine named string tags and the properties that hold them.
struct NamedTag {
    uint32_t tag;
    std::string TTiffGraphic::*field;
};
constexpr NamedTag kNamedTags[] = {
    {TIFFTAG_DOCUMENTNAME, &TTiffGraphic::DocumentNameTag},
    {TIFFTAG_IMAGEDESCRIPTION, &TTiffGraphic::ImageDescriptionTag},
    {TIFFTAG_MAKE, &TTiffGraphic::ScannerMakeTag},
    {TIFFTAG_MODEL, &TTiffGraphic::ScannerModelTag},
    {TIFFTAG_PAGENAME, &TTiffGraphic::PageNameTag},
    {TIFFTAG_SOFTWARE, &TTiffGraphic::SoftwareTag},
    {TIFFTAG_DATETIME, &TTiffGraphic::DateTimeTag},
    {TIFFTAG_ARTIST, &TTiffGraphic::ArtistTag},
    {TIFFTAG_HOSTCOMPUTER, &TTiffGraphic::HostComputerTag},
};

std::string GetStringTag(TIFF* tif, uint32_t tag) {
    const char* value = nullptr;
    if (TIFFGetField(tif, tag, &value) == 1 && value) return value;
    return {};
}

// A TIFF resolution as whole dots per inch; centimetres are converted.
uint16_t ResolutionToDpi(float value, uint16_t unit) {
    double dpi = (unit == RESUNIT_INCH || unit == RESUNIT_NONE) ? value : value * 2.54;
    if (!(dpi > 0)) return 0;
    return static_cast<uint16_t>(std::min(65535.0, std::nearbyint(dpi)));
}

// The most a codec can expand one stored byte into, so that a directory
// that claims more pixels than its strips can hold is refused before the
// picture is allocated.
uint64_t BestExpansion(uint16_t code, uint32_t width) {
    switch (code) {
        case COMPRESSION_NONE: return 1;
        case COMPRESSION_PACKBITS: return 64;  // two bytes make a run of 128
        case COMPRESSION_LZW: return 4096;     // one 12-bit code, one 4096-byte string at most
        case COMPRESSION_ADOBE_DEFLATE:
        case 32946: return ImageLimits().DeflateExpansion;
        case COMPRESSION_JPEG: return 1024;
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
        case COMPRESSION_CCITTRLEW: return uint64_t(width) + 64;  // a blank Group 4 row takes one bit
        default: return 65536;
    }
}

// Stored bytes of the page's strips or tiles.
uint64_t StoredBytes(TIFF* tif) {
    uint64_t* counts = nullptr;
    uint32_t n = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint32_t tag = TIFFIsTiled(tif) ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
    if (TIFFGetField(tif, tag, &counts) != 1 || !counts) return 0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += counts[i];
    return sum;
}

// --- Turning the page ------------------------------------------------------------

// Left-right mirror in place.
void Mirror(TDibGraphic& img) {
    const int w = img.Width();
    const TGetPixelFunc get = img.GetPixelFunc();
    const TSetPixelProc set = img.SetPixelProc();
    for (int y = 0; y < img.Height(); ++y) {
        uint8_t* row = img.GetScanLine(y);
        for (int x = 0, m = w - 1; x < m; ++x, --m) {
            int left = get(row, x);
            set(row, x, get(row, m));
            set(row, m, left);
        }
    }
}

void Rotate(TDibGraphic& img, double angle) {
    TRotateTransform rotate;
    rotate.Angle = angle;
    rotate.Apply(img);
}

// Orientation says where the stored first row and column belong on the
// page. The mirrored ones (2, 4, 5, 7) are a turn and a left-right mirror.
void ApplyOrientation(TDibGraphic& img, uint16_t orientation) {
    switch (orientation) {
        case ORIENTATION_TOPRIGHT: Mirror(img); break;
        case ORIENTATION_BOTRIGHT: Rotate(img, 180); break;
        case ORIENTATION_BOTLEFT:
            Rotate(img, 180);
            Mirror(img);
            break;
        case ORIENTATION_LEFTTOP:
            Rotate(img, 90);
            Mirror(img);
            break;
        case ORIENTATION_RIGHTTOP: Rotate(img, 90); break;
        case ORIENTATION_RIGHTBOT:
            Rotate(img, 270);
            Mirror(img);
            break;
        case ORIENTATION_LEFTBOT: Rotate(img, 270); break;
        default: break;
    }
}

// The TIFF date form: 2024:05:17 13:04:59.
std::string LocalDateTime() { return LocalTimeText("%Y:%m:%d %H:%M:%S"); }

// --- Copying a page as it is stored ----------------------------------------------

// Fields of the library's own directory, copied through their typed
// accessors. Compression comes before the fields its codec owns.
constexpr uint32_t kLongFields[] = {TIFFTAG_SUBFILETYPE, TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP,
                                    TIFFTAG_TILEWIDTH,   TIFFTAG_TILELENGTH, TIFFTAG_IMAGEDEPTH,  TIFFTAG_TILEDEPTH};
constexpr uint32_t kShortFields[] = {TIFFTAG_COMPRESSION,     TIFFTAG_BITSPERSAMPLE,  TIFFTAG_SAMPLESPERPIXEL,
                                     TIFFTAG_PLANARCONFIG,    TIFFTAG_PHOTOMETRIC,    TIFFTAG_FILLORDER,
                                     TIFFTAG_ORIENTATION,     TIFFTAG_THRESHHOLDING,  TIFFTAG_MINSAMPLEVALUE,
                                     TIFFTAG_MAXSAMPLEVALUE,  TIFFTAG_RESOLUTIONUNIT, TIFFTAG_SAMPLEFORMAT,
                                     TIFFTAG_YCBCRPOSITIONING};
constexpr uint32_t kFloatFields[] = {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION, TIFFTAG_XPOSITION, TIFFTAG_YPOSITION};
constexpr uint32_t kShortPairFields[] = {TIFFTAG_PAGENUMBER, TIFFTAG_HALFTONEHINTS, TIFFTAG_YCBCRSUBSAMPLING};

// Custom fields that point at other places of the source file: copied,
// they would point into the new file at random.
bool PointsIntoTheFile(uint32_t tag) {
    switch (tag) {
        case TIFFTAG_SUBIFD:
        case TIFFTAG_EXIFIFD:
        case TIFFTAG_GPSIFD:
        case TIFFTAG_INTEROPERABILITYIFD:
        case TIFFTAG_FREEOFFSETS:
        case TIFFTAG_FREEBYTECOUNTS:
        case TIFFTAG_JPEGIFOFFSET:
        case TIFFTAG_JPEGIFBYTECOUNT:
        case TIFFTAG_JPEGQTABLES:
        case TIFFTAG_JPEGDCTABLES:
        case TIFFTAG_JPEGACTABLES: return true;
        default: return false;
    }
}

// Copies one field the library keeps in its list of custom values (the
// string tags, ours among them, and every tag it does not know), in the
// calling form its definition asks for.
void CopyCustomField(TIFF* in, TIFF* out, uint32_t tag) {
    const TIFFField* field = TIFFFieldWithTag(in, tag);
    if (!field || PointsIntoTheFile(tag)) return;
    const TIFFDataType type = TIFFFieldDataType(field);
    const int passCount = TIFFFieldPassCount(field);
    const int readCount = TIFFFieldReadCount(field);
    const int writeCount = TIFFFieldWriteCount(field);
    const TIFFField* target = TIFFFindField(out, tag, TIFF_ANY);
    if (!target) {
        // A tag the library does not know gets the same definition in the
        // new file. The library keeps a pointer to the name: the source's
        // definition holds it until the source moves to its next page, and
        // by then this page is written and the new file has dropped the
        // definition again.
        TIFFFieldInfo info{
            tag, static_cast<short>(readCount),         static_cast<short>(writeCount),         type, FIELD_CUSTOM,
            1,   static_cast<unsigned char>(passCount), const_cast<char*>(TIFFFieldName(field))};
        if (TIFFMergeFieldInfo(out, &info, 1) != 0) return;
        target = TIFFFindField(out, tag, TIFF_ANY);
    }
    if (!target || TIFFFieldPassCount(target) != passCount || TIFFFieldReadCount(target) != readCount ||
        TIFFFieldWriteCount(target) != writeCount)
        return;
    int ok = 1;
    if (passCount) {
        void* data = nullptr;
        if (readCount == TIFF_VARIABLE2) {
            uint32_t count = 0;
            if (TIFFGetField(in, tag, &count, &data) == 1) ok = TIFFSetField(out, tag, count, data);
        } else {
            uint16_t count = 0;
            if (TIFFGetField(in, tag, &count, &data) == 1) ok = TIFFSetField(out, tag, int(count), data);
        }
    } else if (type == TIFF_ASCII || readCount != 1) {
        void* data = nullptr;
        if (TIFFGetField(in, tag, &data) == 1 && data) ok = TIFFSetField(out, tag, data);
    } else {
        switch (type) {
            case TIFF_BYTE:
            case TIFF_SBYTE:
            case TIFF_UNDEFINED: {
                uint8_t v = 0;
                if (TIFFGetField(in, tag, &v) == 1) ok = TIFFSetField(out, tag, int(v));
                break;
            }
            case TIFF_SHORT:
            case TIFF_SSHORT: {
                uint16_t v = 0;
                if (TIFFGetField(in, tag, &v) == 1) ok = TIFFSetField(out, tag, int(v));
                break;
            }
            case TIFF_LONG:
            case TIFF_SLONG:
            case TIFF_IFD: {
                uint32_t v = 0;
                if (TIFFGetField(in, tag, &v) == 1) ok = TIFFSetField(out, tag, v);
                break;
            }
            case TIFF_LONG8:
            case TIFF_SLONG8:
            case TIFF_IFD8: {
                uint64_t v = 0;
                if (TIFFGetField(in, tag, &v) == 1) ok = TIFFSetField(out, tag, v);
                break;
            }
            case TIFF_DOUBLE: {
                double v = 0;
                if (TIFFGetField(in, tag, &v) == 1) ok = TIFFSetField(out, tag, v);
                break;
            }
            case TIFF_FLOAT:
            case TIFF_RATIONAL:
            case TIFF_SRATIONAL: {
                // Kept as a float or a double, as the definition says;
                // given back as a double either way.
                if (TIFFFieldSetGetSize(field) == 8) {
                    double v = 0;
                    if (TIFFGetField(in, tag, &v) == 1) ok = TIFFSetField(out, tag, v);
                } else {
                    float v = 0;
                    if (TIFFGetField(in, tag, &v) == 1) ok = TIFFSetField(out, tag, double(v));
                }
                break;
            }
            default: break;
        }
    }
    if (ok != 1) RaiseTiffError(out, "TIFFSetField: Tag = " + std::to_string(tag));
}

// The source's current page into the new file's current directory: its
// fields, then its strips or tiles as they are stored, never decoded
// (tiffcp's raw copy).
void CopyPage(TIFF* in, TiffFile& outFile, int64_t sourceSize) {
    TIFF* out = outFile;
    for (uint32_t tag : kShortFields) {
        uint16_t v = 0;
        if (TIFFGetField(in, tag, &v) == 1) SetIntField(out, tag, v);
    }
    for (uint32_t tag : kLongFields) {
        uint32_t v = 0;
        if (TIFFGetField(in, tag, &v) == 1) SetIntField(out, tag, v);
    }
    for (uint32_t tag : kFloatFields) {
        float v = 0;
        if (TIFFGetField(in, tag, &v) == 1) SetFloatField(out, tag, v);
    }
    for (uint32_t tag : kShortPairFields) {
        uint16_t a = 0, b = 0;
        if (TIFFGetField(in, tag, &a, &b) == 1 && TIFFSetField(out, tag, int(a), int(b)) != 1)
            RaiseTiffError(out, "TIFFSetIntField: Tag = " + std::to_string(tag));
    }
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) == 1 &&
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, int(extraCount), extra) != 1)
        RaiseTiffError(out, "TIFFSetIntField: Tag = " + std::to_string(TIFFTAG_EXTRASAMPLES));
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue) == 1) tiffio::SetColormap(out, red, green, blue);
    if (TIFFGetField(in, TIFFTAG_TRANSFERFUNCTION, &red, &green, &blue) == 1) {
        // One curve, or three for colour: the library decides by the
        // samples already set, the same way for both files.
        if (TIFFSetField(out, TIFFTAG_TRANSFERFUNCTION, red, green, blue) != 1)
            RaiseTiffError(out, "TIFFSetField: Tag = " + std::to_string(TIFFTAG_TRANSFERFUNCTION));
    }
    // Fields of the codecs, known only when the compression is.
    uint16_t predictor = 0;
    if (TIFFGetField(in, TIFFTAG_PREDICTOR, &predictor) == 1) SetIntField(out, TIFFTAG_PREDICTOR, predictor);
    uint32_t options = 0;
    if (TIFFGetField(in, TIFFTAG_GROUP3OPTIONS, &options) == 1) SetIntField(out, TIFFTAG_GROUP3OPTIONS, options);
    if (TIFFGetField(in, TIFFTAG_GROUP4OPTIONS, &options) == 1) SetIntField(out, TIFFTAG_GROUP4OPTIONS, options);
    uint32_t tablesSize = 0;
    void* tables = nullptr;
    if (TIFFGetField(in, TIFFTAG_JPEGTABLES, &tablesSize, &tables) == 1 && tablesSize &&
        TIFFSetField(out, TIFFTAG_JPEGTABLES, tablesSize, tables) != 1)
        RaiseTiffError(out, "TIFFSetField: Tag = " + std::to_string(TIFFTAG_JPEGTABLES));

    const int custom = TIFFGetTagListCount(in);
    for (int i = 0; i < custom; ++i) CopyCustomField(in, out, TIFFGetTagListEntry(in, i));

    const bool tiled = TIFFIsTiled(in) != 0;
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
    uint64_t* counts = nullptr;
    if (TIFFGetField(in, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || !counts)
        RaiseTiffError(in, "TIFFReadRawStrip");
    std::vector<uint8_t> buffer;
    for (uint32_t i = 0; i < pieces; ++i) {
        // A count the file cannot hold is a damaged page, not a reason to
        // allocate it.
        if (counts[i] > static_cast<uint64_t>(sourceSize))
            RaiseTiffError(tiled ? "TIFFReadRawTile: the page's data runs past the end of the file"
                                 : "TIFFReadRawStrip: the page's data runs past the end of the file");
        const tmsize_t size = static_cast<tmsize_t>(counts[i]);
        if (size == 0) continue;
        buffer.resize(static_cast<size_t>(size));
        if (tiled) {
            if (TIFFReadRawTile(in, i, buffer.data(), size) != size) RaiseTiffError(in, "TIFFReadRawTile");
            if (TIFFWriteRawTile(out, i, buffer.data(), size) != size) {
                outFile.RethrowStreamError();
                RaiseTiffError(out, "TIFFWriteRawTile");
            }
        } else {
            if (TIFFReadRawStrip(in, i, buffer.data(), size) != size) RaiseTiffError(in, "TIFFReadRawStrip");
            if (TIFFWriteRawStrip(out, i, buffer.data(), size) != size) {
                outFile.RethrowStreamError();
                RaiseTiffError(out, "TIFFWriteRawStrip");
            }
        }
    }
}

// The page's colour map as a palette of at most 256 entries; false when the
// file has none.
bool ReadColormap(TIFF* tif, uint16_t bits, TMaxLogPalette& palette) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || !red || !green || !blue) return false;
    const uint32_t mapSize = bits <= 16 ? 1u << bits : 256u;
    // 16-bit maps are the rule; some writers store 8-bit values.
    bool sixteenBit = false;
    for (uint32_t i = 0; i < mapSize && !sixteenBit; ++i)
        sixteenBit = red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
    const uint32_t entries = std::min<uint32_t>(mapSize, 256);
    palette.palVersion = 0x300;
    palette.palNumEntries = static_cast<uint16_t>(entries);
    for (uint32_t i = 0; i < entries; ++i) {
        auto scale = [&](uint16_t v) { return static_cast<uint8_t>(sixteenBit ? uint32_t(v) * 255 / 65535 : v); };
        palette.palPalEntry[i] = TPaletteEntry{scale(red[i]), scale(green[i]), scale(blue[i]), 0};
    }
    return true;
}

// The compression a loaded page keeps for saving; any other code is
// refused.
TTiffCompression LoadedCompression(TIFF* tif, uint16_t code) {
    switch (code) {
        case COMPRESSION_NONE: return tcNone;
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTRLEW: return tcGroup3_1d;
        case COMPRESSION_CCITTFAX3: {
            uint32_t options = 0;
            bool twoD = TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options) == 1 && (options & GROUP3OPT_2DENCODING);
            return twoD ? tcGroup3_2d : tcGroup3_1d;
        }
        case COMPRESSION_CCITTFAX4: return tcGroup4;
        case COMPRESSION_LZW: return tcLZW;
        case COMPRESSION_JPEG: return tcJPEG;
        case COMPRESSION_PACKBITS: return tcPackbits;
        // Code 8 is the same Deflate as 32946 under the number the TIFF
        // standard later gave it, and the one today's writers use.
        case COMPRESSION_ADOBE_DEFLATE:
        case 32946: return tcZLib;
        default: RaiseTiffError(Format("Unsupported compression tag, %d", code));
    }
}

// --- The read routes ---------------------------------------------------------

// What the read routes need to know of a page; the picture has been made
// to its size and format.
struct PageShape {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1;
    uint16_t code = COMPRESSION_NONE;
    uint64_t scanline = 0;   // bytes of a decoded row
    uint32_t pixelSize = 1;  // bytes of a decoded pixel, at least 1
    TImageFormat format = ifTrueColor;
    uint32_t tileWidth = 0, tileLength = 0;
    uint64_t tileRowBytes = 0, tileBytes = 0;  // of one decoded tile, the page's rows only
};

// Bilevel and grey tiles, one at a time, straight into the picture's rows;
// 16-bit samples keep their high byte.
void ReadTiles(TIFF* tif, TDibGraphic& img, const PageShape& page, uint8_t& lastPercent) {
    const int h = static_cast<int>(page.height);
    const size_t rowBytes = static_cast<size_t>(img.ScanLineSize());
    const TSetPixelProc set = img.SetPixelProc();
    std::unique_ptr<uint8_t[]> tile(new uint8_t[static_cast<size_t>(page.tileBytes)]);
    for (uint64_t ty = 0; ty < page.height; ty += page.tileLength) {
        lastPercent = ReportProgress(&img, static_cast<int64_t>(ty), 0, h, lastPercent, img.OnReadWriteProgress);
        const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(page.tileLength, page.height - ty));
        for (uint64_t tx = 0; tx < page.width; tx += page.tileWidth) {
            const uint32_t cols = static_cast<uint32_t>(std::min<uint64_t>(page.tileWidth, page.width - tx));
            const uint32_t index = TIFFComputeTile(tif, static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), 0, 0);
            const tmsize_t want = static_cast<tmsize_t>(page.tileRowBytes * rows);
            const bool ok = TIFFReadEncodedTile(tif, index, tile.get(), want) == want;
            const size_t at = static_cast<size_t>(tx * (page.bits == 16 ? 8 : page.bits) / 8);
            const size_t count = (size_t(cols) * (page.bits == 16 ? 8 : page.bits) + 7) / 8;
            for (uint32_t r = 0; r < rows; ++r) {
                uint8_t* row = img.GetScanLine(static_cast<int>(ty + r));
                const uint8_t* src = tile.get() + size_t(r) * page.tileRowBytes;
                if (!ok) {
                    // A tile that fails leaves its pixels clear.
                    std::memset(row + at, 0, std::min(count, rowBytes - at));
                } else if (page.bits == 16) {
                    for (uint32_t c = 0; c < cols; ++c) {
                        uint16_t value;
                        std::memcpy(&value, src + size_t(c) * 2, 2);
                        set(row, static_cast<int>(tx + c), value >> 8);
                    }
                } else {
                    std::memcpy(row + at, src, std::min(count, rowBytes - at));
                }
            }
        }
    }
    // The bits beyond the last pixel of each row are left as the
    // tiles had them; they are not part of the picture.
}

// Row by row through the library's scanline reader: 16-bit grey or palette
// samples cut to their high byte, or fax rows copied as they are. A row the
// library cannot decode keeps what the picture held.
void ReadScanlines(TIFF* tif, TDibGraphic& img, const PageShape& page, bool highBytes, uint8_t& lastPercent) {
    const int w = static_cast<int>(page.width), h = static_cast<int>(page.height);
    const size_t rowBytes = static_cast<size_t>(img.ScanLineSize());
    const TSetPixelProc set = img.SetPixelProc();
    std::vector<uint8_t> line(static_cast<size_t>(page.scanline));
    for (int y = 0; y < h; ++y) {
        lastPercent = ReportProgress(&img, y, 0, h - 1, lastPercent, img.OnReadWriteProgress);
        if (TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(y), 0) != 1) continue;
        uint8_t* row = img.GetScanLine(y);
        if (highBytes) {
            const int count = static_cast<int>(std::min<uint64_t>(uint64_t(w), page.scanline / 2));
            const auto* values = reinterpret_cast<const uint16_t*>(line.data());
            for (int x = 0; x < count; ++x) set(row, x, values[x] >> 8);
        } else {
            std::memcpy(row, line.data(), std::min<size_t>(line.size(), rowBytes));
        }
    }
}

// Through the library's RGBA rendering, for everything the picture cannot
// take row by row. A page it fails to render is an error.
void ReadRgba(TiffFile& file, TDibGraphic& img, const PageShape& page, uint8_t& lastPercent) {
    TIFF* tif = file;
    const int w = static_cast<int>(page.width), h = static_cast<int>(page.height);
    lastPercent = ReportProgress(&img, 5, 0, 100, lastPercent, img.OnReadWriteProgress);
    std::unique_ptr<uint32_t[]> raster(new uint32_t[size_t(page.width) * page.height]);
    lastPercent = ReportProgress(&img, 10, 0, 100, lastPercent, img.OnReadWriteProgress);
    TIFFRGBAImage rgba;
    char rgbaMessage[1024] = "";
    file.ClearReason();
    if (TIFFRGBAImageBegin(&rgba, tif, 1, rgbaMessage) != 1)
        RaiseTiffError(std::string("TIFFReadRGBAImage: ") + rgbaMessage);
    // Rows in stored order, the last first: the orientation step after
    // the route turns every route's page the same way.
    rgba.req_orientation = ORIENTATION_BOTLEFT;
    rgba.orientation = ORIENTATION_TOPLEFT;
    const bool ok = TIFFRGBAImageGet(&rgba, raster.get(), page.width, page.height) == 1;
    TIFFRGBAImageEnd(&rgba);
    // A failure must not pass for a picture.
    if (!ok) RaiseTiffError(tif, "TIFFReadRGBAImage");
    lastPercent = ReportProgress(&img, 80, 0, 100, lastPercent, img.OnReadWriteProgress);
    for (int i = 0; i < h; ++i) {
        const uint32_t* src = raster.get() + size_t(i) * page.width;
        const int y = h - 1 - i;
        if (page.format == ifTrueColor) {
            uint8_t* row = img.GetScanLine(y);
            for (int x = 0; x < w; ++x, row += 3) {
                row[0] = static_cast<uint8_t>(TIFFGetB(src[x]));
                row[1] = static_cast<uint8_t>(TIFFGetG(src[x]));
                row[2] = static_cast<uint8_t>(TIFFGetR(src[x]));
            }
        } else {
            for (int x = 0; x < w; ++x) img.SetRGB(x, y, MakeRgb(TIFFGetR(src[x]), TIFFGetG(src[x]), TIFFGetB(src[x])));
        }
    }
    lastPercent = ReportProgress(&img, 90, 0, 100, lastPercent, img.OnReadWriteProgress);
}

// Encoded strips of samples the picture stores as they are (or, for 24 and
// 32 bits, in its B,G,R order).
void ReadStrips(TIFF* tif, TDibGraphic& img, const PageShape& page, int rowsPerStrip, uint8_t& lastPercent) {
    const int w = static_cast<int>(page.width), h = static_cast<int>(page.height);
    const size_t rowBytes = static_cast<size_t>(img.ScanLineSize());
    auto storeRow = [&](const uint8_t* src, int y) {
        uint8_t* row = img.GetScanLine(y);
        if ((page.pixelSize == 3 || page.pixelSize == 4) && page.format == ifTrueColor &&
            uint64_t(w) * page.pixelSize <= page.scanline) {
            for (int x = 0; x < w; ++x, src += page.pixelSize, row += 3) {
                row[0] = src[2];
                row[1] = src[1];
                row[2] = src[0];
            }
        } else if (page.pixelSize == 3 || page.pixelSize == 4) {
            std::memset(row, 0, rowBytes);
            const int count = static_cast<int>(std::min<uint64_t>(uint64_t(w), page.scanline / page.pixelSize));
            for (int x = 0; x < count; ++x, src += page.pixelSize) img.SetRGB(x, y, MakeRgb(src[0], src[1], src[2]));
        } else {
            const size_t copied = std::min<size_t>(static_cast<size_t>(page.scanline), rowBytes);
            std::memcpy(row, src, copied);
            std::memset(row + copied, 0, rowBytes - copied);
        }
    };
    // The library's Deflate decoder is fastest on whole strips, and
    // PackBits runs may cross rows (PDF run-length data arrives this
    // way); the others decode row by row into a buffer that stays in the
    // cache.
    // Either way a strip that fails anywhere leaves all its rows clear.
    const bool wholeStrips =
        page.code == COMPRESSION_ADOBE_DEFLATE || page.code == 32946 || page.code == COMPRESSION_PACKBITS;
    const tmsize_t stripSize = wholeStrips ? TIFFStripSize(tif) : static_cast<tmsize_t>(page.scanline);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(std::max<tmsize_t>(stripSize, 1))]);
    const int step = rowsPerStrip;
    for (int r = 0; r < h; r = (h - r > step) ? r + step : h) {
        lastPercent = ReportProgress(&img, r, 0, h, lastPercent, img.OnReadWriteProgress);
        const int n = std::min(step, h - r);
        bool ok;
        if (wholeStrips) {
            const tmsize_t want = static_cast<tmsize_t>(n) * static_cast<tmsize_t>(page.scanline);
            ok = want <= stripSize &&
                 TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, static_cast<uint32_t>(r), 0), buffer.get(), want) >= 0;
            for (int i = 0; ok && i < n; ++i) storeRow(buffer.get() + size_t(i) * page.scanline, r + i);
        } else {
            ok = true;
            for (int i = 0; ok && i < n; ++i) {
                ok = TIFFReadScanline(tif, buffer.get(), static_cast<uint32_t>(r + i), 0) == 1;
                if (ok) storeRow(buffer.get(), r + i);
            }
        }
        if (!ok)
            for (int i = 0; i < n; ++i) std::memset(img.GetScanLine(r + i), 0, rowBytes);
    }
}

}  // namespace

std::string TiffCompressionName(TTiffCompression compression) {
    switch (compression) {
        case tcNone: return "None";
        case tcPackbits: return "Packbits";
        case tcGroup3_1d: return "CCITT Group 3, 1D";
        case tcGroup3_2d: return "CCITT Group 3, 2D";
        case tcGroup4: return "CCITT Group 4";
        case tcZLib: return "ZLib";
        case tcJPEG: return "JPEG";
        case tcLZW: return "LZW";
    }
    return {};
}

bool TiffCompressionAllowed(TTiffCompression compression, TImageFormat format) {
    switch (format) {
        case ifBlackWhite: return compression != tcJPEG;
        case ifGray16:
        case ifColor16:
        case ifColor256:
            return compression == tcNone || compression == tcPackbits || compression == tcZLib || compression == tcLZW;
        case ifGray256:
        case ifTrueColor: return !IsCcitt(compression);
    }
    return false;
}

TTiffGraphic::TTiffGraphic() {
    customTags_[0].Read = true;
    customTags_[0].Write = true;
}

void TTiffGraphic::SetCompression(TTiffCompression compression) {
    if (!IsEmpty() && !TiffCompressionAllowed(compression, ImageFormat()))
        throw EOrmelinError(Format("%s compression not supported with %s images",
                                   TiffCompressionName(compression).c_str(), ImageFormatName(ImageFormat()).c_str()));
    compression_ = compression;
}

void TTiffGraphic::SetRowsPerStrip(int64_t rows) {
    rowsPerStrip_ = static_cast<int>(std::clamp<int64_t>(rows, 1, kAllRowsPerStrip));
}

TCustomTiffTag* TTiffGraphic::CustomTags(int index) {
    if (index < 1 || index >= kCustomTagCount) return nullptr;
    return &customTags_[static_cast<size_t>(index)];
}

void TTiffGraphic::NewImage(int width, int height, TImageFormat format, const TMaxLogPalette* palette,
                            uint16_t xDotsPerInch, uint16_t yDotsPerInch) {
    TDibGraphic::NewImage(width, height, format, palette, xDotsPerInch, yDotsPerInch);
    compression_ = format == ifBlackWhite ? tcGroup4 : tcPackbits;
}

void TTiffGraphic::Assign(const TDibGraphic* source) {
    TDibGraphic::Assign(source);
    // A copied picture gets the default compression of its format, as one
    // made by NewImage does.
    if (source && !source->IsEmpty()) compression_ = ImageFormat() == ifBlackWhite ? tcGroup4 : tcPackbits;
    if (auto* tiff = dynamic_cast<const TTiffGraphic*>(source)) {
        rowsPerStrip_ = tiff->rowsPerStrip_;
        JpegQuality = tiff->JpegQuality;
        FillOrderLSB2MSB = tiff->FillOrderLSB2MSB;
    }
}

bool TTiffGraphic::HasFormatSignature(TStream& stream) {
    uint8_t head[4];
    if (stream.Peek(head, 4) < 4) return false;
    return (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42) ||
           (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0);
}

int TTiffGraphic::GetImageCount(TStream& stream) {
    stream.SetPosition(0);
    TiffFile file(stream, "r");
    // One walk down the chain. The library stops at its end and at a
    // directory it has already seen, so a looping chain ends the count.
    int count = 1;
    while (TIFFReadDirectory(file) == 1) ++count;
    return count;
}

void TTiffGraphic::SingleLoadFromStream(TStream& stream, int imageToLoad) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    WithFileAtOffsetZero(stream, [&](TStream& s) {
        TiffFile file(s, "r");
        // One walk to the page; a page the file lacks gives the first.
        if (imageToLoad > 1 && TIFFSetDirectory(file, static_cast<tdir_t>(imageToLoad - 1)) != 1)
            TIFFSetDirectory(file, 0);
        LoadDirectory(file, s.Size(), lastPercent);
    });
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void TTiffGraphic::LoadFromStream(TStream& stream) {
    if (MultiLoad) {
        const int64_t start = stream.Position();
        const int count = GetImageCount(stream);
        stream.SetPosition(start);
        if (count > 1) {
            LoadEveryPage(stream);
            return;
        }
        MultiLoad = false;
    }
    SingleLoadFromStream(stream, ImageToLoad);
}

void TTiffGraphic::LoadEveryPage(TStream& stream) {
    // Every page in one walk down the chain: choosing each page by number
    // would walk the chain again for every page.
    std::vector<std::unique_ptr<TDibGraphic>> pages;
    WithFileAtOffsetZero(stream, [&](TStream& s) {
        TiffFile file(s, "r");
        do {
            auto page = std::make_unique<TTiffGraphic>();
            uint8_t lastPercent = 255;
            page->LoadDirectory(file, s.Size(), lastPercent);
            pages.push_back(std::move(page));
        } while (TIFFReadDirectory(file) == 1);
    });
    for (auto& page : pages) AddFrame(std::move(page));
    SetCurrentFrame(1);
}

void TTiffGraphic::WithFileAtOffsetZero(TStream& stream, const std::function<void(TStream&)>& use) {
    if (stream.Position() == 0) {
        use(stream);
        return;
    }
    // A TIFF's offsets count from its first byte.
    TMemoryStream copy;
    int64_t left = stream.Size() - stream.Position();
    if (left > 0) copy.CopyFrom(stream, left);
    copy.SetPosition(0);
    use(copy);
}

void TTiffGraphic::LoadDirectory(TiffFile& file, int64_t fileSize, uint8_t& lastPercent) {
    TIFF* tif = file;
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    uint16_t photometric = 0;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) photometric = 0;
    uint16_t code = COMPRESSION_NONE;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &code);
    const bool fax = code == COMPRESSION_CCITTRLE || code == COMPRESSION_CCITTFAX3 || code == COMPRESSION_CCITTFAX4 ||
                     code == COMPRESSION_CCITTRLEW;
    // 1 is the default of the TIFF standard: many bilevel writers leave
    // the field out.
    uint16_t bits = 1;
    if (TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits) != 1) bits = 1;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    uint16_t samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) != 1) orientation = ORIENTATION_TOPLEFT;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) != 1) unit = RESUNIT_INCH;
    float resolution = 0;
    uint16_t xdpi = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &resolution) == 1 ? ResolutionToDpi(resolution, unit) : 0;
    uint16_t ydpi = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &resolution) == 1 ? ResolutionToDpi(resolution, unit) : 0;

    // An empty page or one the image model cannot hold is refused here:
    // the pixel size below divides by the width.
    const uint64_t scanline = TIFFScanlineSize64(tif);
    if (width == 0 || height == 0 || width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX) || scanline == 0)
        RaiseTiffError(Format("Invalid image size, %u x %u", width, height));
    const uint32_t pixelSize =
        std::max<uint32_t>(1, static_cast<uint32_t>(std::nearbyint(double(scanline) / double(width))));
    const uint32_t depth = bits * pixelSize;
    const bool tiled = TIFFIsTiled(tif) != 0;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const bool minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    const bool plainSamples = sampleFormat == SAMPLEFORMAT_UINT && samples == 1;

    // Tiled bilevel and grey pages go tile by tile straight into the
    // picture, as strips do; the picture's rows take whole bytes of a tile
    // when the tile width is a multiple of 8 pixels (the standard asks 16).
    uint32_t tileWidth = 0, tileLength = 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
    }
    const bool tileRoute = tiled && grey && plainSamples && code != COMPRESSION_JPEG &&
                           (bits == 1 || bits == 4 || bits == 8 || bits == 16) && tileWidth % 8 == 0 &&
                           tileWidth != 0 && tileLength != 0;
    const bool route16 = !tiled && bits == 16 && plainSamples && (grey || photometric == PHOTOMETRIC_PALETTE);
    const bool faxRoute = fax && !tiled && bits == 1;
    const bool rgbaRoute = !tileRoute && !route16 && !faxRoute &&
                           (code == COMPRESSION_JPEG || tiled || photometric == PHOTOMETRIC_PALETTE ||
                            photometric == PHOTOMETRIC_SEPARATED || photometric == PHOTOMETRIC_YCBCR || bits > 8 ||
                            planar > PLANARCONFIG_CONTIG || sampleFormat != SAMPLEFORMAT_UINT ||
                            (depth != 1 && depth != 4 && depth != 8 && depth != 24));

    // The photometric is taken as the file states it, for fax pages too:
    // that is how every other reader shows a min-is-black fax page.
    TImageFormat format = ifTrueColor;
    TMaxLogPalette palette{};
    const TMaxLogPalette* pal = nullptr;
    if (grey && bits == 1) format = ifBlackWhite;
    if (grey && bits == 4) format = ifGray16;
    if (grey && (bits == 8 || bits == 16)) format = ifGray256;
    if (photometric == PHOTOMETRIC_PALETTE) {
        format = bits <= 4 ? ifColor16 : ifColor256;
        if (ReadColormap(tif, bits, palette)) pal = &palette;
    }
    // The library's rendering gives final colours; every other route
    // stores the samples as they are, where white is 0 on a min-is-white
    // page.
    bool negate = grey && minIsWhite && !rgbaRoute;
    if (minIsWhite && code == COMPRESSION_JPEG) negate = true;

    // Refuse a directory that claims far more pixels than its data can hold
    // before anything that large is allocated.
    const uint64_t decoded = scanline * height * (planar == PLANARCONFIG_SEPARATE ? std::max<uint16_t>(samples, 1) : 1);
    const uint64_t rgbaBytes = uint64_t(width) * height * 4;
    const uint64_t largest = std::max(decoded, rgbaRoute ? rgbaBytes : 0);
    // The library makes up byte counts for a single uncompressed strip, so
    // the file's size bounds them too.
    const uint64_t stored = std::min<uint64_t>(StoredBytes(tif), static_cast<uint64_t>(std::max<int64_t>(fileSize, 0)));
    if (largest > ImageLimits().UncheckedPixelBytes && decoded / BestExpansion(code, width) > stored)
        RaiseTiffError(Format("Image data too short for %u x %u pixels", width, height));
    // A fax coding gives a blank row one bit however wide it is, so its
    // data put no floor under the page's size: like the phone formats'
    // headers, it is believed up to the codecs' bound and no further.
    if (fax && largest > ImageLimits().CodecPixelBytes)
        RaiseTiffError(Format("Image too large, %u x %u", width, height));
    if (rgbaRoute && rgbaBytes > uint64_t(UINT32_MAX))
        RaiseTiffError(Format("Image too large, %u x %u", width, height));
    // One tile is decoded at a time, and no more of its rows than the page
    // has; a tile far wider than the page is a damaged directory.
    const uint64_t tileRowBytes = tileRoute ? static_cast<uint64_t>(TIFFTileRowSize64(tif)) : 0;
    const uint64_t tileBytes = tileRowBytes * std::min(tileLength, height);
    if (tileRoute &&
        (tileRowBytes == 0 || tileBytes > std::max<uint64_t>(2 * decoded, ImageLimits().TiffTileBytesFloor)))
        RaiseTiffError(Format("Invalid tile size, %u x %u", tileWidth, tileLength));
    // What the library cannot render is refused before the picture is
    // made: a page left blank would look like a picture that loaded.
    char rgbaMessage[1024] = "";
    if (rgbaRoute && TIFFRGBAImageOK(tif, rgbaMessage) != 1)
        RaiseTiffError(std::string("TIFFReadRGBAImage: ") + rgbaMessage);

    // These routes write every pixel they read and clear the pixels of a
    // strip or tile they cannot decode: their picture need not be cleared
    // first.
    if (!route16 && !faxRoute && !rgbaRoute)
        NewImageForOverwrite(static_cast<int>(width), static_cast<int>(height), format, pal, xdpi, ydpi);
    else
        NewImage(static_cast<int>(width), static_cast<int>(height), format, pal, xdpi, ydpi);

    for (int i = 0; i < kCustomTagCount; ++i) {
        TCustomTiffTag& slot = customTags_[static_cast<size_t>(i)];
        slot.Value = slot.Read ? GetStringTag(tif, kFirstCustomTag + static_cast<uint32_t>(i)) : std::string();
    }
    for (const NamedTag& t : kNamedTags) this->*t.field = GetStringTag(tif, t.tag);

    SetCompression(LoadedCompression(tif, code));

    uint32_t rowsPerStrip = 0;
    if (TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) == 1)
        SetRowsPerStrip(rowsPerStrip == 0xFFFFFFFFu ? height : rowsPerStrip);
    else
        rowsPerStrip_ = kAllRowsPerStrip;

    PageShape page;
    page.width = width;
    page.height = height;
    page.bits = bits;
    page.code = code;
    page.scanline = scanline;
    page.pixelSize = pixelSize;
    page.format = format;
    page.tileWidth = tileWidth;
    page.tileLength = tileLength;
    page.tileRowBytes = tileRowBytes;
    page.tileBytes = tileBytes;
    if (tileRoute)
        ReadTiles(tif, *this, page, lastPercent);
    else if (route16 || faxRoute)
        ReadScanlines(tif, *this, page, route16, lastPercent);
    else if (rgbaRoute)
        ReadRgba(file, *this, page, lastPercent);
    else
        ReadStrips(tif, *this, page, rowsPerStrip_, lastPercent);

    // Turning the page keeps what the file said about its compression.
    const TTiffCompression loaded = compression_;
    if (negate) TNegativeTransform().Apply(*this);
    ApplyOrientation(*this, orientation);
    compression_ = loaded;
}

void TTiffGraphic::SaveToStream(TStream& stream) {
    if (stream.Position() != 0) {
        // The library writes offsets from the file's first byte.
        TMemoryStream temp;
        SaveTo(temp, "w");
        stream.WriteBuffer(temp.Data().data(), static_cast<int64_t>(temp.Data().size()));
    } else {
        SaveTo(stream, "w");
    }
}

void TTiffGraphic::AppendToStream(TStream& stream) {
    if (stream.Size() == 0) {
        SaveToStream(stream);
        return;
    }
    stream.SetPosition(0);
    {
        // The library walks the page chain to link the new page and would
        // never finish on one that loops: walk it first, where loops are
        // detected, and append only behind a chain that ends.
        TiffFile file(stream, "r");
        while (TIFFReadDirectory(file) == 1) {
        }
        if (TIFFLastDirectory(file) != 1) RaiseTiffError("Cannot append to a file whose page chain is damaged");
    }
    stream.SetPosition(0);
    SaveTo(stream, "a");
}

void TTiffGraphic::SaveDocumentToStream(TStream& stream, const TSourceDocument& document) {
    if (document.ClassName != ClassName()) {
        TDibGraphic::SaveDocumentToStream(stream, document);
        return;
    }
    if (stream.Position() != 0) {
        // The library writes offsets from the file's first byte.
        TMemoryStream temp;
        SaveDocumentToStream(temp, document);
        stream.WriteBuffer(temp.Data().data(), static_cast<int64_t>(temp.Data().size()));
        return;
    }
    if (IsEmpty()) RaiseTiffError("Cannot save an empty image");
    const int pages = std::max(document.PageCount, 1);
    const int shown = std::clamp(document.PageNo, 1, pages);
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    TMemoryStream sourceBytes(document.Bytes);
    // "c": the strips as the file stores them, not cut into smaller ones.
    TiffFile source(sourceBytes, "rc");
    TiffFile out(stream, "w");
    // Progress: each page counts 1000 steps, rows of the shown page within.
    const int64_t total = int64_t(pages) * 1000;
    for (int page = 1; page <= pages; ++page) {
        if (page > 1 && TIFFReadDirectory(source) != 1)
            RaiseTiffError(source, Format("TIFFReadDirectory: page %d of %d cannot be read", page, pages));
        if (page == shown) {
            WritePage(out, int64_t(page - 1) * 1000, 999, total, lastPercent);
        } else {
            CopyPage(source, out, sourceBytes.Size());
        }
        if (TIFFWriteDirectory(out) != 1) {
            out.RethrowStreamError();
            RaiseTiffError(out, "TIFFWriteDirectory");
        }
        lastPercent = ReportProgress(this, int64_t(page) * 1000, 0, total, lastPercent, OnReadWriteProgress);
    }
    out.Close();
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void TTiffGraphic::MultiSaveToStream(TStream& stream, int imageCount, const TGetGraphicMethod& onGetGraphic) {
    if (imageCount < 1) return;
    if (stream.Position() != 0) {
        TMemoryStream temp;
        MultiSaveToStream(temp, imageCount, onGetGraphic);
        stream.WriteBuffer(temp.Data().data(), static_cast<int64_t>(temp.Data().size()));
        return;
    }
    // One file written page after page: appending each page to the file
    // so far would walk its whole chain every time.
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    TiffFile out(stream, "w");
    const int64_t total = int64_t(imageCount) * 1000;
    for (int i = 1; i <= imageCount; ++i) {
        AssignImageNo(i, onGetGraphic);
        if (IsEmpty()) RaiseTiffError("Cannot save an empty image");
        WritePage(out, int64_t(i - 1) * 1000, 999, total, lastPercent);
        if (TIFFWriteDirectory(out) != 1) {
            out.RethrowStreamError();
            RaiseTiffError(out, "TIFFWriteDirectory");
        }
    }
    out.Close();
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void TTiffGraphic::SaveTo(TStream& stream, const char* mode) {
    if (IsEmpty()) RaiseTiffError("Cannot save an empty image");
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    TiffFile file(stream, mode);
    WritePage(file, 0, Height() - 1, Height() - 1, lastPercent);
    file.Close("TIFFWriteScanLine");
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void TTiffGraphic::WritePage(TiffFile& file, int64_t first, int64_t span, int64_t total, uint8_t& lastPercent) {
    TIFF* tif = file;

    uint32_t rowsPerStrip = static_cast<uint32_t>(rowsPerStrip_);
    if (compression_ == tcGroup3_1d || compression_ == tcGroup3_2d) {
        SetIntField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        SetIntField(tif, TIFFTAG_GROUP3OPTIONS,
                    compression_ == tcGroup3_2d ? GROUP3OPT_FILLBITS | GROUP3OPT_2DENCODING : GROUP3OPT_FILLBITS);
    }
    if (compression_ == tcJPEG) rowsPerStrip = 8;
    SetIntField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    SetIntField(tif, TIFFTAG_COMPRESSION, kCompressionCodes[compression_]);
    if (compression_ == tcJPEG) SetIntField(tif, TIFFTAG_JPEGQUALITY, JpegQuality);
    SetIntField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);

    for (int i = 0; i < kCustomTagCount; ++i) {
        const TCustomTiffTag& slot = customTags_[static_cast<size_t>(i)];
        if (slot.Write) SetStringField(tif, kFirstCustomTag + static_cast<uint32_t>(i), slot.Value);
    }
    for (const NamedTag& t : kNamedTags)
        if (!(this->*t.field).empty()) SetStringField(tif, t.tag, this->*t.field);
    if (SoftwareTag.empty()) SetStringField(tif, TIFFTAG_SOFTWARE, "Ormelin Image Library");
    if (DateTimeTag.empty()) SetStringField(tif, TIFFTAG_DATETIME, LocalDateTime());

    SetIntField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    SetFloatField(tif, TIFFTAG_XRESOLUTION, XDotsPerInch());
    SetFloatField(tif, TIFFTAG_YRESOLUTION, YDotsPerInch());
    const int w = Width(), h = Height();
    SetIntField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
    SetIntField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));

    const TImageFormat format = ImageFormat();
    // A photo's colour profile travels; its other metadata is its own
    // format's.
    if (Metadata && format == ifTrueColor && IccProfileFits(*Metadata, true) &&
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(Metadata->IccProfile.size()),
                     Metadata->IccProfile.data()) != 1)
        RaiseTiffError(tif, "TIFFSetField: Tag = " + std::to_string(TIFFTAG_ICCPROFILE));
    const int bits = format == ifBlackWhite ? 1 : (format == ifGray16 || format == ifColor16) ? 4 : 8;
    SetIntField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint32_t>(bits));
    SetIntField(tif, TIFFTAG_SAMPLESPERPIXEL, format == ifTrueColor ? 3 : 1);
    const bool invertRows = format == ifBlackWhite && IsCcitt(compression_);
    switch (format) {
        case ifBlackWhite:
            SetIntField(tif, TIFFTAG_PHOTOMETRIC, invertRows ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
            break;
        case ifGray16:
        case ifGray256: SetIntField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK); break;
        case ifColor16:
        case ifColor256: {
            SetIntField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            const size_t entries = size_t(1) << bits;
            std::vector<uint16_t> red(entries), green(entries), blue(entries);
            const TMaxLogPalette& pal = Palette();
            // 255 is full intensity, 65535: the 8-bit value times 257, which
            // loading (value * 255 / 65535) turns back into the same value.
            for (size_t i = 0; i < entries && i < pal.palNumEntries; ++i) {
                red[i] = static_cast<uint16_t>(pal.palPalEntry[i].peRed * 257);
                green[i] = static_cast<uint16_t>(pal.palPalEntry[i].peGreen * 257);
                blue[i] = static_cast<uint16_t>(pal.palPalEntry[i].peBlue * 257);
            }
            tiffio::SetColormap(tif, red.data(), green.data(), blue.data());
            break;
        }
        case ifTrueColor: SetIntField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB); break;
    }
    SetIntField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    SetIntField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    SetIntField(tif, TIFFTAG_FILLORDER, FillOrderLSB2MSB ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);

    // Rows go to the library a strip at a time: its Deflate coder is much
    // faster on whole strips. The library may also change the data it is
    // given, and the picture's pixels may be shared with other images, so
    // every row goes through this buffer.
    const size_t used = (static_cast<size_t>(w) * bits * (format == ifTrueColor ? 3 : 1) + 7) / 8;
    if (static_cast<uint64_t>(TIFFScanlineSize64(tif)) != used) RaiseTiffError(tif, "TIFFWriteScanLine");
    const int stripRows = static_cast<int>(std::min<uint32_t>(rowsPerStrip, static_cast<uint32_t>(h)));
    std::unique_ptr<uint8_t[]> strip(new uint8_t[used * static_cast<size_t>(stripRows)]);
    for (int y = 0; y < h; ++y) {
        lastPercent = ReportProgress(this, first + (h > 1 ? y * span / (h - 1) : span), 0, total, lastPercent,
                                     OnReadWriteProgress);
        const int inStrip = y % stripRows;
        const uint8_t* src = ConstScanLine(y);
        uint8_t* dst = strip.get() + used * static_cast<size_t>(inStrip);
        if (invertRows) {
            // The image stores 0 as black, fax photometric 0 as white.
            for (size_t i = 0; i < used; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
        } else if (format == ifTrueColor) {
            for (int x = 0; x < w; ++x, src += 3, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        } else {
            std::memcpy(dst, src, used);
        }
        if (inStrip == stripRows - 1 || y == h - 1) {
            const tmsize_t bytes = static_cast<tmsize_t>(used) * (inStrip + 1);
            if (TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(y / stripRows), strip.get(), bytes) != bytes) {
                file.RethrowStreamError();
                RaiseTiffError(tif, "TIFFWriteScanLine");
            }
        }
    }
}

void RegisterTiffFormats() {
    RegisterGraphicFormat("TIF", "TIFF file", GraphicClassOf<TTiffGraphic>());
    RegisterGraphicFormat("TIFF", "TIFF file", GraphicClassOf<TTiffGraphic>());
}

}  // namespace sw
