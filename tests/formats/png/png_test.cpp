/*
 * Checks how TPngGraphic loads and saves PNG data by comparing it with libpng driven directly and,
 * for some saved files, with Pillow run through Python. RefDecode turns file bytes into a RefImage
 * of header, chunks and RGBA pixels, and RefEncode turns a RefFile into file bytes, so input can
 * be built and output inspected without the class under test. Load and Save of the PngTest fixture
 * carry such bytes through memory streams. PngIgnoreErrors, PngHideWarnings, DisplayGamma and the
 * screen resolution are shared by the whole process: tests change them freely and TearDown puts
 * them back.
 */
#include "formats/png/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image/format_table.h"
#include "image/stream.h"
#include "run_python.h"
#include "test_support.h"

namespace sw {
namespace {

using test::Fixture;

// The name has no extension and is relative to the pngsuite folder, so it may hold a subfolder, as
// in "libpng-testpngs/gray-8-sRGB".
std::vector<uint8_t> ReadFixture(const std::string& name) {
    std::string bytes = test::ReadFileBytes(Fixture("pngsuite/" + name + ".png"));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// --- A reference codec: libpng called directly ------------------------------

void RefError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped here so that the reference codec stays quiet; the tests look only at
// warnings raised by TPngGraphic. RefError, by contrast, must not return to libpng, so it jumps to
// the setjmp point of the running helper.
void RefWarning(png_structp, png_const_charp) {}

// Read cursor over bytes it does not own. pos stays at or below size, which keeps the subtraction
// in RefRead from wrapping around.
struct MemReader {
    const uint8_t* data;
    size_t size, pos;
};

// libpng expects exactly n bytes from a read callback, so a short read has to end in png_error and
// cannot be reported by a return value.
void RefRead(png_structp png, png_bytep out, size_t n) {
    auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
    // Comparing the remaining bytes with n, instead of pos + n with size, cannot overflow for a
    // huge n. png_error does not return, so the copy below runs only when enough data is left.
    if (r->size - r->pos < n) png_error(png, "eof");
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}

// The io pointer is the output vector given to RefEncode; each call appends, so the vector grows
// in file order.
void RefWrite(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// It has nothing to flush, but it must be passed: given a null flush callback, libpng falls back
// to its own, which treats the io pointer as a FILE.
void RefFlush(png_structp) {}

// What a file holds: its header and chunks, and its pixels as 8-bit RGBA
// without gamma or background (expanded, 16-bit samples cut to their high byte).
struct RefImage {
    // Header values as stored in the file, taken before RefDecode asks for conversions; rgba is
    // the converted picture.
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    std::vector<uint8_t> rgba;
    bool hasGamma = false;
    // libpng's fixed-point form, the gamma times 100000: a file gamma of 0.45455 is held as 45455.
    png_fixed_point gamma = 0;
    bool srgb = false;
    bool hasBackground = false;
    // Which member counts depends on the colour type: index for palette files, gray for grey ones,
    // red, green and blue for the rest. Samples are at the file's bit depth, not scaled to 8 bits.
    png_color_16 background{};
    std::vector<png_color> palette;
    bool hasPhys = false;
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    bool hasTrns = false;
    // One alpha per palette entry from the start of the palette. A file may list fewer alphas than
    // it has colours; the entries left out are opaque.
    std::vector<png_byte> trnsAlpha;
    png_color_16 trnsColor{};

    // True for an alpha channel as well as for a tRNS chunk, since after expansion both show up as
    // alpha in rgba.
    bool HasTransparency() const { return (colorType & PNG_COLOR_MASK_ALPHA) || hasTrns; }
    // Rows follow each other without padding, four bytes a pixel: in a picture 32 wide, pixel (3,
    // 2) starts at (2 * 32 + 3) * 4 = 268. Coordinates are not checked.
    const uint8_t* Pixel(int x, int y) const { return &rgba[(size_t(y) * width + size_t(x)) * 4]; }
};

// Returns false when libpng raises an error, and out may then be partly filled. Its locals are
// plain values and pointers, and the result lives with the caller, because the longjmp out of
// libpng runs no destructors on its way.
bool RefDecode(const std::vector<uint8_t>* bytes, RefImage* out) {
    MemReader reader{bytes->data(), bytes->size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, RefError, RefWarning);
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 on the direct call and 1 when RefError jumps back. png and info are set
    // before it and not changed until they are destroyed, so their values can be relied on in the
    // cleanup branch.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, RefRead);
    png_read_info(png, info);
    // The header has to be read before png_read_update_info, which rewrites bit depth and colour
    // type in info to those of the converted rows.
    png_get_IHDR(png, info, &out->width, &out->height, &out->bitDepth, &out->colorType, &out->interlace, nullptr,
                 nullptr);
    // The libpng getters return 0 when a chunk is absent and then leave their output alone, so the
    // defaults of RefImage stay in place.
    out->hasGamma = png_get_gAMA_fixed(png, info, &out->gamma) != 0;
    int intent = 0;
    out->srgb = png_get_sRGB(png, info, &intent) != 0;
    png_color_16p bg = nullptr;
    if (png_get_bKGD(png, info, &bg) && bg) {
        out->hasBackground = true;
        // The pointer leads into memory owned by info, which is freed at the end, so the colour is
        // copied. The palette and the tRNS data below are copied for the same reason.
        out->background = *bg;
    }
    png_colorp pal = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &pal, &count)) out->palette.assign(pal, pal + count);
    out->hasPhys = png_get_pHYs(png, info, &out->resX, &out->resY, &out->unit) != 0;
    png_bytep alpha = nullptr;
    int numTrans = 0;
    png_color_16p trnsColor = nullptr;
    if (png_get_tRNS(png, info, &alpha, &numTrans, &trnsColor)) {
        out->hasTrns = true;
        // libpng hands out an alpha array only for palette files; for grey and RGB files alpha
        // stays null and the transparent colour carries the information.
        if (alpha) out->trnsAlpha.assign(alpha, alpha + numTrans);
        if (trnsColor) out->trnsColor = *trnsColor;
    }
    // Expansion turns palette indices into RGB, widens samples below 8 bits and turns tRNS into an
    // alpha channel. With the calls below, the many file layouts end as 8-bit RGBA.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Adds an opaque alpha of 255 only where the pixels have none by then, so each pixel takes
    // four bytes. The buffer size below depends on that.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Must be requested before png_read_update_info, so that libpng sets up its row handling for
    // interlaced files. The call in the loop below serves to get the number of passes.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out->rgba.assign(size_t(out->width) * out->height * 4, 0);
    // There are 7 passes for an Adam7 file and 1 otherwise. Each pass goes over the full height
    // with the same buffer, because a pass fills in only its own pixels and leaves those of
    // earlier passes standing.
    for (int pass = png_set_interlace_handling(png); pass > 0; --pass)
        for (png_uint_32 y = 0; y < out->height; ++y)
            png_read_row(png, &out->rgba[size_t(y) * out->width * 4], nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Describes a file to write, by default one 8-bit RGB pixel without optional chunks. rows and
// palette are borrowed, so what they point to must live until RefEncode returns; copying a RefFile
// copies only the pointers.
struct RefFile {
    int width = 1, height = 1, bitDepth = 8, colorType = PNG_COLOR_TYPE_RGB;
    const uint8_t* rows = nullptr;  // packed top-down rows in the file's own layout
    // Distance in bytes from one row to the next in rows. libpng takes from each row what width,
    // bit depth and colour type call for, so it must be at least that large.
    size_t rowBytes = 0;
    const png_color* palette = nullptr;
    int paletteCount = 0;
    // Each flag decides whether its chunk is written. The value beside it is ignored while the
    // flag is false.
    bool gamma = false;
    double gammaValue = 0;
    bool srgb = false;
    bool phys = false;
    // Pixels per metre when unit is PNG_RESOLUTION_METER. With PNG_RESOLUTION_UNKNOWN only the
    // ratio of the two numbers means something.
    png_uint_32 ppmX = 0, ppmY = 0;
    int unit = PNG_RESOLUTION_METER;
    bool background = false;
    png_color_16 backgroundColor{};
};

// Follows the same longjmp rules as RefDecode: no local needs a destructor, and out belongs to the
// caller. After a failure out keeps whatever had been written by then.
bool RefEncode(const RefFile* f, std::vector<uint8_t>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, RefError, RefWarning);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, RefWrite, RefFlush);
    // Files are written without interlacing, so rows lie in the data from top to bottom.
    // TruncatedImageDataKeepsTheRowsThatArrived relies on this.
    png_set_IHDR(png, info, f->width, f->height, f->bitDepth, f->colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    // The setters only fill info; the chunks reach the output in png_write_info. A setter moved
    // below that call would miss the place for its chunk before the image data.
    if (f->palette) png_set_PLTE(png, info, f->palette, f->paletteCount);
    if (f->gamma) png_set_gAMA(png, info, f->gammaValue);
    if (f->srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (f->phys) png_set_pHYs(png, info, f->ppmX, f->ppmY, f->unit);
    if (f->background) png_set_bKGD(png, info, &f->backgroundColor);
    png_write_info(png, info);
    // No conversion is requested, so the rows must already be packed as bit depth and colour type
    // say.
    for (int y = 0; y < f->height; ++y) png_write_row(png, f->rows + size_t(y) * f->rowBytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// A failed encode is recorded but does not stop the test, and the bytes written so far are
// returned.
std::vector<uint8_t> Encode(const RefFile& f) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(RefEncode(&f, &out));
    return out;
}

// The zlib level class (FLEVEL) of the first IDAT: 0 for level 1, 1 for 2-5, 3 for 7-9.
int FirstIdatLevelClass(const std::vector<uint8_t>& file) {
    // Starts behind the 8-byte signature. A chunk takes 12 bytes besides its data: length, type
    // and CRC of 4 bytes each. The loop condition keeps the accesses up to pos + 9 inside the
    // file.
    for (size_t pos = 8; pos + 12 <= file.size();) {
        uint32_t length =
            uint32_t(file[pos]) << 24 | uint32_t(file[pos + 1]) << 16 | uint32_t(file[pos + 2]) << 8 | file[pos + 3];
        // The chunk data starts at pos + 8 with the two bytes of the zlib header, and the top two
        // bits of the second are FLEVEL. For a header of 78 5E this gives 0x5E >> 6 = 1. The
        // length check makes sure both bytes belong to this chunk.
        if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0 && length >= 2) return file[pos + 9] >> 6;
        pos += 12 + size_t(length);
    }
    // No IDAT with at least two bytes was found; -1 matches none of the classes, so a comparison
    // with an expected class fails.
    return -1;
}

// --- Test plumbing ------------------------------------------------------------

// Restores the process-wide switches and collects warnings instead of printing.
class PngTest : public ::testing::Test {
protected:
    // The handler captures this fixture, so it must not outlive the test. TearDown removes it
    // before the object goes away.
    void SetUp() override {
        SetPngWarningHandler([this](const std::string& m) { warnings.push_back(m); });
    }
    // Runs after failed assertions too. Without it a test that turns on strict errors or sets its
    // own display gamma would change the outcome of tests that follow in the same process.
    void TearDown() override {
        PngIgnoreErrors = true;
        PngHideWarnings = false;
        DisplayGamma = 2.0;
        SetScreenDotsPerInch(96);
        SetPngWarningHandler(nullptr);
    }

    // Exceptions from loading pass through to the test, which is how the failure cases are
    // observed. Settings made on img before the call are in force during the load.
    static void Load(TPngGraphic& img, const std::vector<uint8_t>& bytes) {
        TMemoryStream stream(bytes);
        img.LoadFromStream(stream);
    }
    // Returns the complete file. The image is passed by reference so that tests can go on to check
    // that saving did not disturb it.
    static std::vector<uint8_t> Save(TPngGraphic& img) {
        TMemoryStream stream;
        img.SaveToStream(stream);
        return stream.Data();
    }

    // Messages in the order they came, until a test clears them. A load or save that is expected
    // to be quiet is checked by finding this empty.
    std::vector<std::string> warnings;
};

// A picture with every palette index or a colour ramp, so round trips show
// any misplaced pixel.
void MakePattern(TDibGraphic& img, int w, int h, TImageFormat format) {
    // The two resolutions differ on purpose for the tests: 150 across and 75 down show up swapped
    // axes after a round trip.
    img.NewImage(w, h, format, nullptr, 150, 75);
    // The number of palette indices, such as 16 for a 4-bit format; 0 marks true colour, which has
    // no indices and takes the ramp branch.
    int levels = format == ifTrueColor ? 0 : 1 << ImageFormatBitCount(format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Shifting each row by 3 makes neighbouring rows differ: with 16 levels, pixel (5, 4)
            // gets (5 + 12) % 16 = 1. With 2 levels it gives a checkerboard. The ramps for true
            // colour wrap at 256 through the uint8_t casts.
            if (levels)
                img.SetPaletteIndex(x, y, uint8_t((x + 3 * y) % levels));
            else
                img.SetRGB(x, y, MakeRgb(uint8_t(x * 7), uint8_t(y * 11), uint8_t(x * y)));
        }
}

// --- Loading the PNG suite ---------------------------------------------------

struct SuiteFile {
    // Passed to ReadFixture as it stands and also used to label failures.
    const char* name;
    // 1-bit files are expected as ifBlackWhite even when they have a palette, 2-bit ones in the
    // 16-level formats. Alpha channels and 16-bit samples do not lead to formats of their own:
    // basi4a16 becomes ifGray256 and basi6a16 ifTrueColor.
    TImageFormat format;
    int width, height;
};

// Every valid file of the suite with the pixel format its header calls for.
const SuiteFile kSuite[] = {
    {"PngSuite", ifTrueColor, 256, 256},
    {"basi0g01", ifBlackWhite, 32, 32},
    {"basi0g02", ifGray16, 32, 32},
    {"basi0g04", ifGray16, 32, 32},
    {"basi0g08", ifGray256, 32, 32},
    {"basi0g16", ifGray256, 32, 32},
    {"basi2c08", ifTrueColor, 32, 32},
    {"basi2c16", ifTrueColor, 32, 32},
    {"basi3p01", ifBlackWhite, 32, 32},
    {"basi3p02", ifColor16, 32, 32},
    {"basi3p04", ifColor16, 32, 32},
    {"basi3p08", ifColor256, 32, 32},
    {"basi4a08", ifGray256, 32, 32},
    {"basi4a16", ifGray256, 32, 32},
    {"basi6a08", ifTrueColor, 32, 32},
    {"basi6a16", ifTrueColor, 32, 32},
    {"basn0g01", ifBlackWhite, 32, 32},
    {"basn0g02", ifGray16, 32, 32},
    {"basn0g04", ifGray16, 32, 32},
    {"basn0g08", ifGray256, 32, 32},
    {"basn0g16", ifGray256, 32, 32},
    {"basn2c08", ifTrueColor, 32, 32},
    {"basn2c16", ifTrueColor, 32, 32},
    {"basn3p01", ifBlackWhite, 32, 32},
    {"basn3p02", ifColor16, 32, 32},
    {"basn3p04", ifColor16, 32, 32},
    {"basn3p08", ifColor256, 32, 32},
    {"basn4a08", ifGray256, 32, 32},
    {"basn4a16", ifGray256, 32, 32},
    {"basn6a08", ifTrueColor, 32, 32},
    {"basn6a16", ifTrueColor, 32, 32},
    {"bgai4a08", ifGray256, 32, 32},
    {"bgai4a16", ifGray256, 32, 32},
    {"bgan6a08", ifTrueColor, 32, 32},
    {"bgan6a16", ifTrueColor, 32, 32},
    {"bgbn4a08", ifGray256, 32, 32},
    {"bggn4a16", ifGray256, 32, 32},
    {"bgwn6a08", ifTrueColor, 32, 32},
    {"bgyn6a16", ifTrueColor, 32, 32},
    {"ccwn2c08", ifTrueColor, 32, 32},
    {"ccwn3p08", ifColor256, 32, 32},
    {"cdfn2c08", ifTrueColor, 8, 32},
    {"cdhn2c08", ifTrueColor, 32, 8},
    {"cdsn2c08", ifTrueColor, 8, 8},
    {"cdun2c08", ifTrueColor, 32, 32},
    {"ch1n3p04", ifColor16, 32, 32},
    {"ch2n3p08", ifColor256, 32, 32},
    {"cm0n0g04", ifGray16, 32, 32},
    {"cm7n0g04", ifGray16, 32, 32},
    {"cm9n0g04", ifGray16, 32, 32},
    {"cs3n2c16", ifTrueColor, 32, 32},
    {"cs3n3p08", ifColor256, 32, 32},
    {"cs5n2c08", ifTrueColor, 32, 32},
    {"cs5n3p08", ifColor256, 32, 32},
    {"cs8n2c08", ifTrueColor, 32, 32},
    {"cs8n3p08", ifColor256, 32, 32},
    {"ct0n0g04", ifGray16, 32, 32},
    {"ct1n0g04", ifGray16, 32, 32},
    {"cten0g04", ifGray16, 32, 32},
    {"ctfn0g04", ifGray16, 32, 32},
    {"ctgn0g04", ifGray16, 32, 32},
    {"cthn0g04", ifGray16, 32, 32},
    {"ctjn0g04", ifGray16, 32, 32},
    {"ctzn0g04", ifGray16, 32, 32},
    {"f00n0g08", ifGray256, 32, 32},
    {"f00n2c08", ifTrueColor, 32, 32},
    {"f01n0g08", ifGray256, 32, 32},
    {"f01n2c08", ifTrueColor, 32, 32},
    {"f02n0g08", ifGray256, 32, 32},
    {"f02n2c08", ifTrueColor, 32, 32},
    {"f03n0g08", ifGray256, 32, 32},
    {"f03n2c08", ifTrueColor, 32, 32},
    {"f04n0g08", ifGray256, 32, 32},
    {"f04n2c08", ifTrueColor, 32, 32},
    {"f99n0g04", ifGray16, 32, 32},
    {"g03n0g16", ifGray256, 32, 32},
    {"g03n2c08", ifTrueColor, 32, 32},
    {"g03n3p04", ifColor16, 32, 32},
    {"g04n0g16", ifGray256, 32, 32},
    {"g04n2c08", ifTrueColor, 32, 32},
    {"g04n3p04", ifColor16, 32, 32},
    {"g05n0g16", ifGray256, 32, 32},
    {"g05n2c08", ifTrueColor, 32, 32},
    {"g05n3p04", ifColor16, 32, 32},
    {"g07n0g16", ifGray256, 32, 32},
    {"g07n2c08", ifTrueColor, 32, 32},
    {"g07n3p04", ifColor16, 32, 32},
    {"g10n0g16", ifGray256, 32, 32},
    {"g10n2c08", ifTrueColor, 32, 32},
    {"g10n3p04", ifColor16, 32, 32},
    {"g25n0g16", ifGray256, 32, 32},
    {"g25n2c08", ifTrueColor, 32, 32},
    {"g25n3p04", ifColor16, 32, 32},
    {"oi1n0g16", ifGray256, 32, 32},
    {"oi1n2c16", ifTrueColor, 32, 32},
    {"oi2n0g16", ifGray256, 32, 32},
    {"oi2n2c16", ifTrueColor, 32, 32},
    {"oi4n0g16", ifGray256, 32, 32},
    {"oi4n2c16", ifTrueColor, 32, 32},
    {"oi9n0g16", ifGray256, 32, 32},
    {"oi9n2c16", ifTrueColor, 32, 32},
    {"pp0n2c16", ifTrueColor, 32, 32},
    {"pp0n6a08", ifTrueColor, 32, 32},
    {"ps1n0g08", ifGray256, 32, 32},
    {"ps1n2c16", ifTrueColor, 32, 32},
    {"ps2n0g08", ifGray256, 32, 32},
    {"ps2n2c16", ifTrueColor, 32, 32},
    {"s01i3p01", ifBlackWhite, 1, 1},
    {"s01n3p01", ifBlackWhite, 1, 1},
    {"s02i3p01", ifBlackWhite, 2, 2},
    {"s02n3p01", ifBlackWhite, 2, 2},
    {"s03i3p01", ifBlackWhite, 3, 3},
    {"s03n3p01", ifBlackWhite, 3, 3},
    {"s04i3p01", ifBlackWhite, 4, 4},
    {"s04n3p01", ifBlackWhite, 4, 4},
    {"s05i3p02", ifColor16, 5, 5},
    {"s05n3p02", ifColor16, 5, 5},
    {"s06i3p02", ifColor16, 6, 6},
    {"s06n3p02", ifColor16, 6, 6},
    {"s07i3p02", ifColor16, 7, 7},
    {"s07n3p02", ifColor16, 7, 7},
    {"s08i3p02", ifColor16, 8, 8},
    {"s08n3p02", ifColor16, 8, 8},
    {"s09i3p02", ifColor16, 9, 9},
    {"s09n3p02", ifColor16, 9, 9},
    {"s32i3p04", ifColor16, 32, 32},
    {"s32n3p04", ifColor16, 32, 32},
    {"s33i3p04", ifColor16, 33, 33},
    {"s33n3p04", ifColor16, 33, 33},
    {"s34i3p04", ifColor16, 34, 34},
    {"s34n3p04", ifColor16, 34, 34},
    {"s35i3p04", ifColor16, 35, 35},
    {"s35n3p04", ifColor16, 35, 35},
    {"s36i3p04", ifColor16, 36, 36},
    {"s36n3p04", ifColor16, 36, 36},
    {"s37i3p04", ifColor16, 37, 37},
    {"s37n3p04", ifColor16, 37, 37},
    {"s38i3p04", ifColor16, 38, 38},
    {"s38n3p04", ifColor16, 38, 38},
    {"s39i3p04", ifColor16, 39, 39},
    {"s39n3p04", ifColor16, 39, 39},
    {"s40i3p04", ifColor16, 40, 40},
    {"s40n3p04", ifColor16, 40, 40},
    {"tbbn0g04", ifGray16, 32, 32},
    {"tbbn2c16", ifTrueColor, 32, 32},
    {"tbbn3p08", ifColor256, 32, 32},
    {"tbgn2c16", ifTrueColor, 32, 32},
    {"tbgn3p08", ifColor256, 32, 32},
    {"tbrn2c08", ifTrueColor, 32, 32},
    {"tbwn0g16", ifGray256, 32, 32},
    {"tbwn3p08", ifColor256, 32, 32},
    {"tbyn3p08", ifColor256, 32, 32},
    {"tm3n3p02", ifColor16, 32, 32},
    {"tp0n0g08", ifGray256, 32, 32},
    {"tp0n2c08", ifTrueColor, 32, 32},
    {"tp0n3p08", ifColor256, 32, 32},
    {"tp1n3p08", ifColor256, 32, 32},
    {"z00n2c08", ifTrueColor, 32, 32},
    {"z03n2c08", ifTrueColor, 32, 32},
    {"z06n2c08", ifTrueColor, 32, 32},
    {"z09n2c08", ifTrueColor, 32, 32},
    {"libpng-testpngs/gray-1-sRGB-tRNS", ifBlackWhite, 2, 1},
    {"libpng-testpngs/gray-2-1.8", ifGray16, 4, 1},
    {"libpng-testpngs/gray-4-1.8-tRNS", ifGray16, 16, 1},
    {"libpng-testpngs/gray-8-sRGB", ifGray256, 256, 1},
    {"libpng-testpngs/gray-16-sRGB", ifGray256, 256, 256},
    {"libpng-testpngs/gray-16-linear", ifGray256, 256, 256},
    {"libpng-testpngs/gray-alpha-8-sRGB", ifGray256, 256, 256},
    {"libpng-testpngs/gray-alpha-16-1.8", ifGray256, 256, 256},
    {"libpng-testpngs/palette-1-sRGB-tRNS", ifBlackWhite, 2, 1},
    {"libpng-testpngs/palette-2-1.8", ifColor16, 4, 1},
    {"libpng-testpngs/palette-4-1.8-tRNS", ifColor16, 16, 1},
    {"libpng-testpngs/palette-8-sRGB-tRNS", ifColor256, 256, 1},
    {"libpng-testpngs/rgb-8-sRGB", ifTrueColor, 256, 256},
    {"libpng-testpngs/rgb-8-sRGB-tRNS", ifTrueColor, 256, 256},
    {"libpng-testpngs/rgb-16-sRGB", ifTrueColor, 256, 256},
    {"libpng-testpngs/rgb-16-1.8", ifTrueColor, 256, 256},
    {"libpng-testpngs/rgb-alpha-8-sRGB", ifTrueColor, 256, 256},
    {"libpng-testpngs/rgb-alpha-16-linear", ifTrueColor, 256, 256},
    {"libpng-testpngs/small-palette-8", ifColor256, 256, 1},
    {"libpng-testpngs/test-palette-4", ifColor16, 64, 64},
};

// The colour a transparent pixel of the file is blended into, in 8 bits.
png_color BlendTarget(const RefImage& ref, TRgb backgroundColor) {
    // Without a bKGD chunk the caller's colour counts, which has to be the BackgroundColor set on
    // the image before loading.
    if (!ref.hasBackground) return png_color{backgroundColor.Red, backgroundColor.Green, backgroundColor.Blue};
    const png_color_16& b = ref.background;
    // The chunk of a palette file holds an index. at() throws for an index beyond the palette
    // instead of reading past its end.
    if (ref.colorType == PNG_COLOR_TYPE_PALETTE) return ref.palette.at(b.index);
    // Scales a sample at the file's bit depth to 8 bits. A 4-bit 12 becomes 12 * 255 / 15 = 204,
    // an 8-bit value stays as it is, and a 16-bit one is cut to its high byte, as RefDecode does
    // with the pixels.
    auto to8 = [&](png_uint_16 v) {
        if (ref.bitDepth == 16) return png_byte(v >> 8);
        return png_byte(v * 255 / ((1 << ref.bitDepth) - 1));
    };
    // Grey files store their background only in the gray member, so it is repeated for the three
    // channels.
    if (!(ref.colorType & PNG_COLOR_MASK_COLOR)) return png_color{to8(b.gray), to8(b.gray), to8(b.gray)};
    return png_color{to8(b.red), to8(b.green), to8(b.blue)};
}

// Decodes each file of kSuite twice, with libpng and with TPngGraphic, and compares settings and
// pixels. The fatal assertions end the whole loop, so files after the failing one are not looked
// at in that run.
TEST_F(PngTest, EveryValidSuiteFileLoadsWithItsFormatSizeResolutionAndPixels) {
    for (const SuiteFile& f : kSuite) {
        SCOPED_TRACE(f.name);
        const std::vector<uint8_t> bytes = ReadFixture(f.name);
        RefImage ref;
        ASSERT_TRUE(RefDecode(&bytes, &ref));

        // With the display gamma the inverse of the file's, gamma changes no
        // pixel and every one can be compared with the plain decode.
        DisplayGamma = ref.hasGamma ? 100000.0 / ref.gamma : 2.0;
        // gamma is stored times 100000, so a file with 45455 gives a display gamma of about 2.2
        // and the correction exponent 1 / (file gamma * display gamma) becomes 1.
        TPngGraphic img;
        img.ImageGamma = 0.77;  // must survive where no gamma is looked at
        // White differs from the default background, so the comparison also shows that the setting
        // reaches the blending.
        img.BackgroundColor = MakeRgb(255, 255, 255);
        Load(img, bytes);

        EXPECT_EQ(img.ImageFormat(), f.format);
        ASSERT_EQ(img.Width(), f.width);
        ASSERT_EQ(img.Height(), f.height);
        // The screen resolution is the expected value when the file has no pHYs chunk or gives
        // only an aspect ratio.
        uint16_t dpi = ScreenDotsPerInch();
        // Pixels per metre to dots per inch: 2835 * 0.0254 = 72.009, rounded to 72. Both axes are
        // checked against resX, so this fits files whose two metric resolutions are equal.
        if (ref.hasPhys && ref.unit == PNG_RESOLUTION_METER) dpi = uint16_t(std::lround(ref.resX * 0.0254));
        EXPECT_EQ(img.XDotsPerInch(), dpi);
        EXPECT_EQ(img.YDotsPerInch(), dpi);

        // A corrected picture is labelled with the gamma its pixels now have.
        double gamma = 0.77;
        // sRGB files and files of 1 or 2 bits are left uncorrected, so the 0.77 set above has to
        // be still there. Other files get the new label even without a gAMA chunk.
        if (!ref.srgb && ref.bitDepth > 2) gamma = 1.0 / DisplayGamma;
        EXPECT_NEAR(img.ImageGamma, gamma, 1e-5);
        EXPECT_EQ(img.SaveWithBackground, ref.hasBackground);
        // Expected to follow the background chunk, not the transparency: a file with tRNS but no
        // bKGD leaves SaveTransparent false.
        EXPECT_EQ(img.SaveTransparent, ref.hasBackground);
        if (ref.colorType == PNG_COLOR_TYPE_PALETTE) {
            // The palette keeps the number of entries in the file, at most what the format can
            // index. A 2-bit file with 4 colours reports 4 entries, although ifColor16 has room
            // for 16.
            EXPECT_EQ(img.Palette().palNumEntries,
                      std::min<int>(int(ref.palette.size()), 1 << ImageFormatBitCount(f.format)));
        }

        // Opaque pixels come through unchanged and transparent ones take the
        // background; partly transparent ones are blended by libpng (in linear
        // light where gamma is known), so they only have to lie in between.
        // A 16-bit alpha cut to 8 bits no longer tells opaque from nearly so.
        const png_color target = BlendTarget(ref, MakeRgb(255, 255, 255));
        const bool exactAlpha = ref.bitDepth < 16;
        int mismatches = 0;
        // f.width and f.height are safe bounds for both pictures only because the fatal assertions
        // above compared them with the loaded size.
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const uint8_t* p = ref.Pixel(x, y);
                const TRgb got = img.GetRGB(x, y);
                const int have[3] = {got.Red, got.Green, got.Blue};
                const int back[3] = {target.red, target.green, target.blue};
                bool ok = true;
                // An alpha of 255 proves an opaque pixel only if it was not cut from 16 bits:
                // 0xFF00 also ends as 255 but is not quite opaque. Without any transparency in the
                // file the 255 was added by RefDecode and is exact.
                const bool opaque = p[3] == 255 && (exactAlpha || !ref.HasTransparency());
                const bool clear = p[3] == 0 && exactAlpha;
                // Opaque and clear pixels allow a single value per channel. Others may lie
                // anywhere between file colour and background with one step to spare for rounding:
                // a file value of 200 over 255 accepts 199 to 256.
                for (int c = 0; c < 3; ++c) {
                    int lo = clear ? back[c] : opaque ? p[c] : std::min<int>(p[c], back[c]) - 1;
                    int hi = clear ? back[c] : opaque ? p[c] : std::max<int>(p[c], back[c]) + 1;
                    ok = ok && have[c] >= lo && have[c] <= hi;
                }
                // Counts every bad pixel but prints just the first three of a file, so that a
                // wholly wrong picture does not flood the log.
                if (!ok && ++mismatches <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got.Value() << ", file has "
                                  << (p[0] << 16 | p[1] << 8 | p[2]) << " alpha " << int(p[3]);
            }
        EXPECT_EQ(mismatches, 0);
    }
}

// Recomputes the corrected value of each pixel from the plain libpng decode and compares it with
// what TPngGraphic loaded. DisplayGamma is at its usual 2.0 here.
TEST_F(PngTest, GammaFollowsFileAndDisplayGamma) {
    // exponent 1 / (file gamma * display gamma); 16-bit samples are corrected
    // before they are cut to 8 bits, hence the wider tolerance there.
    struct Case {
        const char* name;
        // The gamma recorded in the file as a plain number, for instance 0.35.
        double fileGamma;
        // Largest difference accepted for one pixel, in 8-bit steps.
        int tolerance;
    } cases[] = {{"g03n2c08", 0.35, 1},
                 {"g10n2c08", 1.0, 1},
                 {"g25n2c08", 2.5, 1},
                 {"g04n0g16", 0.45, 2},
                 {"g07n3p04", 0.70, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = ReadFixture(c.name);
        RefImage ref;
        ASSERT_TRUE(RefDecode(&bytes, &ref));
        TPngGraphic img;
        Load(img, bytes);
        // The corrected pixels suit the display, so the picture is labelled 1 / 2.0 = 0.5 whatever
        // gamma the file had.
        EXPECT_NEAR(img.ImageGamma, 1.0 / DisplayGamma, 1e-9);
        // For a file gamma of 1.0 the exponent is 1 / (1.0 * 2.0) = 0.5: a sample of 64 becomes
        // 255 * sqrt(64 / 255) = 127.75 and rounds to 128.
        const double exponent = 1.0 / (c.fileGamma * DisplayGamma);
        int worst = 0;
        for (int y = 0; y < img.Height(); ++y)
            for (int x = 0; x < img.Width(); ++x) {
                // Index 1 is the green byte of the RGBA pixel, set against the Green of the loaded
                // picture. One channel is enough to measure the curve.
                int want = int(std::lround(255.0 * std::pow(ref.Pixel(x, y)[1] / 255.0, exponent)));
                worst = std::max(worst, std::abs(img.GetRGB(x, y).Green - want));
            }
        EXPECT_LE(worst, c.tolerance);
    }
    // 1- and 2-bit data is never gamma corrected.
    TPngGraphic grey2;
    Load(grey2, ReadFixture("basn0g02"));
    std::set<uint32_t> colours;
    for (int x = 0; x < grey2.Width(); ++x) colours.insert(grey2.GetRGB(x, 0).Value());
    // The four 2-bit levels in even steps of 0x55; a gamma curve would have moved the two in the
    // middle.
    EXPECT_EQ(colours, (std::set<uint32_t>{0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF}));
}

TEST_F(PngTest, TwoBitDataIsUnpackedToSixteenLevelsOrItsPalette) {
    TPngGraphic grey;
    Load(grey, ReadFixture("basn0g02"));
    ASSERT_EQ(grey.ImageFormat(), ifGray16);
    std::set<int> levels;
    for (int y = 0; y < grey.Height(); ++y)
        for (int x = 0; x < grey.Width(); ++x) levels.insert(grey.GetPaletteIndex(x, y));
    // A 2-bit level is multiplied by 5 to spread over 0 to 15: level 3 becomes 15 and level 1
    // becomes 5, which is the same grey as before, 5 * 17 = 85.
    EXPECT_EQ(levels, (std::set<int>{0, 5, 10, 15}));

    const std::vector<uint8_t> bytes = ReadFixture("basi3p02");
    RefImage ref;
    ASSERT_TRUE(RefDecode(&bytes, &ref));
    TPngGraphic palette;
    Load(palette, bytes);
    ASSERT_EQ(palette.ImageFormat(), ifColor16);
    // Palette files are not spread out: the indices stay 0 to 3 and the palette keeps its four
    // entries in file order.
    ASSERT_EQ(palette.Palette().palNumEntries, 4);
    for (int i = 0; i < 4; ++i) {
        const TPaletteEntry& e = palette.Palette().palPalEntry[i];
        EXPECT_EQ(e.peRed, ref.palette[i].red);
        EXPECT_EQ(e.peGreen, ref.palette[i].green);
        EXPECT_EQ(e.peBlue, ref.palette[i].blue);
    }
}

// --- Damaged files ------------------------------------------------------------

TEST_F(PngTest, DamagedFilesEndInTheirErrorOrAPartialPicture) {
    // loaded: with errors ignored (the default) the file gives a picture of
    // this size; otherwise the load fails with Exception "Error: C RTL
    // longjmp called" and libpng's reason. strictMessage: the EPNGError with
    // errors not ignored.
    struct Case {
        // A std::string rather than a pointer, because the entries added below build their names
        // at run time.
        std::string name;
        bool loaded;
        // Expected width and also height of the partial picture; not used when loaded is false.
        int size;
        // A null pointer means that the file loads in strict mode too. It may stand only in
        // entries with loaded set, since the branch for failing files makes a std::string from
        // this value.
        const char* strictMessage;
    } cases[] = {
        {"xc1n0g08", false, 0, "Invalid IHDR data"},
        {"xc9n2c08", false, 0, "Invalid IHDR data"},
        {"xd0n2c08", false, 0, "Invalid IHDR data"},
        {"xd3n2c08", false, 0, "Invalid IHDR data"},
        {"xd9n2c08", false, 0, "Invalid IHDR data"},
        {"xhdn0g08", false, 0, "IHDR: CRC error"},
        {"xdtn0g01", false, 0, "IEND: out of place"},
        // A broken signature is only the class's own check: ignored, libpng
        // reads on from byte 8.
        {"xcrn0g04", true, 32, "PNG file is not valid or corrupted"},
        {"xlfn0g04", false, 0, "PNG file is not valid or corrupted"},
        {"xs1n0g01", true, 32, "PNG file is not valid or corrupted"},
        {"xs2n0g01", true, 32, "PNG file is not valid or corrupted"},
        {"xs4n0g01", true, 32, "PNG file is not valid or corrupted"},
        {"xs7n0g01", true, 32, "PNG file is not valid or corrupted"},
        // Damage inside the image data: the rows load as far as they decode.
        {"xcsn0g01", true, 32, "IDAT: CRC error"},
        {"libpng-crashers/badadler", true, 1, "IDAT: incorrect data check"},
        {"libpng-crashers/badcrc", true, 1, "IDAT: CRC error"},
        {"libpng-crashers/huge_IDAT", true, 2, "Unexpected end of PNG data"},
        {"libpng-crashers/bad_iCCP", false, 0, "IHDR: CRC error"},
        {"libpng-crashers/empty_ancillary_chunks", true, 1, nullptr},
    };
    // Copied into a vector so that the families of files that share one outcome can be appended.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // These files announce a huge chunk before any image data, so libpng runs out of input while
    // still reading the header part. With no rows to keep, the load fails in both modes.
    for (const char* chunk : {"bKGD", "cHRM", "eXIf", "gAMA", "hIST", "iCCP", "iTXt", "pCAL", "pHYs", "sCAL", "sPLT",
                              "sRGB", "sTER", "tEXt", "tIME", "zTXt"}) {
        all.push_back(
            {std::string("libpng-crashers/huge_") + chunk + "_chunk", false, 0, "Unexpected end of PNG data"});
    }
    all.push_back({"libpng-crashers/huge_juNK_unsafe_to_copy", false, 0, "Unexpected end of PNG data"});
    all.push_back({"libpng-crashers/huge_juNk_safe_to_copy", false, 0, "Unexpected end of PNG data"});

    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = ReadFixture(c.name);
        // Set anew for each file, because the strict half of the previous round left it false.
        PngIgnoreErrors = true;
        TPngGraphic img;
        // The tolerant half: a damaged file either gives a picture of the expected size or ends in
        // the general Exception, not in EPNGError.
        if (c.loaded) {
            EXPECT_NO_THROW(Load(img, bytes));
            EXPECT_EQ(img.Width(), c.size);
            EXPECT_EQ(img.Height(), c.size);
        } else {
            try {
                Load(img, bytes);
                ADD_FAILURE() << "loaded";
            } catch (const EPNGError& e) {
                ADD_FAILURE() << "EPNGError " << e.what();
            } catch (const Exception& e) {
                std::string message = e.what();
                // rfind with position 0 can match only at the start, so this tests for a prefix.
                EXPECT_EQ(message.rfind("Error: C RTL longjmp called (", 0), 0u) << message;
                EXPECT_EQ(message.back(), ')') << message;
                // With errors ignored the class's own signature check does not stop the load, so
                // the reason comes from libpng and reads differently. Of the files that fail to
                // load this concerns xlfn0g04; for the others both modes name the same reason.
                if (std::string(c.strictMessage) != "PNG file is not valid or corrupted") {
                    EXPECT_NE(message.find(c.strictMessage), std::string::npos) << message;
                }
            }
        }

        // The strict half uses a fresh image, so nothing left from the tolerant load can influence
        // it.
        PngIgnoreErrors = false;
        TPngGraphic strict;
        if (!c.strictMessage) {
            EXPECT_NO_THROW(Load(strict, bytes));
            continue;
        }
        // Only EPNGError is caught. Any other exception leaves the loop and fails the test.
        try {
            Load(strict, bytes);
            ADD_FAILURE() << "loaded with errors not ignored";
        } catch (const EPNGError& e) {
            EXPECT_STREQ(e.what(), c.strictMessage);
        }
    }
}

TEST_F(PngTest, TruncatedImageDataKeepsTheRowsThatArrived) {
    // One RGB row, refilled for each y and appended to pixels, which becomes the complete 256 by
    // 64 picture.
    std::vector<uint8_t> row(256 * 3);
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 256; ++x) {
            // Incompressible enough that the file's length tracks the rows.
            uint32_t v = uint32_t(x * 2654435761u ^ y * 40503u);
            row[x * 3] = uint8_t(v), row[x * 3 + 1] = uint8_t(v >> 8), row[x * 3 + 2] = uint8_t(v >> 16);
        }
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    RefFile f;
    // The file description points into pixels, so the vector must not grow after this line.
    f.width = 256, f.height = 64, f.rows = pixels.data(), f.rowBytes = 256 * 3;
    std::vector<uint8_t> bytes = Encode(f);
    // Half the file keeps signature, header and the first rows, while the later rows, the image
    // checksum and IEND are lost.
    bytes.resize(bytes.size() / 2);

    TPngGraphic img;
    Load(img, bytes);
    ASSERT_EQ(img.Height(), 64);
    // Pixel (5, 0) starts at byte 5 * 3 = 15. It lies in the first row, which arrived in full.
    EXPECT_EQ(img.GetRGB(5, 0), MakeRgb(pixels[15], pixels[16], pixels[17]));
    // The last row was cut off, and rows that did not arrive are expected to be black.
    EXPECT_EQ(img.GetRGB(255, 63), MakeRgb(0, 0, 0));

    PngIgnoreErrors = false;
    TPngGraphic strict;
    try {
        Load(strict, bytes);
        ADD_FAILURE() << "loaded";
    } catch (const EPNGError& e) {
        EXPECT_STREQ(e.what(), "Unexpected end of PNG data");
    }
}

// Covers a text longer than the 8-byte PNG signature and one shorter than it, since the second
// ends before a signature could be read completely.
TEST_F(PngTest, TextFileNamedPngFailsWithTheLongjmpMessage) {
    test::TempDir dir;
    for (const char* text : {"This is not a picture at all, just some words.\n", "short"}) {
        SCOPED_TRACE(text);
        test::WriteFileBytes(dir.File("notes.png"), text);
        // The class is chosen by the file extension, so the text really reaches the PNG reader.
        auto img = CreateGraphicForFile(dir.File("notes.png"));
        try {
            img->LoadFromFile(dir.File("notes.png"));
            ADD_FAILURE() << "loaded";
        } catch (const EPNGError& e) {
            ADD_FAILURE() << "EPNGError " << e.what();
        } catch (const Exception& e) {
            // The traditional text, libpng's reason after it.
            std::string message = e.what();
            EXPECT_EQ(message.rfind("Error: C RTL longjmp called (", 0), 0u) << message;
            // Longer than the text with empty parentheses, so libpng's reason must be there. Its
            // wording is not fixed because it depends on the content.
            EXPECT_GT(message.size(), std::string("Error: C RTL longjmp called ()").size()) << message;
        }
    }
    PngIgnoreErrors = false;
    TPngGraphic strict;
    // The file still holds "short" from the last round. In strict mode the same input has to give
    // EPNGError instead of the longjmp text.
    EXPECT_THROW(strict.LoadFromFile(dir.File("notes.png")), EPNGError);
}

// --- Chunks read on loading ---------------------------------------------------

TEST_F(PngTest, ResolutionAndGammaComeFromTheirChunks) {
    // The cases below hold copies of base whose rows still point here, so this array has to live
    // to the end of the test.
    const uint8_t pixel[3] = {10, 20, 30};
    RefFile base;
    base.rows = pixel, base.rowBytes = 3;
    // Differs from the usual 96 and from the resolutions in the files, so a value of 120 can come
    // only from the screen setting.
    SetScreenDotsPerInch(120);

    struct Case {
        const char* what;
        // Encoded inside the loop, just before loading.
        RefFile file;
        uint16_t xDpi, yDpi;
        double gamma;  // with ImageGamma 0.3 before loading, DisplayGamma 2
    };
    std::vector<Case> cases;
    RefFile phys = base;
    // 2835 * 0.0254 = 72.009 and 3780 * 0.0254 = 96.012, so the loaded picture has 72 by 96 dots
    // per inch. Unequal numbers would show swapped axes.
    phys.phys = true, phys.ppmX = 2835, phys.ppmY = 3780;
    cases.push_back({"pHYs per metre", phys, 72, 96, 0.5});
    RefFile aspect = phys;
    // The numbers stay the same but now give only a ratio, so the screen resolution must be used
    // for both axes.
    aspect.unit = PNG_RESOLUTION_UNKNOWN;
    cases.push_back({"pHYs aspect only", aspect, 120, 120, 0.5});
    // Even without a gAMA chunk the picture ends up labelled 1 / 2 = 0.5, not the 0.3 set before
    // loading.
    cases.push_back({"no pHYs, no gAMA", base, 120, 120, 0.5});
    RefFile gama = base;
    gama.gamma = true, gama.gammaValue = 0.45455;
    cases.push_back({"gAMA, corrected for the display", gama, 120, 120, 0.5});
    RefFile srgb = base;
    srgb.srgb = true;
    // An sRGB chunk switches the gamma handling off, which shows in the 0.3 surviving the load.
    cases.push_back({"sRGB", srgb, 120, 120, 0.3});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPngGraphic img;
        // Differs from 1 / DisplayGamma, so the check can tell a label that was set by loading
        // from one left alone.
        img.ImageGamma = 0.3;
        Load(img, Encode(c.file));
        EXPECT_EQ(img.XDotsPerInch(), c.xDpi);
        EXPECT_EQ(img.YDotsPerInch(), c.yDpi);
        EXPECT_NEAR(img.ImageGamma, c.gamma, 1e-5);
    }
}

// Loads the same three pixels over several backgrounds. The half transparent one is only bounded,
// not fixed, because libpng may blend it in linear light.
TEST_F(PngTest, TransparentPixelsBlendIntoTheBackground) {
    // Transparent, half and opaque red.
    const uint8_t rgba[] = {255, 0, 0, 0, 255, 0, 0, 128, 255, 0, 0, 255};
    RefFile f;
    f.width = 3, f.colorType = PNG_COLOR_TYPE_RGB_ALPHA, f.rows = rgba, f.rowBytes = sizeof rgba;
    const std::vector<uint8_t> noBackground = Encode(f);

    TPngGraphic black;
    Load(black, noBackground);
    ASSERT_EQ(black.ImageFormat(), ifTrueColor);
    // No background was set and the file has none, so the default black shows through.
    EXPECT_EQ(black.GetRGB(0, 0), MakeRgb(0, 0, 0));
    EXPECT_GT(black.GetRGB(1, 0).Red, 0);
    EXPECT_LT(black.GetRGB(1, 0).Red, 255);
    EXPECT_EQ(black.GetRGB(1, 0).Green, 0);
    EXPECT_EQ(black.GetRGB(2, 0), MakeRgb(255, 0, 0));
    EXPECT_FALSE(black.SaveWithBackground);

    TPngGraphic white;
    white.BackgroundColor = MakeRgb(255, 255, 255);
    Load(white, noBackground);
    EXPECT_EQ(white.GetRGB(0, 0), MakeRgb(255, 255, 255));
    // Red is 255 in both the pixel and the white background, so no mixture can change it. Green
    // runs from 0 to 255 and shows the blending.
    EXPECT_EQ(white.GetRGB(1, 0).Red, 255);
    EXPECT_GT(white.GetRGB(1, 0).Green, 0);
    EXPECT_LT(white.GetRGB(1, 0).Green, 255);
    EXPECT_EQ(white.GetRGB(2, 0), MakeRgb(255, 0, 0));

    // The file's own background wins and becomes the image's setting...
    f.background = true;
    // The samples are at the file's depth of 8 bits, so 255 is full blue.
    f.backgroundColor.red = 0, f.backgroundColor.green = 0, f.backgroundColor.blue = 255;
    const std::vector<uint8_t> blueBackground = Encode(f);
    TPngGraphic fromFile;
    fromFile.BackgroundColor = MakeRgb(255, 255, 255);
    Load(fromFile, blueBackground);
    EXPECT_EQ(fromFile.GetRGB(0, 0), MakeRgb(0, 0, 255));
    // The file's colour replaces the white set before, so saving the picture again can write the
    // same background.
    EXPECT_EQ(fromFile.BackgroundColor, MakeRgb(0, 0, 255));
    EXPECT_TRUE(fromFile.SaveWithBackground);
    EXPECT_TRUE(fromFile.SaveTransparent);

    // ...unless OverwriteFileBackground says otherwise.
    TPngGraphic overwritten;
    overwritten.BackgroundColor = MakeRgb(0, 255, 0);
    overwritten.OverwriteFileBackground = true;
    Load(overwritten, blueBackground);
    EXPECT_EQ(overwritten.GetRGB(0, 0), MakeRgb(0, 255, 0));
    // Only the blending uses the caller's green; BackgroundColor still ends up as the colour from
    // the file.
    EXPECT_EQ(overwritten.BackgroundColor, MakeRgb(0, 0, 255));

    // Grey files blend into the grey of BackgroundColor.
    for (const char* name : {"bgai4a08", "bgai4a16", "libpng-testpngs/gray-4-1.8-tRNS"}) {
        SCOPED_TRACE(name);
        TPngGraphic grey;
        grey.BackgroundColor = MakeRgb(255, 255, 255);
        Load(grey, ReadFixture(name));
        // Both upper corners are collected and one white one is enough, since the transparent side
        // of the picture differs between the files.
        std::set<uint32_t> corners = {grey.GetRGB(0, 0).Value(), grey.GetRGB(grey.Width() - 1, 0).Value()};
        EXPECT_TRUE(corners.count(0xFFFFFF)) << std::hex << grey.GetRGB(0, 0).Value();
    }
}

// --- Saving -------------------------------------------------------------------

TEST_F(PngTest, DefaultSaveIsInterlacedLevelFiveWithGammaAndResolutionOnly) {
    TPngGraphic img;
    MakePattern(img, 20, 10, ifTrueColor);
    // Replaces the uneven 150 by 75 of MakePattern.
    img.SetXDotsPerInch(96);
    img.SetYDotsPerInch(96);
    const std::vector<uint8_t> bytes = Save(img);
    RefImage ref;
    ASSERT_TRUE(RefDecode(&bytes, &ref));
    EXPECT_EQ(ref.interlace, PNG_INTERLACE_ADAM7);
    EXPECT_EQ(ref.colorType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(ref.bitDepth, 8);
    EXPECT_TRUE(ref.hasGamma);
    // The default ImageGamma of 0.5 times 100000. The pixels themselves are saved unchanged, as
    // the loop below confirms.
    EXPECT_EQ(ref.gamma, 50000);
    EXPECT_TRUE(ref.hasPhys);
    // 96 dots per inch are 96 / 0.0254 = 3779.5 pixels per metre, rounded up to 3780.
    EXPECT_EQ(ref.resX, 3780u);
    EXPECT_EQ(ref.resY, 3780u);
    EXPECT_EQ(ref.unit, PNG_RESOLUTION_METER);
    EXPECT_FALSE(ref.hasBackground);
    EXPECT_FALSE(ref.hasTrns);
    // Class 1 covers zlib levels 2 to 5, so this pins down the range of the default level, not the
    // level itself.
    EXPECT_EQ(FirstIdatLevelClass(bytes), 1);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            TRgb want = img.GetRGB(x, y);
            const uint8_t* p = ref.Pixel(x, y);
            ASSERT_EQ(MakeRgb(p[0], p[1], p[2]), want) << x << "," << y;
        }

    struct Level {
        TPngCompressionLevel level;
        // What FirstIdatLevelClass should report: 0 for level 1, 1 for levels 2 to 5 and 3 for
        // levels 7 to 9.
        int levelClass;
    } levels[] = {{pcLow, 0}, {pcMedium, 1}, {pcHigh, 3}};
    for (const Level& l : levels) {
        img.CompressionLevel = l.level;
        img.SaveProgressive = false;
        const std::vector<uint8_t> out = Save(img);
        EXPECT_EQ(FirstIdatLevelClass(out), l.levelClass);
        RefImage plain;
        // Decoding again shows that each level gives a readable file, and also that the interlace
        // setting was taken over.
        ASSERT_TRUE(RefDecode(&out, &plain));
        EXPECT_EQ(plain.interlace, PNG_INTERLACE_NONE);
    }
}

TEST_F(PngTest, EveryPixelFormatRoundTrips) {
    for (TImageFormat format : {ifBlackWhite, ifGray16, ifGray256, ifColor16, ifColor256, ifTrueColor}) {
        for (bool progressive : {true, false}) {
            SCOPED_TRACE(ImageFormatName(format) + (progressive ? " interlaced" : ""));
            TPngGraphic img;
            // A width of 37 ends rows in the middle of a byte for the packed formats: 37 bits take
            // 5 bytes at 1 bit a pixel, and 148 bits take 19 bytes at 4 bits a pixel.
            MakePattern(img, 37, 11, format);
            img.SaveProgressive = progressive;
            const std::vector<uint8_t> bytes = Save(img);

            RefImage ref;
            ASSERT_TRUE(RefDecode(&bytes, &ref));
            const int depth = format == ifBlackWhite ? 1 : format == ifGray16 || format == ifColor16 ? 4 : 8;
            EXPECT_EQ(ref.bitDepth, depth);
            // Black and white is written as grey, not as a palette of two colours.
            EXPECT_EQ(ref.colorType, format == ifTrueColor                         ? PNG_COLOR_TYPE_RGB
                                     : format == ifColor16 || format == ifColor256 ? PNG_COLOR_TYPE_PALETTE
                                                                                   : PNG_COLOR_TYPE_GRAY);

            TPngGraphic back;
            Load(back, bytes);
            ASSERT_EQ(back.ImageFormat(), format);
            // Resolutions pass through whole pixels per metre and must come back exactly: 150
            // becomes 5906, and 5906 * 0.0254 = 150.01; 75 becomes 2953 and then 75.006.
            EXPECT_EQ(back.XDotsPerInch(), 150);
            EXPECT_EQ(back.YDotsPerInch(), 75);
            if (format != ifTrueColor) {
                // Fatal, because the memcmp below reads as many entries from both palettes as img
                // has.
                ASSERT_EQ(back.Palette().palNumEntries, img.Palette().palNumEntries);
                EXPECT_EQ(std::memcmp(back.Palette().palPalEntry, img.Palette().palPalEntry,
                                      sizeof(TPaletteEntry) * img.Palette().palNumEntries),
                          0);
            }
            // Compares the bytes that hold pixels, with the bit count rounded up. Any bytes that
            // fill the scan line up beyond that are left out.
            for (int y = 0; y < img.Height(); ++y)
                ASSERT_EQ(std::memcmp(back.ConstScanLine(y), img.ConstScanLine(y),
                                      size_t(img.Width() * ImageFormatBitCount(format) + 7) / 8),
                          0)
                    << "row " << y;
        }
    }
}

TEST_F(PngTest, BackgroundAndTransparentColourAreWrittenPerFormat) {
    const TRgb red = MakeRgb(255, 0, 0), white = MakeRgb(255, 255, 255);
    // Palette formats: the nearest palette index; true colour: the colour itself.
    {
        TPngGraphic img;
        MakePattern(img, 4, 4, ifColor256);
        img.SaveWithBackground = true;
        // Close to red but chosen without regard to the palette, so the writer has to search for
        // the nearest entry.
        img.BackgroundColor = MakeRgb(250, 5, 5);
        img.SaveTransparent = true;
        img.TransparentColor = white;
        const std::vector<uint8_t> bytes = Save(img);
        RefImage ref;
        ASSERT_TRUE(RefDecode(&bytes, &ref));
        ASSERT_TRUE(ref.hasBackground);
        // Repeats the search with squared RGB distances. The strict comparison keeps the lowest
        // index when two entries are equally near, and the saved index has to follow the same
        // rule.
        int nearest = 0, best = 1 << 30;
        for (int i = 0; i < img.Palette().palNumEntries; ++i) {
            TRgb c = img.PaletteColor(i);
            int d = (c.Red - 250) * (c.Red - 250) + (c.Green - 5) * (c.Green - 5) + (c.Blue - 5) * (c.Blue - 5);
            if (d < best) best = d, nearest = i;
        }
        EXPECT_EQ(ref.background.index, nearest);
        ASSERT_EQ(ref.trnsAlpha.size(), 256u);
        // White was made transparent, so exactly one of the 256 entries may have alpha 0. Its
        // position is then found and checked by colour.
        EXPECT_EQ(std::count(ref.trnsAlpha.begin(), ref.trnsAlpha.end(), 0), 1);
        int transparent = int(std::find(ref.trnsAlpha.begin(), ref.trnsAlpha.end(), 0) - ref.trnsAlpha.begin());
        EXPECT_EQ(img.PaletteColor(transparent), white);
    }
    {
        TPngGraphic img;
        MakePattern(img, 4, 4, ifColor16);
        img.SaveTransparent = true;  // TransparentColor black: palette index 0
        const std::vector<uint8_t> bytes = Save(img);
        RefImage ref;
        ASSERT_TRUE(RefDecode(&bytes, &ref));
        // SaveWithBackground is still at its default, so asking for transparency alone must not
        // add a bKGD chunk.
        EXPECT_FALSE(ref.hasBackground);
        ASSERT_EQ(ref.trnsAlpha.size(), 16u);
        EXPECT_EQ(std::count(ref.trnsAlpha.begin(), ref.trnsAlpha.end(), 255), 15);
        EXPECT_EQ(ref.trnsAlpha[0], 0);
    }
    {
        TPngGraphic img;
        MakePattern(img, 4, 4, ifTrueColor);
        img.SaveWithBackground = true;
        img.BackgroundColor = red;
        img.SaveTransparent = true;
        img.TransparentColor = MakeRgb(1, 2, 3);
        const std::vector<uint8_t> bytes = Save(img);
        RefImage ref;
        ASSERT_TRUE(RefDecode(&bytes, &ref));
        // At 8 bits per sample the chunk values equal the colour components, with no scaling in
        // between.
        EXPECT_EQ(ref.background.red, 255);
        EXPECT_EQ(ref.background.green, 0);
        EXPECT_EQ(ref.background.blue, 0);
        EXPECT_TRUE(ref.hasTrns);
        EXPECT_EQ(ref.trnsColor.red, 1);
        EXPECT_EQ(ref.trnsColor.green, 2);
        EXPECT_EQ(ref.trnsColor.blue, 3);
    }
    {
        TPngGraphic img;
        MakePattern(img, 4, 4, ifGray16);
        img.SaveWithBackground = true;
        img.BackgroundColor = MakeRgb(200, 200, 200);
        const std::vector<uint8_t> bytes = Save(img);
        RefImage ref;
        ASSERT_TRUE(RefDecode(&bytes, &ref));
        // 200 * 15 / 255 = 11.76, so the level has to be rounded; cutting off the fraction would
        // give 11, which is the darker grey 187.
        EXPECT_EQ(ref.background.gray, 12);  // 204 is level 12 of 16
    }
}

// Grey files can mark only a grey level as transparent. The refusal has to come even though
// PngIgnoreErrors is at its default of true.
TEST_F(PngTest, AColourGreyCannotHoldIsRefusedEvenWithErrorsIgnored) {
    for (TImageFormat format : {ifBlackWhite, ifGray16, ifGray256}) {
        SCOPED_TRACE(ImageFormatName(format));
        TPngGraphic img;
        MakePattern(img, 4, 4, format);
        img.SaveTransparent = true;
        img.TransparentColor = MakeRgb(255, 0, 0);
        TMemoryStream stream;
        try {
            img.SaveToStream(stream);
            ADD_FAILURE() << "saved";
        } catch (const EPNGError& e) {
            EXPECT_STREQ(e.what(),
                         "Gray scale transparent PNG images are not supported.\r"
                         "Use the ifColor16 or ifColor256 image format instead.");
        }
        // The colour is refused before the first byte is written, so the caller's stream stays
        // empty.
        EXPECT_EQ(stream.Size(), 0);
    }

    // A failed save leaves the file that was there.
    test::TempDir dir;
    const std::string name = dir.File("keep.png");
    test::WriteFileBytes(name, "old contents");
    TPngGraphic img;
    MakePattern(img, 4, 4, ifGray256);
    img.SaveTransparent = true;
    // Nearly black, but the channels differ, and that is enough for a refusal.
    img.TransparentColor = MakeRgb(0, 0, 1);
    EXPECT_THROW(img.SaveToFile(name), EPNGError);
    // Shows that the old file was neither emptied nor replaced, so a failed save loses no data.
    EXPECT_EQ(test::ReadFileBytes(name), "old contents");
}

TEST_F(PngTest, SavingLeavesSharedPixelsShared) {
    TDibGraphic original;
    MakePattern(original, 30, 20, ifTrueColor);
    TPngGraphic img;
    // After Assign both images use one pixel buffer. If saving wrote to it or asked for a private
    // copy, the sharing would end, and the last check would notice.
    img.Assign(&original);
    ASSERT_TRUE(img.SharesPixelsWith(original));
    Save(img);
    EXPECT_TRUE(img.SharesPixelsWith(original));
}

// --- Hooks: streams, warnings, progress ---------------------------------------

// A memory stream that fails after `budget` bytes.
class FailingStream : public TMemoryStream {
public:
    // The budget covers reads and writes together, and the data is what reads will find; tests of
    // writing pass an empty vector.
    FailingStream(std::vector<uint8_t> data, int64_t budget) : TMemoryStream(std::move(data)), budget_(budget) {}
    // The budget is charged before the transfer, so a call that goes over it moves no bytes at
    // all.
    int64_t Read(void* buffer, int64_t count) override {
        Spend(count, true);
        return TMemoryStream::Read(buffer, count);
    }
    int64_t Write(const void* buffer, int64_t count) override {
        Spend(count, false);
        return TMemoryStream::Write(buffer, count);
    }

private:
    // Charges the number of bytes asked for, even if the stream holds fewer. A request that uses
    // the budget up exactly still succeeds: with 20 left, 20 bytes pass and the next byte throws.
    void Spend(int64_t count, bool reading) {
        budget_ -= count;
        if (budget_ < 0) {
            if (reading) throw EReadError("Stream read error");
            throw EWriteError("Stream write error");
        }
    }
    // Bytes still allowed. Once below zero it stays there, so later calls fail as well.
    int64_t budget_;
};

TEST_F(PngTest, StreamFailuresReachTheCallerAsTheStreamRaisedThem) {
    TPngGraphic img;
    MakePattern(img, 64, 64, ifTrueColor);
    // The signature and the IHDR chunk take 8 + 25 = 33 bytes. 0 thus fails on the first write, 20
    // inside the header, and 200 further on in the file.
    for (int64_t budget : {0, 20, 200}) {
        FailingStream out({}, budget);
        EXPECT_THROW(img.SaveToStream(out), EWriteError) << budget;
    }
    // Failing inside the header (before the image data) always propagates.
    FailingStream in(ReadFixture("basn2c08"), 30);
    TPngGraphic back;
    // The 30 bytes run out before the header is complete at byte 33. The caller must see the
    // stream's own EReadError, although PNG errors are being ignored.
    EXPECT_THROW(back.LoadFromStream(in), EReadError);
}

TEST_F(PngTest, WarningsGoToTheHandlerUnlessHidden) {
    // A damaged checksum of an ancillary chunk: libpng warns and goes on.
    std::vector<uint8_t> bytes = ReadFixture("basn3p02");
    const auto gama = std::search(bytes.begin(), bytes.end(), std::begin("gAMA"), std::end("gAMA") - 1);
    ASSERT_NE(gama, bytes.end());
    // gama points at the chunk type, so the value is at offset 4 and the CRC at offset 8. Flipping
    // its first byte makes the checksum wrong and leaves the value intact.
    gama[8] ^= 0xFF;  // the 4-byte value, then its CRC
    TPngGraphic img;
    Load(img, bytes);
    // Exactly one warning, and the picture is still loaded, as the width check shows.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "gAMA: CRC error");
    EXPECT_EQ(img.Width(), 32);

    warnings.clear();
    // The handler is still set, so the empty list proves that the switch is looked at first.
    PngHideWarnings = true;
    Load(img, bytes);
    EXPECT_TRUE(warnings.empty());

    // Without a handler (no window) warnings go to standard error.
    PngHideWarnings = false;
    SetPngWarningHandler(nullptr);
    // Capturing must start before the load, or the text would go to the real standard error and
    // the comparison would find nothing.
    testing::internal::CaptureStderr();
    Load(img, bytes);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "PNG Error: gAMA: CRC error\n");
}

TEST_F(PngTest, ATransparentColourOnASmallPaletteTakesOneAlphaPerEntry) {
    // Four colours saved transparent at black: four alpha values, no more,
    // so that libpng keeps them.
    TPngGraphic img;
    Load(img, ReadFixture("basn3p02"));
    // The rest depends on this count: index 2 must exist, and the alpha list has to have one value
    // for each entry.
    ASSERT_EQ(img.Palette().palNumEntries, 4);
    img.SaveTransparent = true;
    img.TransparentColor = img.PaletteColor(2);
    std::vector<uint8_t> bytes = Save(img);
    // The part after << is evaluated only when the check fails, so warnings[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    RefImage ref;
    ASSERT_TRUE(RefDecode(&bytes, &ref));
    // Only entry 2 is clear. The list has the length of the palette, not the 16 entries that the
    // format could hold.
    EXPECT_EQ(ref.trnsAlpha, (std::vector<uint8_t>{255, 255, 0, 255}));
}

TEST_F(PngTest, PalettePicturesSaveTheirTransparencyAsLoaded) {
    // Loaded, then saved the way a stamping run does (the loaded settings
    // copied to a new writer); Pillow reads the alpha of every pixel of
    // both files. tbbn3p08 has a background too, tm3n3p02 partial alpha.
    test::TempDir dir;
    for (const char* name : {"tbbn3p08", "tp1n3p08", "tm3n3p02"}) {
        SCOPED_TRACE(name);
        const std::string input = Fixture("pngsuite/" + std::string(name) + ".png");
        const std::string output = dir.File(std::string(name) + "_new.png");
        TPngGraphic loaded;
        loaded.LoadFromFile(input);
        // The output file does not exist yet, so the class is picked from the name alone.
        auto writer = CreateGraphicForFile(output);
        // Hands over both the pixels and the save settings. What the writer knows about
        // transparency comes from the loaded image by this call.
        writer->Assign(&loaded);
        ASSERT_NO_THROW(writer->SaveToFile(output));
        EXPECT_TRUE(warnings.empty()) << warnings[0];

        const std::string script = R"(
import sys
from PIL import Image
for name in sys.argv[1:]:
    im = Image.open(name)
    print(im.mode, repr(im.info.get('transparency')))
    print(' '.join(str(a) for a in im.convert('RGBA').getchannel('A').getdata()))
)";
        // The script prints two lines for each file, first mode and transparency entry, then the
        // alpha of each pixel. With the input given first, the four lines are read in that order.
        std::istringstream lines(test::RunPython(script, {input, output}));
        std::string originalKind, originalAlpha, savedKind, savedAlpha;
        std::getline(lines, originalKind);
        std::getline(lines, originalAlpha);
        std::getline(lines, savedKind);
        std::getline(lines, savedAlpha);
        // Compares Pillow's mode and the transparency entry as a whole, so partial alphas have to
        // be kept as well and not just the clear ones.
        EXPECT_EQ(savedKind, originalKind);
        // Guards against an empty success: with no clear pixel in the input, equal alpha lists
        // would prove little. A space followed by 0 can only be the value 0, as the numbers have
        // no leading zeros.
        EXPECT_NE(originalAlpha.find(" 0"), std::string::npos) << "the file has transparent pixels";
        EXPECT_EQ(savedAlpha, originalAlpha);
    }
}

