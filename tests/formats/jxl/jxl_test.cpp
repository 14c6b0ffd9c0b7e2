// JPEG XL through libjxl, judged by its own tools (cjxl, djxl) and exiftool;
// Pillow and this ImageMagick do not read the format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/jpeg/jpeg.h"
#include "formats/jxl/jxl.h"
#include "formats/png/png.h"
#include "image/format_table.h"
#include "image/limits.h"
#include "image/stream.h"
#include "photo_formats_support.h"

namespace sw {
namespace {

using test::ExifTool;
using test::ExpectShows;
using test::Fixture;
using test::PngPixels;
using test::ReadFileBytes;
using test::RunPython;
using test::Shell;

class JxlTest : public test::TPhotoFormatTest {
protected:
    // The pictures from Rgb() and Rgba() are 61 wide and 43 high. The phone test expects these
    // sides swapped and the limit test works out its byte count from them, so a change here must
    // be carried into both.
    JxlTest() : TPhotoFormatTest(61, 43) {}
};

// The reference is djxl's PNG of the same file, not the source picture, because a lossy file (-d
// 1) no longer holds the source's exact pixels.
TEST_F(JxlTest, FilesOfTheToolsReadAsDjxlDecodesThem) {
    struct Case {
        const char* name;
        std::string source, options;
        bool alpha;
    } cases[] = {
        {"lossy", Rgb(), "-d 1", false},
        {"lossless", Rgb(), "-d 0", false},
        {"lossy with alpha", Rgba(), "-d 1", true},
        {"lossless with alpha", Rgba(), "-d 0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shell("cjxl --quiet " + c.options + " " + c.source + " " + File("t.jxl"));
        Shell("djxl --quiet " + File("t.jxl") + " " + File("t.png"));
        TJxlGraphic g;
        g.LoadFromFile(File("t.jxl"));
        ExpectShows(g, PngPixels(File("t.png")), 1);
        // Missing metadata counts as no alpha, just as an empty Alpha does; the null check comes
        // first so that Alpha is not read through a null pointer.
        EXPECT_EQ(g.Metadata && !g.Metadata->Alpha.empty(), c.alpha);
    }
}

// cjxl keeps a JPEG's own coefficients instead of encoding its pixels anew, so the rows are
// compared byte for byte with those of the JPEG loader, with no tolerance.
TEST_F(JxlTest, ARecompressedJpegReadsAsThatJpeg) {
    const std::string jpeg = Fixture("jpeg/orientation-6.jpg");
    Shell("cjxl --quiet " + jpeg + " " + File("t.jxl"));
    TJxlGraphic g;
    g.LoadFromFile(File("t.jxl"));
    TJpegGraphic j;
    j.LoadFromFile(jpeg);
    // The sizes are settled with ASSERT before the loop, which reads rows of g by the height and
    // width of j.
    ASSERT_EQ(g.Width(), j.Width());
    ASSERT_EQ(g.Height(), j.Height());
    for (int y = 0; y < j.Height(); ++y)
        ASSERT_EQ(std::memcmp(g.ConstScanLine(y), j.ConstScanLine(y), size_t(j.Width()) * 3), 0) << "row " << y;
    EXPECT_EQ(g.Orientation(), 6);
    ASSERT_NE(g.Metadata, nullptr);
    EXPECT_EQ(g.Metadata->Exif, j.Metadata->Exif);
}

// Each source is written by us and then read twice, by djxl and by our own loader. The two
// readings must agree, and ours must also stay within the case's bounds of the source.
TEST_F(JxlTest, WhatWeWriteDjxlReads) {
    TPngGraphic photo;
    photo.LoadFromFile(Rgb());
    Shell("cjxl --quiet -d 0 " + Rgba() + " " + File("alpha.jxl"));
    TJxlGraphic withAlpha;
    withAlpha.LoadFromFile(File("alpha.jxl"));
    TDibGraphic palette;
    test::MakePalettePicture(palette);

    struct Case {
        const char* name;
        const TDibGraphic* source;
        // An 8-bit channel cannot differ by more than 255, so the photo is held by its mean alone,
        // while the zeros of the palette case ask for exact pixels.
        int worst;
        double mean;
    } cases[] = {
        {"photo", &photo, 255, 8.0},
        {"lossless with alpha", &withAlpha, 1, 1.0},
        {"palette", &palette, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes the file name, spaces included, which is why the djxl command
        // quotes it. The alpha check after the loop opens one of these files by that name, so the
        // two must change together.
        const std::string out = File(std::string(c.name) + ".jxl"), decoded = File("decoded.png");
        TJxlGraphic w;
        w.Assign(c.source);
        w.SaveToFile(out);
        Shell("djxl --quiet '" + out + "' " + decoded);
        TJxlGraphic back;
        back.LoadFromFile(out);
        ExpectShows(back, PngPixels(decoded), 1);
        const test::TDifference d = test::Difference(*c.source, back);
        EXPECT_LE(d.Worst, c.worst);
        EXPECT_LE(d.Mean, c.mean);
    }
    TJxlGraphic back;
    back.LoadFromFile(File("lossless with alpha.jxl"));
    ASSERT_NE(back.Metadata, nullptr);
    EXPECT_EQ(back.Metadata->Alpha, withAlpha.Metadata->Alpha);
}

// libjxl stores a profile it recognises (the sRGB one here) as its own
// named colour space, so the profile's bytes do not come back.
TEST_F(JxlTest, APhonePhotoKeepsItsExif) {
    const std::string heic = File("phone.heic"), icc = File("srgb.icc"), out = File("out.jxl");
    test::MakePhoneHeic(Rgb(), heic, icc);
    auto phone = CreateGraphicForFile(heic);
    phone->LoadFromFile(heic);
    TJxlGraphic w;
    w.Assign(phone.get());
    w.SaveToFile(out);
    // Only the first seven characters count, as exiftool may print more decimals.
    EXPECT_EQ(ExifTool(out, "GPSLatitude").substr(0, 7), "48.8566");
    EXPECT_EQ(ExifTool(out, "Make"), "Phone");
    TJxlGraphic back;
    back.LoadFromFile(out);
    ASSERT_NE(back.Metadata, nullptr);
    // The 61 x 43 picture comes back as 43 x 61 with orientation 1: the turn is already in the
    // pixels, so the tag must not ask for it again.
    EXPECT_EQ(back.Orientation(), 1);
    EXPECT_EQ(back.Width(), 43);
    EXPECT_EQ(back.Height(), 61);
    Shell("djxl --quiet " + out + " " + File("o.png"));
}

// A bare codestream claiming width x height (each below 2^18): the
// signature, the size header with both sides in 18 bits, and the default
// image metadata and transform data; no frame follows.
std::string CodestreamClaiming(uint32_t width, uint32_t height) {
    std::vector<bool> bits;
    auto put = [&](uint32_t value, int count) {
        // The lowest bit goes first, the order in which a codestream is read.
        for (int i = 0; i < count; ++i) bits.push_back((value >> i) & 1);
    };
    put(0, 1);  // not a small picture
    put(2, 2), put(height - 1, 18);
    put(0, 3);  // no aspect ratio: the width follows
    put(2, 2), put(width - 1, 18);
    put(1, 1);  // all the image metadata default
    put(1, 1);  // and the upsampling weights
    std::string out = "\xFF\x0A";
    // The fields above make 46 bits, so (46 + 7) / 8 gives 6 bytes after the 2 of the signature.
    // They start as zero because the loop only sets bits.
    out.resize(2 + (bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) out[2 + i / 8] = char(out[2 + i / 8] | (1 << (i % 8)));
    return out;
}

TEST_F(JxlTest, DamagedTruncatedAndHugeFilesEndInTheFormatsError) {
    Shell("cjxl --quiet -d 1 " + Rgb() + " " + File("good.jxl"));
    const std::string good = ReadFileBytes(File("good.jxl"));
    std::string damaged = good;
    // The two leading bytes stay as they are, so that the damage lies behind the start of the
    // file.
    for (size_t i = 2; i < 12 && i < damaged.size(); ++i) damaged[i] = char(0xFF);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2), "JPEG XL file is damaged or truncated"},
        {"signature only", good.substr(0, 1), "JPEG XL file is truncated"},
        {"damaged", damaged, "JPEG XL file is damaged or truncated"},
        {"claiming 100000 x 100000", CodestreamClaiming(100000, 100000),
         "JPEG XL picture of 100000 x 100000 pixels is too large to load"},
    };
    // libjxl is loaded here first.
    TJxlGraphic first;
    first.LoadFromFile(File("good.jxl"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::ReadWithinMemory<EJxlError>([] { return std::make_unique<TJxlGraphic>(); }, c.bytes),
                  c.message);
    }
}

TEST_F(JxlTest, APictureBeyondTheLimitIsRefusedFromItsHeader) {
    // The limit lowered below a small file's picture stands for a header
    // claiming more than the default allows.
    Shell("cjxl --quiet -d 1 " + Rgb() + " " + File("good.jxl"));
    // The limits outlive this test, so the old ones are kept and put back after the load. The
    // expected error is caught in between, or the restoring call would be skipped.
    const TImageLimits saved = ImageLimits();
    TImageLimits low = saved;
    // At three bytes per pixel the picture needs 61 * 43 * 3 = 7869 bytes; 7868 is the largest
    // limit that still refuses it.
    low.CodecPixelBytes = 61 * 43 * 3 - 1;
    SetImageLimits(low);
    TJxlGraphic g;
    try {
        g.LoadFromFile(File("good.jxl"));
        ADD_FAILURE() << "loaded";
    } catch (const EJxlError& e) {
        EXPECT_STREQ(e.what(), "JPEG XL picture of 61 x 43 pixels is too large to load");
    }
    SetImageLimits(saved);
    EXPECT_TRUE(g.IsEmpty());
}

}  // namespace
}  // namespace sw
