// WebP through libwebp, judged by libwebp's own tools (cwebp, img2webp,
// webpmux, dwebp), Pillow and exiftool: files the tools make read to the
// pixels dwebp decodes, with their alpha; what we write is read by them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/png/png.h"
#include "formats/webp/webp.h"
#include "image/stream.h"
#include "photo_formats_support.h"

namespace sw {
namespace {

using test::ExifTool;
using test::ExpectShows;
using test::PngPixels;
using test::ReadFileBytes;
using test::RunPython;
using test::Shell;
using test::WriteFileBytes;

class WebPTest : public test::TPhotoFormatTest {
protected:
    WebPTest() : TPhotoFormatTest(61, 43) {}
};

// The reference is what dwebp makes of the same file, not the picture that went in, so the loss of
// a lossy encoding does not count against the reader.
TEST_F(WebPTest, FilesOfTheToolsReadAsDwebpDecodesThem) {
    struct Case {
        const char* name;
        std::string make;
        bool lossless;
        bool alpha;
    } cases[] = {
        {"lossy", "cwebp -quiet -q 80 " + Rgb(), false, false},
        {"lossless", "cwebp -quiet -lossless " + Rgb(), true, false},
        {"lossy with alpha", "cwebp -quiet -q 80 " + Rgba(), false, true},
        {"lossless with alpha", "cwebp -quiet -lossless -exact " + Rgba(), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string webp = File("t.webp"), decoded = File("t.png");
        Shell(c.make + " -o " + webp);
        Shell("dwebp -quiet " + webp + " -o " + decoded);
        TWebPGraphic g;
        g.LoadFromFile(webp);
        ExpectShows(g, PngPixels(decoded), 1);
        // A null Metadata counts as lossy here and as no alpha on the next line, so the plain
        // lossy case passes with or without one.
        EXPECT_EQ(g.Metadata && g.Metadata->Lossless, c.lossless);
        EXPECT_EQ(g.Metadata && !g.Metadata->Alpha.empty(), c.alpha);
    }
}

// The second frame is the negative of the picture, so showing it instead of the first would miss
// by far. Lossless frames let the source PNG itself serve as the reference.
TEST_F(WebPTest, AnAnimationReadsAsItsFirstFrame) {
    const std::string second = File("second.png"), anim = File("anim.webp");
    Shell("convert " + Rgb() + " -negate " + second);
    Shell("img2webp -lossless " + Rgba() + " " + second + " -o " + anim);
    TWebPGraphic g;
    g.LoadFromFile(anim);
    ExpectShows(g, PngPixels(Rgba()), 1);
}

TEST_F(WebPTest, WhatWeWriteTheToolsAndPillowRead) {
    // A lossy photo, a picture with alpha from a lossless file, and a
    // palette picture: lossy, lossless with alpha, lossless.
    TPngGraphic photo;
    photo.LoadFromFile(Rgb());
    TWebPGraphic alphaSource;
    // The "alpha" case below saves to this same path. The source must therefore be loaded here,
    // before the loop replaces the file.
    Shell("cwebp -quiet -lossless -exact " + Rgba() + " -o " + File("alpha.webp"));
    alphaSource.LoadFromFile(File("alpha.webp"));
    TDibGraphic palette;
    test::MakePalettePicture(palette);

    struct Case {
        const char* name;
        const TDibGraphic* source;
        // The blank in "VP8 " matters: without it the search would also match VP8L and VP8X.
        const char* chunk;  // the bitstream's chunk: lossy "VP8 ", lossless "VP8L"
        // 255 sets no limit on a single channel, so the lossy photo is held only by its mean; the
        // palette's two zeros demand exact colours.
        int worst;          // against the source's colours, per channel
        double mean;
    } cases[] = {
        {"photo", &photo, "VP8 ", 255, 8.0},
        {"alpha", &alphaSource, "VP8L", 1, 1.0},
        {"palette", &palette, "VP8L", 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = File(std::string(c.name) + ".webp"), decoded = File("decoded.png");
        TWebPGraphic w;
        // Nothing here asks for an encoding. It has to follow from the source, and the chunk
        // search below shows which one was chosen.
        w.Assign(c.source);
        w.SaveToFile(out);
        const std::string bytes = ReadFileBytes(out);
        EXPECT_NE(bytes.find(c.chunk), std::string::npos);
        Shell("dwebp -quiet " + out + " -o " + decoded);
        TWebPGraphic back;
        back.LoadFromFile(out);
        // Pillow reads the file as dwebp does, alpha and all.
        const test::TRgbaPicture viaPillow = PngPixels(out);
        const test::TRgbaPicture viaDwebp = PngPixels(decoded);
        EXPECT_EQ(viaPillow.Rgba, viaDwebp.Rgba);
        ExpectShows(back, viaDwebp, 1);
        const test::TDifference d = test::Difference(*c.source, back);
        EXPECT_LE(d.Worst, c.worst);
        EXPECT_LE(d.Mean, c.mean);
    }
    // The alpha came through exactly.
    TWebPGraphic back;
    // By now the loop has rewritten alpha.webp, so this reads our own output and not the file
    // cwebp made.
    back.LoadFromFile(File("alpha.webp"));
    ASSERT_NE(back.Metadata, nullptr);
    EXPECT_EQ(back.Metadata->Alpha, alphaSource.Metadata->Alpha);
}

TEST_F(WebPTest, ExifAndIccProfileAreReadAndWrittenBack) {
    const std::string tagged = File("tagged.webp"), icc = File("srgb.icc"), out = File("out.webp");
    Shell("cwebp -quiet -q 80 " + Rgb() + " -o " + tagged);
    RunPython(
        "import sys\nfrom PIL import ImageCms\n"
        "open(sys.argv[1], 'wb').write(ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())\n",
        {icc});
    // The # makes exiftool take 6 as the raw tag value. The quotes around -ICC_Profile<= keep the
    // shell from reading < as a redirection.
    Shell(
        "exiftool -q -overwrite_original -Orientation#=6 -GPSLatitude=48.8566 -GPSLatitudeRef=N "
        "-GPSLongitude=2.3522 -GPSLongitudeRef=E '-ICC_Profile<=" +
        icc + "' " + tagged);
    TWebPGraphic g;
    g.LoadFromFile(tagged);
    ASSERT_NE(g.Metadata, nullptr);
    EXPECT_EQ(g.Orientation(), 6);
    const std::string profile = ReadFileBytes(icc);
    EXPECT_EQ(g.Metadata->IccProfile, std::vector<uint8_t>(profile.begin(), profile.end()));

    TWebPGraphic w;
    w.Assign(&g);
    w.SaveToFile(out);
    EXPECT_EQ(ExifTool(out, "Orientation"), "6");
    EXPECT_EQ(ExifTool(out, "GPSLatitude").substr(0, 7), "48.8566");
    EXPECT_EQ(ExifTool(out, "ProfileDescription"), ExifTool(icc, "ProfileDescription"));
    Shell("dwebp -quiet " + out + " -o " + File("out.png"));
}

// Little-endian, as RIFF sizes are: Le32(10) gives the bytes 0A 00 00 00. The braced list keeps
// the zero bytes, where a C string would end at the first.
std::string Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

TEST_F(WebPTest, DamagedTruncatedAndHugeFilesEndInTheFormatsError) {
    Shell("cwebp -quiet -q 80 " + Rgb() + " -o " + File("good.webp"));
    const std::string good = ReadFileBytes(File("good.webp"));
    std::string damaged = good;
    // The VP8 frame's start code.
    const size_t vp8 = damaged.find("VP8 ");
    ASSERT_NE(vp8, std::string::npos);
    // Skips four bytes of chunk name, four of size and the three-byte frame tag.
    damaged[vp8 + 8 + 3] = 0;
    // Extended headers of an animation claiming a huge canvas, before a
    // tiny lossless picture. libwebp itself refuses 2^32 pixels or more.
    const std::string lossless = [&] {
        // The first 12 bytes, RIFF, size and WEBP, are cut off, which leaves the bare picture
        // chunk to go behind the new header.
        Shell("cwebp -quiet -lossless " + Rgb() + " -o " + File("l.webp"));
        return ReadFileBytes(File("l.webp")).substr(12);
    }();
    auto claiming = [&](uint32_t side) {
        // Ten bytes of payload: flags, with 2 for animation, three reserved bytes, then width and
        // height less one in three bytes each. 60000 becomes 59999, stored as 5F EA 00.
        std::string vp8x = "VP8X" + Le32(10) + std::string{2, 0, 0, 0};
        for (int i = 0; i < 2; ++i)
            vp8x += std::string{char((side - 1) & 0xFF), char(((side - 1) >> 8) & 0xFF), char((side - 1) >> 16)};
        return "RIFF" + Le32(uint32_t(4 + vp8x.size() + lossless.size())) + "WEBP" + vp8x + lossless;
    };

    // 60000 squared is 3.6 billion, under 2^32, so libwebp accepts the header and the picture is
    // refused for its size. 100000 squared is 10 billion; libwebp rejects it, and that comes out
    // as damaged. The 20 bytes of "header only" end right after the first chunk's name and size.
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"truncated", good.substr(0, good.size() * 2 / 3), "WebP file is truncated"},
        {"header only", good.substr(0, 20), "WebP file is truncated"},
        {"damaged", damaged, "WebP file is damaged"},
        {"claiming 60000 x 60000", claiming(60000), "WebP picture of 60000 x 60000 pixels is too large to load"},
        {"claiming 100000 x 100000", claiming(100000), "WebP file is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::ReadWithinMemory<EWebPError>([] { return std::make_unique<TWebPGraphic>(); }, c.bytes),
                  c.message);
    }
}

}  // namespace
}  // namespace sw