TEST_F(PngTest, ProgressStartsAtZeroAndEndsAtHundred) {
    std::vector<int> events;
    // Collects the percentages of one load or save; the sender argument is not needed.
    auto record = [&](void*, uint8_t percent) { events.push_back(percent); };
    // Checks one finished operation and then empties the list, so it has to run after each load or
    // save, before the next one adds its events.
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        // A fatal assertion in a lambda leaves only the lambda. It protects front and back from an
        // empty list, and asks for at least one step between 0 and 100.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front(), 0);
        EXPECT_EQ(events.back(), 100);
        // Strictly rising: the same percentage may not be reported twice, and the passes of an
        // interlaced file may not each start again from zero.
        for (size_t i = 1; i < events.size(); ++i) EXPECT_GT(events[i], events[i - 1]);
        events.clear();
    };
    TPngGraphic img;
    // Stays set for the two loads and the save that follow.
    img.OnReadWriteProgress = record;
    Load(img, ReadFixture("basi2c08"));
    check("interlaced load");
    Load(img, ReadFixture("basn0g02"));
    check("2-bit load");
    Save(img);
    check("save");
}

TEST_F(PngTest, SignatureRegistrationAndSettingsCopy) {
    TPngGraphic img;
    TMemoryStream png(ReadFixture("basn0g01"));
    png.SetPosition(0);
    // Testing the signature must leave the stream where it was, because a load would go on from
    // there. Each of the three streams is checked for it, also when the answer is no.
    EXPECT_TRUE(img.HasFormatSignature(png));
    EXPECT_EQ(png.Position(), 0);
    TMemoryStream broken(ReadFixture("xs2n0g01"));
    EXPECT_FALSE(img.HasFormatSignature(broken));
    EXPECT_EQ(broken.Position(), 0);
    // Shorter than a signature although its bytes fit so far. The answer must be no, not an
    // exception about the end of the stream.
    TMemoryStream tiny(std::vector<uint8_t>{0x89, 'P'});
    EXPECT_FALSE(img.HasFormatSignature(tiny));
    EXPECT_EQ(tiny.Position(), 0);

    // The extension is matched without regard to case.
    EXPECT_EQ(FindGraphicFormat("Logo.PNG"), GraphicClassOf<TPngGraphic>());
    std::vector<std::string> order;
    for (const TFormatEntry& e : RegisteredFormats()) {
        order.push_back(e.Extension);
        if (e.Extension == "PNG") {
            EXPECT_EQ(e.Description, "Portable Network Graphic");
        }
    }
    // Position in the order of registration. For an extension that is not registered it returns
    // the size of the list, so a missing PNG entry fails the comparison below.
    auto at = [&](const char* ext) { return std::find(order.begin(), order.end(), ext) - order.begin(); };
    EXPECT_LT(at("PNG"), at("JPG"));

    // Each setting gets a value that differs from the default of a fresh image, listed at the end
    // of this test, so one that Assign forgot would show.
    TPngGraphic source;
    MakePattern(source, 3, 3, ifColor16);
    source.ImageGamma = 0.8;
    source.BackgroundColor = MakeRgb(1, 2, 3);
    source.TransparentColor = MakeRgb(4, 5, 6);
    source.OverwriteFileBackground = true;
    source.CompressionLevel = pcHigh;
    source.SaveProgressive = false;
    source.SaveWithBackground = true;
    source.SaveTransparent = true;
    source.TransparentGrey = 9;
    img.Assign(&source);
    EXPECT_EQ(img.TransparentGrey, 9);
    EXPECT_EQ(img.ImageGamma, 0.8);
    EXPECT_EQ(img.BackgroundColor, MakeRgb(1, 2, 3));
    EXPECT_EQ(img.TransparentColor, MakeRgb(4, 5, 6));
    EXPECT_TRUE(img.OverwriteFileBackground);
    EXPECT_EQ(img.CompressionLevel, pcHigh);
    EXPECT_FALSE(img.SaveProgressive);
    EXPECT_TRUE(img.SaveWithBackground);
    EXPECT_TRUE(img.SaveTransparent);
    EXPECT_EQ(img.ImageFormat(), ifColor16);
    // The pixel buffer is shared after Assign, not copied.
    EXPECT_TRUE(img.SharesPixelsWith(source));

    TPngGraphic fresh;
    EXPECT_EQ(fresh.ImageGamma, 0.5);
    EXPECT_EQ(fresh.CompressionLevel, pcMedium);
    EXPECT_TRUE(fresh.SaveProgressive);
    EXPECT_FALSE(fresh.SaveWithBackground || fresh.SaveTransparent || fresh.OverwriteFileBackground);
    EXPECT_EQ(fresh.BackgroundColor, MakeRgb(0, 0, 0));
    EXPECT_EQ(fresh.TransparentColor, MakeRgb(0, 0, 0));
    EXPECT_EQ(fresh.TransparentGrey, -1);
}

