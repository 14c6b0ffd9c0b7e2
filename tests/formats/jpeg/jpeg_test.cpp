/*
 * Tests the loading and saving of JPEG pictures through TJpegGraphic. Pictures travel as byte
 * vectors: fixtures or freshly saved bytes go into a memory stream, the graphic decodes them, and
 * Packed turns its rows into the same layout that RefDecode yields, so the two can be compared
 * byte for byte. In the other direction RefEncode produces the file that the graphic's own output
 * must equal. Many tests patch or inspect header bytes at fixed offsets, which FindMarker locates
 * by walking the segments. The library's exact message texts are expected too, so results depend
 * on both sides using the same libjpeg.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "formats/jpeg/jpeg.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "test_support.h"

namespace sw {
namespace {

using test::Fixture;

// --- A reference codec: libjpeg called directly, for comparison -------------

struct RefError {
    // Must stay the first member: libjpeg only knows the address of pub, and RefErrorExit casts
    // that address back to the whole RefError.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return, so this jumps back to the setjmp in RefDecode
// or RefEncode. The jump runs no destructors, so no C++ object may be created between setjmp and a
// library call that can fail.
void RefErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<RefError*>(cinfo->err)->jump, 1); }

// Components is 1 or 3 for decoded pictures and 4 for the CMYK input. A row takes width *
// components bytes with no padding.
struct RefPicture {
    int width = 0, height = 0, components = 0;
    std::vector<uint8_t> pixels;  // top-down, packed rows
};

// Decodes to R,G,B (or grey) rows; false when libjpeg fails.
bool RefDecode(const std::vector<uint8_t>* data, RefPicture* out) {
    jpeg_decompress_struct cinfo;
    RefError err;
    // The error manager goes in before the create call, because creating the decompressor can
    // already report an error.
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = RefErrorExit;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data->data(), static_cast<unsigned long>(data->size()));
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header picks a default output space, so the override has to sit between
    // jpeg_read_header and jpeg_start_decompress. Grey files keep their single component.
    if (cinfo.jpeg_color_space != JCS_GRAYSCALE) cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // The output size and component count are settled by jpeg_start_decompress, so the buffer can
    // only be sized from here on.
    out->width = static_cast<int>(cinfo.output_width);
    out->height = static_cast<int>(cinfo.output_height);
    out->components = cinfo.output_components;
    out->pixels.resize(static_cast<size_t>(out->width) * out->height * out->components);
    while (cinfo.output_scanline < cinfo.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the target row is worked out afresh on
        // each pass.
        JSAMPROW row = out->pixels.data() + static_cast<size_t>(cinfo.output_scanline) * out->width * out->components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The defaults match a plain save by TJpegGraphic apart from the density, which a caller must fill
// in to get identical bytes.
struct RefEncodeSettings {
    J_COLOR_SPACE inSpace = JCS_RGB;
    J_COLOR_SPACE fileSpace = JCS_UNKNOWN;  // JCS_UNKNOWN: the library's default
    int quality = 80;
    bool jfif = true;
    // When false, the density fields keep the library's defaults and xDensity and yDensity are
    // ignored.
    bool density = false;
    UINT16 xDensity = 0, yDensity = 0;
};

// Encodes packed top-down rows; false when libjpeg fails.
bool RefEncode(const RefPicture* pic, const RefEncodeSettings* s, std::vector<uint8_t>* out) {
    jpeg_compress_struct cinfo;
    RefError err;
    // A null pointer and zero size tell jpeg_mem_dest to allocate and grow the buffer itself.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = RefErrorExit;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(mem);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = static_cast<JDIMENSION>(pic->width);
    cinfo.image_height = static_cast<JDIMENSION>(pic->height);
    cinfo.input_components = pic->components;
    cinfo.in_color_space = s->inSpace;
    // Needs in_color_space, set just above, to choose the file's colour space. It overwrites the
    // other parameters, so every adjustment has to follow it.
    jpeg_set_defaults(&cinfo);
    if (s->fileSpace != JCS_UNKNOWN) jpeg_set_colorspace(&cinfo, s->fileSpace);
    if (s->density) {
        cinfo.density_unit = 1;
        cinfo.X_density = s->xDensity;
        cinfo.Y_density = s->yDensity;
    }
    // Comes after jpeg_set_colorspace, which sets this flag itself according to the colour space.
    // Assigning it earlier would be undone for CMYK and YCCK.
    cinfo.write_JFIF_header = s->jfif ? TRUE : FALSE;
    // The final TRUE limits quantization entries to 255, so that they fit a baseline file.
    jpeg_set_quality(&cinfo, s->quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The library's row type is not const although compression only reads the samples, hence
        // the cast.
        JSAMPROW row = const_cast<JSAMPROW>(pic->pixels.data()) +
                       static_cast<size_t>(cinfo.next_scanline) * pic->width * pic->components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // mem and size are final only once jpeg_finish_compress has flushed the last data, so the copy
    // must not move above it.
    out->assign(mem, mem + size);
    jpeg_destroy_compress(&cinfo);
    // The output buffer belongs to the caller; jpeg_destroy_compress does not release it.
    std::free(mem);
    return true;
}

// --- Helpers ------------------------------------------------------------------

std::vector<uint8_t> FixtureBytes(const std::string& name) {
    std::string s = test::ReadFileBytes(Fixture("jpeg/" + name));
    return {s.begin(), s.end()};
}

// Lets exceptions from the load through, so callers can test for them.
void LoadBytes(TJpegGraphic& img, const std::vector<uint8_t>& bytes) {
    TMemoryStream stream(bytes);
    img.LoadFromStream(stream);
}

std::vector<uint8_t> SaveBytes(TJpegGraphic& img) {
    TMemoryStream stream;
    img.SaveToStream(stream);
    return stream.Data();
}

// A smooth colour picture with some fine detail, so encoder settings matter.
void MakeGradient(TDibGraphic& img, int w, int h, TImageFormat format = ifTrueColor) {
    img.NewImage(w, h, format, nullptr, 96, 96);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Both sides must be at least 2, or the division is by zero. Red rises from 0 to 255
            // across and green does the same downwards, while blue stays within 96 to 159: at x =
            // 10, y = 5 it is (70 + 65) % 64 + 96 = 103.
            int r = x * 255 / (w - 1), g = y * 255 / (h - 1), b = ((x * 7 + y * 13) % 64) + 96;
            if (format == ifGray256)
                img.SetPaletteIndex(x, y, static_cast<uint8_t>((r + g) / 2));
            else
                img.SetRGB(x, y, MakeRgb(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)));
        }
}

// The picture as packed top-down R,G,B rows (grey: one byte a pixel).
RefPicture Packed(const TDibGraphic& img) {
    RefPicture p;
    p.width = img.Width();
    p.height = img.Height();
    // Any format other than ifGray256 is read as three bytes a pixel, so this suits only ifGray256
    // and ifTrueColor pictures.
    p.components = img.ImageFormat() == ifGray256 ? 1 : 3;
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* row = img.ConstScanLine(y);
        for (int x = 0; x < p.width; ++x) {
            if (p.components == 1) {
                p.pixels.push_back(row[x]);
            } else {
                // DIB rows hold blue, green, red, so the bytes are taken in reverse. Indexing by
                // pixel also leaves out any padding at the row's end.
                p.pixels.push_back(row[3 * x + 2]);
                p.pixels.push_back(row[3 * x + 1]);
                p.pixels.push_back(row[3 * x]);
            }
        }
    }
    return p;
}

// Offset of the first marker FF `code` after SOI, or -1; walks the segments.
long FindMarker(const std::vector<uint8_t>& b, uint8_t code) {
    size_t i = 2;
    // Four bytes are needed to read a marker and its length, so a segment header cut off at the
    // end stops the walk instead of reading past the vector.
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        if (b[i + 1] == code) return static_cast<long>(i);
        if (b[i + 1] == 0xDA) return -1;  // entropy data follows
        // The stored length counts its own two bytes but not the marker's two. An APP0 at offset 2
        // with length 16 leads to 2 + 2 + 16 = 20.
        i += 2 + (size_t(b[i + 2]) << 8 | b[i + 3]);
    }
    return -1;
}

// Returns the exception's text, or "(loaded)" when nothing was thrown. In that case wasJpegError
// is left untouched, so a caller should preset it to the opposite of what it expects.
std::string LoadError(const std::vector<uint8_t>& bytes, bool* wasJpegError = nullptr) {
    TJpegGraphic img;
    try {
        LoadBytes(img, bytes);
    } catch (const EJpegError& e) {
        if (wasJpegError) *wasJpegError = true;
        return e.what();
    } catch (const Exception& e) {
        if (wasJpegError) *wasJpegError = false;
        return e.what();
    }
    return "(loaded)";
}

// --- Loading ----------------------------------------------------------------

TEST(JpegLoad, SampleFilesDecodeLikeTheLibraryInDibByteOrder) {
    struct Case {
        const char* file;
        int width, height;
        TImageFormat format;
    };
    const Case cases[] = {
        {"testorig.jpg", 227, 149, ifTrueColor},
        {"testorig-progressive.jpg", 227, 149, ifTrueColor},
        {"testimgari.jpg", 227, 149, ifTrueColor},
        {"testorig-progressive-arithmetic.jpg", 227, 149, ifTrueColor},
        {"ycc422.jpg", 227, 149, ifTrueColor},
        {"restart-every-5-mcus.jpg", 227, 149, ifTrueColor},
        {"non-interleaved-3-scans.jpg", 227, 149, ifTrueColor},
        {"rgb-no-transform.jpg", 227, 149, ifTrueColor},
        // The Exif thumbnail inside APP1 must not be taken for the picture.
        {"exif-big-endian-thumbnail.jpg", 227, 149, ifTrueColor},
        {"grey.jpg", 227, 149, ifGray256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> bytes = FixtureBytes(c.file);
        TJpegGraphic img;
        ASSERT_NO_THROW(LoadBytes(img, bytes));
        EXPECT_EQ(img.Width(), c.width);
        EXPECT_EQ(img.Height(), c.height);
        // Stops here on a mismatch, because Packed chooses its bytes per pixel from the format.
        ASSERT_EQ(img.ImageFormat(), c.format);
        RefPicture ref;
        ASSERT_TRUE(RefDecode(&bytes, &ref));
        RefPicture ours = Packed(img);
        // Compared inside EXPECT_TRUE so that a failure prints one line rather than two vectors of
        // 227 * 149 * 3 = 101469 bytes.
        EXPECT_TRUE(ours.pixels == ref.pixels) << "pixels differ from the library's own decoding";
    }
}

TEST(JpegLoad, GreyPictureGetsTheGreyPalette) {
    TJpegGraphic img;
    LoadBytes(img, FixtureBytes("grey.jpg"));
    ASSERT_EQ(img.ImageFormat(), ifGray256);
    // Looks at one pixel through both the index and the palette: entry v must be the grey (v, v,
    // v), so that index and brightness are the same number.
    uint8_t v = img.GetPaletteIndex(100, 70);
    EXPECT_EQ(img.GetRGB(100, 70).Value(), MakeRgb(v, v, v).Value());
    EXPECT_EQ(int(img.Palette().palNumEntries), 256);
}

TEST(JpegLoad, DensityUnitGivesResolution) {
    struct Case {
        uint8_t unit;
        uint16_t x, y;
        uint16_t expectX, expectY;
    };
    // Unit 1 is dots per inch and is taken as it stands. Unit 2 is dots per centimetre, multiplied
    // by 2.54 and rounded: 118 * 2.54 = 299.72 gives 300. Unit 0 states only a pixel aspect ratio,
    // so the screen's resolution is expected.
    const Case cases[] = {
        {1, 72, 72, 72, 72},
        {1, 300, 150, 300, 150},
        {2, 28, 28, 71, 71},              // 71.12
        {2, 118, 59, 300, 150},           // 299.72, 149.86
        {2, 65535, 65535, 65535, 65535},  // kept within 16 bits
        {0, 1, 1, ScreenDotsPerInch(), ScreenDotsPerInch()},
    };
    TJpegGraphic source;
    MakeGradient(source, 16, 16);
    const std::vector<uint8_t> saved = SaveBytes(source);
    // The patches below use fixed offsets that hold only if APP0 directly follows SOI: the
    // identifier is at 6 to 10, the version at 11 and 12, the unit at 13 and the densities at 14
    // to 17.
    ASSERT_EQ(FindMarker(saved, 0xE0), 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << int(c.unit) << " " << c.x << "x" << c.y);
        std::vector<uint8_t> b = saved;
        // APP0: FF E0, length, "JFIF\0", version, unit, X density, Y density.
        b[13] = c.unit;
        // Densities are stored high byte first: 300 becomes 1, 44.
        b[14] = uint8_t(c.x >> 8), b[15] = uint8_t(c.x);
        b[16] = uint8_t(c.y >> 8), b[17] = uint8_t(c.y);
        TJpegGraphic img;
        LoadBytes(img, b);
        EXPECT_EQ(img.XDotsPerInch(), c.expectX);
        EXPECT_EQ(img.YDotsPerInch(), c.expectY);
    }
}

// Synthetic CMYK and YCCK files with 8x8 solid blocks of known stored values.
TEST(JpegLoad, InvertedCmykAndYcckBecomeRgb) {
    struct Block {
        uint8_t s[4];
        uint8_t r, g, b;
    };
    // Stored values are inverted, so 255 means no ink. Each expected channel is max(0, s + k -
    // 255): for the last block 200 + 180 - 255 = 125, 100 + 180 - 255 = 25, and 50 + 180 - 255 is
    // negative, so 0.
    const Block blocks[] = {
        {{255, 255, 255, 255}, 255, 255, 255},  // no ink: white
        {{10, 200, 30, 0}, 0, 0, 0},            // full black ink
        {{128, 255, 255, 255}, 128, 255, 255},
        {{200, 100, 50, 180}, 125, 25, 0},
    };
    // Four blocks make a 32 x 8 picture. Each colour fills exactly one 8 x 8 transform block, so
    // no edge inside a block adds coding error.
    constexpr int n = sizeof(blocks) / sizeof(blocks[0]);
    RefPicture pic;
    pic.width = 8 * n;
    pic.height = 8;
    pic.components = 4;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < pic.width; ++x)
            for (int k = 0; k < 4; ++k) pic.pixels.push_back(blocks[x / 8].s[k]);

    for (J_COLOR_SPACE space : {JCS_CMYK, JCS_YCCK}) {
        SCOPED_TRACE(space == JCS_CMYK ? "CMYK" : "YCCK");
        RefEncodeSettings s;
        // The samples handed over are CMYK in both passes; for YCCK the library converts the first
        // three channels itself and passes K through.
        s.inSpace = JCS_CMYK;
        s.fileSpace = space;
        s.quality = 100;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(RefEncode(&pic, &s, &bytes));
        TJpegGraphic img;
        LoadBytes(img, bytes);
        ASSERT_EQ(img.ImageFormat(), ifTrueColor);
        ASSERT_EQ(img.Width(), pic.width);
        // Quality 100 keeps solid blocks almost exact; the YCC transform may
        // be off by one.
        const int tolerance = space == JCS_CMYK ? 0 : 2;
        for (int i = 0; i < n; ++i) {
            // Reads near the middle of each block, because the chroma of a YCCK file is stored at
            // reduced resolution and pixels at a border can take on some of the neighbour's
            // colour.
            TRgb c = img.GetRGB(8 * i + 3, 4);
            EXPECT_NEAR(c.Red, blocks[i].r, tolerance) << "block " << i;
            EXPECT_NEAR(c.Green, blocks[i].g, tolerance) << "block " << i;
            EXPECT_NEAR(c.Blue, blocks[i].b, tolerance) << "block " << i;
        }
    }
}

// Pillow writes plain CMYK (C = 255 - R, no black) stored inverted, so it
// must come back close to the picture it was made from.
TEST(JpegLoad, AdobeCmykFileMatchesItsSource) {
    TJpegGraphic cmyk, rgb;
    LoadBytes(cmyk, FixtureBytes("cmyk-adobe-pil.jpg"));
    LoadBytes(rgb, FixtureBytes("testorig.jpg"));
    ASSERT_EQ(cmyk.ImageFormat(), ifTrueColor);
    // Equal sizes are asserted first, since the loop below indexes both pixel vectors with one
    // counter.
    ASSERT_EQ(cmyk.Width(), rgb.Width());
    ASSERT_EQ(cmyk.Height(), rgb.Height());
    RefPicture a = Packed(cmyk), b = Packed(rgb);
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    // Both files are lossy, so the mean difference per sample is bounded instead of asking for
    // equality.
    EXPECT_LT(sum / a.pixels.size(), 4.0);

    // ImageMagick's YCCK file: a real conversion, so only the size and a
    // picture of roughly the same brightness (an inverted reading would be
    // far brighter).
    TJpegGraphic ycck;
    LoadBytes(ycck, FixtureBytes("ycck-im.jpg"));
    ASSERT_EQ(ycck.Width(), rgb.Width());
    RefPicture c = Packed(ycck);
    double meanYcck = 0, meanRgb = 0;
    for (size_t i = 0; i < c.pixels.size(); ++i) meanYcck += c.pixels[i], meanRgb += b.pixels[i];
    EXPECT_NEAR(meanYcck / c.pixels.size(), meanRgb / b.pixels.size(), 25.0);
}

// A file whose data ends early must still load, with the full size stated in its header. Only rows
// that lie wholly within the remaining data are compared with the intact picture.
TEST(JpegLoad, TruncatedFileLoadsAsFarAsItsData) {
    TJpegGraphic cut, whole;
    ASSERT_NO_THROW(LoadBytes(cut, FixtureBytes("testorig-truncated.jpg")));
    LoadBytes(whole, FixtureBytes("testorig.jpg"));
    ASSERT_EQ(cut.Width(), 227);
    ASSERT_EQ(cut.Height(), 149);
    // The first rows are complete in the cut file.
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(std::memcmp(cut.ConstScanLine(y), whole.ConstScanLine(y), 227 * 3), 0) << "row " << y;
}

TEST(JpegLoad, DamagedInputRaisesTheLibraryMessage) {
    std::vector<uint8_t> orig = FixtureBytes("testorig.jpg");
    std::vector<uint8_t> zeroWidth = orig;
    // The offsets patched below count from this marker: precision at +4, height at +5 and +6,
    // width at +7 and +8.
    long sof = FindMarker(zeroWidth, 0xC0);
    ASSERT_GT(sof, 0);
    zeroWidth[sof + 7] = 0, zeroWidth[sof + 8] = 0;  // SOF: length, precision, height, width
    std::vector<uint8_t> huge = orig;
    // 65500 x 65500 (FF DC each): 12 GB of pixels.
    huge[sof + 5] = 0xFF, huge[sof + 6] = 0xDC, huge[sof + 7] = 0xFF, huge[sof + 8] = 0xDC;
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // The texts are libjpeg's own. "Contains no image" is what it reports on reaching an
    // end-of-image marker before any picture, so for the two cut inputs running out of data has to
    // end in that same way.
    const Case cases[] = {
        {"12-bit samples", FixtureBytes("monkey12.jpg"), "Unsupported JPEG data precision 12"},
        {"empty stream", {}, "Empty input file"},
        {"not a JPEG", tiff, "Not a JPEG file: starts with 0x49 0x49"},
        {"SOI only", {0xFF, 0xD8}, "JPEG datastream contains no image"},
        {"header cut in a table", std::vector<uint8_t>(orig.begin(), orig.begin() + 100),
         "JPEG datastream contains no image"},
        {"zero width", zeroWidth, "Empty JPEG image (DNL not supported)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to true because a load that succeeds would leave it alone; the check for false
        // then still fails.
        bool jpegError = true;
        EXPECT_EQ(LoadError(c.bytes, &jpegError), c.message);
        EXPECT_FALSE(jpegError) << "library errors are general exceptions";
    }
    // Far more blocks than the file could code: the format's own refusal,
    // before anything is allocated.
    bool jpegError = false;
    // At 8 x 8 samples a block, a full-resolution component of this size needs 8188 * 8188, about
    // 67 million, blocks. This refusal is an EJpegError, unlike the library's errors above.
    EXPECT_EQ(LoadError(huge, &jpegError), "JPEG file is too short for a 65500 x 65500 picture");
    EXPECT_TRUE(jpegError);
}

// A stream that fails after some bytes, to check that its own error comes
// through the library's callbacks intact.
class FailingStream : public TMemoryStream {
public:
    FailingStream(std::vector<uint8_t> data, int64_t failAt) : TMemoryStream(std::move(data)), failAt_(failAt) {}
    // Serves a short read up to failAt_ and throws only on the next call. The loader therefore
    // receives good data first and meets the error in the middle of its work.
    int64_t Read(void* buffer, int64_t count) override {
        if (Position() >= failAt_) throw EReadError("Stream read error");
        return TMemoryStream::Read(buffer, std::min(count, failAt_ - Position()));
    }
    // Takes a request whole or not at all: a write that would pass failAt_ throws before storing a
    // byte, while one ending exactly at failAt_ succeeds.
    int64_t Write(const void* buffer, int64_t count) override {
        if (Position() + count > failAt_) throw EWriteError("Stream write error");
        return TMemoryStream::Write(buffer, count);
    }

private:
    // An absolute stream position, not a count of bytes transferred.
    int64_t failAt_;
};

TEST(JpegStreams, StreamErrorsPassThroughTheLibrary) {
    TJpegGraphic img;
    // The limit has to lie within the data the decoder needs, or the load would finish without an
    // error.
    FailingStream in(FixtureBytes("testorig.jpg"), 5000);
    EXPECT_THROW(img.LoadFromStream(in), EReadError);

    TJpegGraphic big;
    // Large enough that the encoded file exceeds the 4096 bytes the stream accepts; a smaller
    // picture might save without failing.
    MakeGradient(big, 200, 200);
    FailingStream out({}, 4096);
    EXPECT_THROW(big.SaveToStream(out), EWriteError);
    // Only whole buffers reached the stream before it failed.
    EXPECT_EQ(out.Size(), 4096);
}

TEST(JpegLoad, SignatureTest) {
    TJpegGraphic source;
    MakeGradient(source, 16, 16);
    std::vector<uint8_t> jfif = SaveBytes(source);
    // The same data without its APP0 segment starts FF D8 FF DB.
    std::vector<uint8_t> bare(jfif.begin(), jfif.begin() + 2);
    // Offset just past APP0: two bytes of SOI, two of marker, then the length, which includes
    // itself. With a length of 16 that is 20.
    size_t app0 = 2 + 2 + (size_t(jfif[4]) << 8 | jfif[5]);
    bare.insert(bare.end(), jfif.begin() + static_cast<long>(app0), jfif.end());
    // Confirms that the cut fell on a segment boundary and a quantization table comes next.
    ASSERT_EQ(bare[3], 0xDB);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool expected;
    };
    // The signature test is narrower than the decoder: it wants a JFIF or Exif segment right after
    // SOI. Nineteen bytes is one short of SOI plus a complete 18-byte JFIF segment.
    const Case cases[] = {
        {"JFIF", FixtureBytes("testorig.jpg"), true},
        {"Exif", FixtureBytes("exif-big-endian-thumbnail.jpg"), true},
        {"Adobe APP14 first", FixtureBytes("rgb-no-transform.jpg"), false},
        {"FF D8 FF DB", bare, false},
        {"19 bytes", std::vector<uint8_t>(jfif.begin(), jfif.begin() + 19), false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Behind three bytes of something else, to see the position restored.
        std::vector<uint8_t> data = {1, 2, 3};
        data.insert(data.end(), c.bytes.begin(), c.bytes.end());
        TMemoryStream stream(data);
        stream.SetPosition(3);
        TJpegGraphic img;
        EXPECT_EQ(img.HasFormatSignature(stream), c.expected);
        EXPECT_EQ(stream.Position(), 3);
    }
    // Not recognised, but still decoded.
    TJpegGraphic img;
    LoadBytes(img, bare);
    EXPECT_EQ(img.Width(), 16);
}

TEST(JpegLoad, ProgressRunsFromZeroToHundredOnce) {
    for (bool saving : {false, true}) {
        SCOPED_TRACE(saving ? "save" : "load");
        TJpegGraphic img;
        // Loaded before the handler is attached, so that seen records a single operation.
        LoadBytes(img, FixtureBytes("testorig.jpg"));
        std::vector<int> seen;
        img.OnReadWriteProgress = [&](void* sender, uint8_t p) {
            EXPECT_EQ(sender, &img);
            seen.push_back(p);
        };
        if (saving)
            SaveBytes(img);
        else
            LoadBytes(img, FixtureBytes("testorig.jpg"));
        // Strictly rising values from 0 to 100 allow at most 101 calls, so one call per row would
        // be too many for 149 rows; the lower bound rules out reporting just the ends.
        ASSERT_GE(seen.size(), 50u);  // 149 rows
        EXPECT_EQ(seen.front(), 0);
        EXPECT_EQ(seen.back(), 100);
        // Strict growth also excludes repeated values and a second run starting again at 0.
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
    }
}

// --- Saving -----------------------------------------------------------------

TEST(JpegSave, PaletteAndSmallFormatsAreRefused) {
    for (TImageFormat format : {ifBlackWhite, ifGray16, ifColor16, ifColor256}) {
        SCOPED_TRACE(ImageFormatName(format));
        TJpegGraphic img;
        test::MakeSolid(img, 8, 8, MakeRgb(10, 20, 30), format);
        TMemoryStream stream;
        try {
            img.SaveToStream(stream);
            // Reached only if the save did not throw; without it a missing refusal would go
            // unnoticed.
            ADD_FAILURE() << "saved";
        } catch (const EJpegError& e) {
            EXPECT_STREQ(e.what(), "JPEG image must be gray scale or true color");
        }
        // The refusal must come before the first byte is written, so that a failed save leaves the
        // stream empty.
        EXPECT_EQ(stream.Size(), 0);
    }
}

TEST(JpegSave, DefaultsGiveBaselineJfifAtQuality80WithTheDpi) {
    TJpegGraphic img;
    // Neither side is a multiple of 8, so the right and bottom blocks are only partly covered by
    // the picture.
    MakeGradient(img, 301, 203);
    img.SetXDotsPerInch(150);
    img.SetYDotsPerInch(200);
    EXPECT_EQ(img.SaveQuality, 80);
    EXPECT_FALSE(img.SaveProgressive);
    EXPECT_FALSE(img.OptimizedHuffmanCodes);
    std::vector<uint8_t> b = SaveBytes(img);

    ASSERT_GT(b.size(), 20u);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xD8);
    ASSERT_EQ(FindMarker(b, 0xE0), 2);
    // Five bytes, so the terminating zero of the identifier is compared as well.
    EXPECT_EQ(std::memcmp(&b[6], "JFIF", 5), 0);
    EXPECT_EQ(b[13], 1);  // dots per inch
    EXPECT_EQ(b[14] << 8 | b[15], 150);
    EXPECT_EQ(b[16] << 8 | b[17], 200);
    EXPECT_GT(FindMarker(b, 0xC0), 0) << "baseline frame";
    EXPECT_EQ(FindMarker(b, 0xC2), -1);
    // Quality 80 scales the standard luminance table by 40 %: in zigzag
    // order 16, 11, 12, 14 become 6, 4, 5, 6.
    long dqt = FindMarker(b, 0xDB);
    ASSERT_GT(dqt, 0);
    EXPECT_EQ(b[dqt + 4], 0);  // table 0, 8-bit entries
    // Quality 80 gives a scale of 200 - 2 * 80 = 40, and an entry becomes (base * 40 + 50) / 100
    // in whole numbers: 16 gives 690 / 100 = 6 and 11 gives 490 / 100 = 4.
    EXPECT_EQ((std::vector<uint8_t>(b.begin() + dqt + 5, b.begin() + dqt + 9)), (std::vector<uint8_t>{6, 4, 5, 6}));
    // The end-of-image marker must be the last thing in the stream, which shows that the final,
    // partly filled buffer was written too.
    EXPECT_EQ(b[b.size() - 2], 0xFF);
    EXPECT_EQ(b[b.size() - 1], 0xD9);

    // Byte for byte what the library writes with the same settings.
    RefPicture pic = Packed(img);
    RefEncodeSettings s;
    // The density sits in the APP0 header, so it must match the graphic's resolution or the files
    // differ there.
    s.density = true;
    s.xDensity = 150;
    s.yDensity = 200;
    std::vector<uint8_t> ref;
    ASSERT_TRUE(RefEncode(&pic, &s, &ref));
    EXPECT_TRUE(b == ref);

    TJpegGraphic back;
    LoadBytes(back, b);
    EXPECT_EQ(back.Width(), 301);
    EXPECT_EQ(back.Height(), 203);
    EXPECT_EQ(back.ImageFormat(), ifTrueColor);
    EXPECT_EQ(back.XDotsPerInch(), 150);
    EXPECT_EQ(back.YDotsPerInch(), 200);
    RefPicture a = Packed(back);
    double error = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) error += std::abs(int(a.pixels[i]) - int(pic.pixels[i]));
    EXPECT_LT(error / a.pixels.size(), 8.0);  // the fine blue pattern costs most
    // Channels stay in place: the left edge is blue-ish, the right edge red.
    EXPECT_LT(back.GetRGB(2, 100).Red, 30);
    // The source's red is 298 * 255 / 300 = 253 here and 1 at x = 2. Blue stays within 96 to 159,
    // so swapping the two channels would break both limits.
    EXPECT_GT(back.GetRGB(298, 100).Red, 225);
}

TEST(JpegSave, GreyStaysGrey) {
    TJpegGraphic img;
    MakeGradient(img, 40, 30, ifGray256);
    std::vector<uint8_t> b = SaveBytes(img);
    long sof = FindMarker(b, 0xC0);
    ASSERT_GT(sof, 0);
    // The component count follows the width, at offset 9 from the marker.
    EXPECT_EQ(b[sof + 9], 1) << "one component";
    TJpegGraphic back;
    LoadBytes(back, b);
    EXPECT_EQ(back.ImageFormat(), ifGray256);
    // The source index is (130 + 131) / 2 = 130; a few levels of difference are allowed for the
    // lossy coding.
    EXPECT_NEAR(back.GetPaletteIndex(20, 15), img.GetPaletteIndex(20, 15), 4);
}

// Each setting is put back before the next one is tried, so every result differs from the plain
// file by one setting only.
TEST(JpegSave, SettingsChangeTheOutput) {
    TJpegGraphic img;
    MakeGradient(img, 64, 64);
    const std::vector<uint8_t> plain = SaveBytes(img);

    img.SaveProgressive = true;
    std::vector<uint8_t> progressive = SaveBytes(img);
    EXPECT_GT(FindMarker(progressive, 0xC2), 0);
    EXPECT_EQ(FindMarker(progressive, 0xC0), -1);
    img.SaveProgressive = false;

    img.OptimizedHuffmanCodes = true;
    std::vector<uint8_t> optimized = SaveBytes(img);
    EXPECT_GT(FindMarker(optimized, 0xC0), 0);
    // Tables fitted to this picture need fewer bits than the standard ones; the frame stays
    // baseline.
    EXPECT_LT(optimized.size(), plain.size());
    img.OptimizedHuffmanCodes = false;

    img.SaveQuality = 100;
    std::vector<uint8_t> best = SaveBytes(img);
    long dqt = FindMarker(best, 0xDB);
    ASSERT_GT(dqt, 0);
    // Quality 100 scales the table by 0, which would give (16 * 0 + 50) / 100 = 0; entries are
    // raised to at least 1.
    EXPECT_EQ(best[dqt + 5], 1);
    EXPECT_GT(best.size(), plain.size());
}

TEST(JpegSave, SavingLeavesSharedPixelsShared) {
    TDibGraphic original;
    MakeGradient(original, 50, 40);
    TJpegGraphic img;
    img.Assign(&original);
    // Checked before saving as well, since the check afterwards means nothing unless the pixels
    // were shared to begin with.
    ASSERT_TRUE(img.SharesPixelsWith(original));
    SaveBytes(img);
    EXPECT_TRUE(img.SharesPixelsWith(original));
}

TEST(JpegFormat, OneImagePerFileAndRegisteredUnderBothExtensions) {
    TJpegGraphic img;
    MakeGradient(img, 8, 8);
    TMemoryStream stream;
    try {
        img.AppendToStream(stream);
        ADD_FAILURE() << "appended";
    } catch (const EOrmelinError& e) {
        EXPECT_STREQ(e.what(), "The TJpegGraphic format does not support multiple images");
    }

    // The two lookups differ in case as well as in extension, so matching must ignore case.
    EXPECT_EQ(FindGraphicFormat("Photo.JPG"), GraphicClassOf<TJpegGraphic>());
    EXPECT_EQ(FindGraphicFormat("photo.jpeg"), GraphicClassOf<TJpegGraphic>());
    std::vector<std::string> order;
    for (const TFormatEntry& e : RegisteredFormats()) {
        if (e.GraphicClass == GraphicClassOf<TJpegGraphic>()) {
            EXPECT_EQ(e.Description, "JPEG");
            order.push_back(e.Extension);
        }
    }
    // Comparing the whole list fixes the order, JPG before JPEG, and also catches a missing or
    // repeated registration.
    EXPECT_EQ(order, (std::vector<std::string>{"JPG", "JPEG"}));
}

}  // namespace
}  // namespace sw