// --- Saving what was loaded ------------------------------------------------------

// libpng's decode with the file's gamma applied for a screen of gamma 2.2,
// as colour-aware viewers show it: 8-bit RGB.
std::vector<uint8_t> ViewerDecode(const std::vector<uint8_t>& bytes) {
    // On a libpng error the test is marked as failed and an empty vector comes back, so a
    // comparison of sizes with a good decode fails too.
    std::vector<uint8_t> rgb;
    MemReader reader{bytes.data(), bytes.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, RefError, RefWarning);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "libpng failed";
        return {};
    }
    png_set_read_fn(png, &reader, RefRead);
    png_read_info(png, info);
    double fileGamma = 0.45455;
    // Leaves fileGamma alone when the file has no gAMA chunk, so 0.45455 is then the assumed
    // value.
    png_get_gAMA(png, info, &fileGamma);
    // The correction exponent is 1 / (2.2 * file gamma). For 0.45455 that is about 1 and changes
    // nothing; for 0.5 it is 0.909, which raises 128 to 136.
    png_set_gamma(png, 2.2, fileGamma);
    png_set_expand(png);
    png_set_strip_16(png);
    // The buffer below has three bytes a pixel and no alpha is removed here, so the files must
    // have neither an alpha channel nor tRNS, as is the case for the plain RGB files decoded here.
    png_set_gray_to_rgb(png);
    // Has to come before png_read_update_info, and the count is kept for the loop below.
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    rgb.assign(size_t(w) * h * 3, 0);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, &rgb[size_t(y) * w * 3], nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return rgb;
}

TEST_F(PngTest, GammaCorrectedPicturesKeepTheirLookThroughRepeatedSaves) {
    // Every 8-bit level in each channel, with gAMA 0.45455 and no sRGB.
    std::vector<uint8_t> rows(64 * 12 * 3);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = &rows[(size_t(y) * 64 + x) * 3];
            // Four rows of 64 pixels run through the 256 levels once: (0, 0) gives 0 and (63, 3)
            // gives 3 * 64 + 63 = 255. The 12 rows do so three times.
            int level = (y % 4) * 64 + x;
            // Red rises while green falls. Blue rises in the first four rows and then stays at
            // 136, so one fixed value meets every level of the other channels.
            p[0] = uint8_t(level), p[1] = uint8_t(255 - level), p[2] = uint8_t(y < 4 ? level : 136);
        }
    RefFile f;
    f.width = 64, f.height = 12, f.rows = rows.data(), f.rowBytes = 64 * 3;
    f.gamma = true, f.gammaValue = 0.45455;
    const std::vector<uint8_t> original = Encode(f);

    // This load applies the one real correction, with exponent 1 / (0.45455 * 2) = 1.1: 136
    // becomes 128. The result is the reference for the rounds that follow.
    TPngGraphic first;
    Load(first, original);
    std::vector<uint8_t> bytes = Save(first);
    // The saved file says gamma 0.5, which for a display gamma of 2 gives the exponent 1. Loading
    // it again must therefore not darken the picture a second time.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TPngGraphic img;
        Load(img, bytes);
        int worst = 0;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 64; ++x) {
                // Each round is compared with the first load and not with the round before, so
                // small errors that add up would be found.
                TRgb a = img.GetRGB(x, y), b = first.GetRGB(x, y);
                worst =
                    std::max({worst, std::abs(a.Red - b.Red), std::abs(a.Green - b.Green), std::abs(a.Blue - b.Blue)});
            }
        EXPECT_LE(worst, 1);
        bytes = Save(img);
    }

    // Shown by a viewer that applies the file's gamma, the saved file looks
    // as the original did.
    const std::vector<uint8_t> before = ViewerDecode(original), after = ViewerDecode(bytes);
    ASSERT_EQ(before.size(), after.size());
    int worst = 0;
    for (size_t i = 0; i < before.size(); ++i) worst = std::max(worst, std::abs(before[i] - after[i]));
    // Two steps are allowed, because the values have been rounded to 8 bits both at loading and in
    // the viewer's correction.
    EXPECT_LE(worst, 2);
}

TEST_F(PngTest, GreyPicturesWithABackgroundSaveAgainAsPillowReadsThem) {
    // Each file loaded and saved the way a stamping run does (the loaded
    // settings copied to a new writer), then read by Pillow: the pixels we
    // had, the file's background, and transparency only where the file had
    // a transparent grey.
    struct Case {
        const char* name;
        // Whether the input has a transparent grey level, as opposed to only a background or an
        // alpha channel.
        bool transparent;
    } cases[] = {{"bgbn4a08", false}, {"bggn4a16", false}, {"tbbn0g04", true}, {"tbwn0g16", true}};
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = Fixture("pngsuite/" + std::string(c.name) + ".png");
        const std::string output = dir.File(std::string(c.name) + "_new.png");
        TPngGraphic loaded;
        loaded.LoadFromFile(input);
        // Loading sets this for any file with a background, also for the two cases without a
        // transparent grey. The flag alone therefore must not make the writer add a tRNS chunk,
        // which the check against None below confirms.
        ASSERT_TRUE(loaded.SaveTransparent);
        auto writer = CreateGraphicForFile(output);
        writer->Assign(&loaded);
        ASSERT_NO_THROW(writer->SaveToFile(output));

        // Pillow: the mode, the transparent level (None without one) and
        // the pixels of each file.
        const std::string script = R"(
import sys
from PIL import Image
for name in sys.argv[1:]:
    im = Image.open(name)
    t = im.info.get('transparency')
    print(im.mode, 'None' if t is None else t >> 8 if im.mode.startswith('I') else t)
print(' '.join(str(v) for v in Image.open(sys.argv[2]).convert('L').getdata()))
)";
        // Three lines come back: mode and transparent level of the input, the same for the output,
        // and the output's pixels as grey numbers. Pillow's 16-bit levels are cut to their high
        // byte in the script, so both files can be compared at 8 bits.
        std::istringstream lines(test::RunPython(script, {input, output}));
        std::string original, saved, pixels;
        std::getline(lines, original);
        std::getline(lines, saved);
        std::getline(lines, pixels);
        // Drops the mode before the first space, since input and output may differ in mode but
        // must agree on the level: "L 255" gives "255".
        auto tail = [](const std::string& line) { return line.substr(line.find(' ') + 1); };
        EXPECT_EQ(saved.substr(0, saved.find(' ')), "L") << saved;  // grey, no alpha
        EXPECT_EQ(tail(saved), c.transparent ? tail(original) : "None");

        // libpng: the file's background, at 8 bits.
        const std::vector<uint8_t> inBytes = ReadFixture(c.name);
        const std::string outText = test::ReadFileBytes(output);
        const std::vector<uint8_t> outBytes(outText.begin(), outText.end());
        RefImage in, out;
        ASSERT_TRUE(RefDecode(&inBytes, &in));
        ASSERT_TRUE(RefDecode(&outBytes, &out));
        ASSERT_TRUE(in.hasBackground);
        ASSERT_TRUE(out.hasBackground);
        // Scales the background to 8 bits so that files of different depth can be compared: a
        // 4-bit 10 becomes 10 * 255 / 15 = 170, a 16-bit value keeps its high byte.
        auto level8 = [](const RefImage& r) {
            int max = (1 << r.bitDepth) - 1;
            return r.bitDepth == 16 ? r.background.gray >> 8 : r.background.gray * 255 / max;
        };
        EXPECT_EQ(level8(out), level8(in));

        std::ostringstream want;
        // Builds the text the script prints, row by row with single spaces and none in front. Red
        // stands for the pixel because the three channels of a grey picture are equal.
        for (int y = 0; y < loaded.Height(); ++y)
            for (int x = 0; x < loaded.Width(); ++x) want << (x || y ? " " : "") << int(loaded.GetRGB(x, y).Red);
        // Compares the saved samples with the loaded picture, not with the input file, whose
        // samples may have been changed by gamma and blending during the load.
        EXPECT_EQ(pixels, want.str());
    }
}

}  // namespace
}  // namespace sw
