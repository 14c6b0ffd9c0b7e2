// HEIC and AVIF through libheif, judged by the libraries' own tools
// (heif-enc, heif-convert, avifenc, avifdec), ImageMagick and exiftool.
#include <gtest/gtest.h>

#include <string>

#include "formats/heif/avif.h"
#include "formats/heif/heic.h"
#include "formats/png/png.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "photo_formats_support.h"

namespace sw {
namespace {

using test::ExifTool;
using test::ExpectShows;
using test::PngPixels;
using test::ReadFileBytes;
using test::Shell;

// The picture size given here is what later checks rest on: the tests expect a plain file to load
// 64 wide, and the turned phone photo to come out 48 x 64.
class HeifTest : public test::TPhotoFormatTest {
protected:
    HeifTest() : TPhotoFormatTest(64, 48) {}
};

// The ending of the name alone picks the class, and it is compared with its case: "x.AVIF" or a
// name without an ending is read as HEIC. The caller must therefore write its files with the
// lower-case ending of their format.
std::unique_ptr<TDibGraphic> Load(const std::string& file) {
    std::unique_ptr<TDibGraphic> g;
    if (file.ends_with(".avif"))
        g = std::make_unique<TAvifGraphic>();
    else
        g = std::make_unique<THeicGraphic>();
    g->LoadFromFile(file);
    return g;
}

TEST_F(HeifTest, FilesOfTheToolsReadAsTheirDecodersShowThem) {
    // libheif's own converter decodes as we do; libavif converts YUV to RGB
    // with its own rounding, a step or two away.
    struct Case {
        // The make text is a whole shell command. The decode text lacks its last argument, the PNG
        // to write, and so ends in a blank to which the loop appends the path.
        const char* name;
        std::string make, decode;
        // Handed to ExpectShows as the permitted difference: 1 where heif-convert decodes, 3 where
        // avifdec does.
        int tolerance;
        bool alpha;
    };
    // heif-enc makes a 64 x 48 picture a grid of one larger tile; a square
    // one is a single coded picture. A megapixel is converted in bands.
    const std::string square = File("square.png"), large = File("large.png");
    // Both pictures have to be on disk before the loop runs, since some of the commands below name
    // them as their input.
    test::MakeSourcePng(square, 64, 64, false);
    test::MakeSourcePng(large, 1200, 900, false);
    const Case cases[] = {
        {"heic", "heif-enc -q 80 " + Rgb() + " -o " + File("t.heic"), "heif-convert " + File("t.heic") + " ", 1, false},
        {"heic with alpha", "heif-enc -q 80 " + Rgba() + " -o " + File("t.heic"),
         "heif-convert " + File("t.heic") + " ", 1, true},
        {"avif", "avifenc -s 10 " + Rgb() + " " + File("t.avif"), "avifdec " + File("t.avif") + " ", 3, false},
        {"avif with alpha", "avifenc -s 10 " + Rgba() + " " + File("t.avif"), "avifdec " + File("t.avif") + " ", 3,
         true},
        // Layouts and colour descriptions our decoders convert the way
        // libheif does, judged by heif-convert; and those they leave to
        // libheif (RGB coding, grey, 10 bits).
        {"heic BT.709 limited range",
         "heif-enc -q 80 --matrix_coefficients=1 --full_range_flag=0 " + Rgb() + " -o " + File("t.heic"),
         "heif-convert " + File("t.heic") + " ", 1, false},
        {"heic 4:4:4", "heif-enc -q 80 -p chroma=444 " + Rgb() + " -o " + File("t.heic"),
         "heif-convert " + File("t.heic") + " ", 1, false},
        {"avif 4:2:0 limited range", "avifenc -s 10 -y 420 -r limited " + Rgb() + " " + File("t.avif"),
         "heif-convert " + File("t.avif") + " ", 1, false},
        {"avif 4:2:2", "avifenc -s 10 -y 422 " + Rgb() + " " + File("t.avif"), "heif-convert " + File("t.avif") + " ",
         1, false},
        {"avif coded as RGB", "avifenc -s 10 -y 444 --cicp 1/13/0 " + Rgb() + " " + File("t.avif"),
         "heif-convert " + File("t.avif") + " ", 1, false},
        {"avif grey", "avifenc -s 10 -y 400 " + Rgb() + " " + File("t.avif"), "heif-convert " + File("t.avif") + " ", 1,
         false},
        {"heic of one coded picture", "heif-enc -q 80 " + square + " -o " + File("t.heic"),
         "heif-convert " + File("t.heic") + " ", 1, false},
        {"heic of a megapixel", "heif-enc -q 80 " + large + " -o " + File("t.heic"),
         "heif-convert " + File("t.heic") + " ", 1, false},
        {"avif of a megapixel", "avifenc -s 10 " + large + " " + File("t.avif"), "heif-convert " + File("t.avif") + " ",
         1, false},
        {"avif 10 bits", "avifenc -s 10 -d 10 " + Rgb() + " " + File("t.avif"), "heif-convert " + File("t.avif") + " ",
         1, false},
    };
    // The cases share t.heic, t.avif and decoded.png, each run replacing what the one before it
    // wrote. They have to run one after another, with the tool's decode and our own load of a file
    // finished before the next case begins.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string decoded = File("decoded.png");
        Shell(c.make);
        Shell(c.decode + decoded);
        // The file to load is found from the command that made it: if the text names t.avif that
        // file is loaded, otherwise t.heic. A new case must write to one of these two paths.
        auto g = Load(c.make.find(File("t.avif")) != std::string::npos ? File("t.avif") : File("t.heic"));
        ExpectShows(*g, PngPixels(decoded), c.tolerance);
        // A picture without metadata and one whose metadata holds an empty alpha plane both count
        // as having no alpha.
        EXPECT_EQ(g->Metadata && !g->Metadata->Alpha.empty(), c.alpha);
    }
}

// Each source is assigned to a new graphic, saved, and then decoded three ways: by heif-convert,
// by a second judge and by our own loader. The pixels of all three are compared with one another
// or with the source.
TEST_F(HeifTest, WhatWeWriteTheToolsAndImageMagickRead) {
    TPngGraphic photo;
    photo.LoadFromFile(Rgb());
    // The source with alpha is itself a decoded HEIC. What is written later is compared with the
    // pixels of this load and not with the PNG, so the loss of this first coding at quality 90
    // does not count against the writer.
    Shell("heif-enc -q 90 " + Rgba() + " -o " + File("alpha.heic"));
    THeicGraphic withAlpha;
    withAlpha.LoadFromFile(File("alpha.heic"));
    // The first two cases save HEIC, so without an encoder the test stops here and does not fail
    // later in the middle of a save.
    ASSERT_TRUE(HeicWritable()) << "libheif here has an HEVC encoder";

    // heif-convert decodes as we do. The second judge decodes alike but
    // for the chroma upsampling filter (libavif's is smoother than
    // libheif's), so only its mean difference is held small.
    struct Case {
        const char* name;
        const TDibGraphic* source;
        std::string extension, judge;
    } cases[] = {
        {"heic", &photo, "heic", "convert "},
        {"heic with alpha", &withAlpha, "heic", "convert "},
        {"avif", &photo, "avif", "avifdec "},
        {"avif with alpha", &withAlpha, "avif", "avifdec "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = File("out." + c.extension), decoded = File("decoded.png"), judged = File("judged.png");
        // The ending of the output name chooses the format class, so the case's extension decides
        // what is written.
        auto w = CreateGraphicForFile(out);
        w->Assign(c.source);
        w->SaveToFile(out);
        Shell("heif-convert " + out + " " + decoded);
        Shell(c.judge + out + " " + judged);
        const test::TRgbaPicture viaTool = PngPixels(decoded), viaJudge = PngPixels(judged);
        auto back = Load(out);
        ExpectShows(*back, viaTool, 1);
        // The loop below indexes both pictures with one counter, so a difference in size has to
        // end the test first.
        ASSERT_EQ(viaJudge.Rgba.size(), viaTool.Rgba.size());
        double judgeColour = 0, colour = 0, alpha = 0;
        // The samples lie as red, green, blue, alpha; index 3, 7, 11 and so on are alpha and are
        // left out. The sum thus covers three samples a pixel, which is why it is divided by 3 *
        // pixels.
        for (size_t i = 0; i < viaTool.Rgba.size(); ++i)
            if (i % 4 != 3) judgeColour += std::abs(int(viaTool.Rgba[i]) - int(viaJudge.Rgba[i]));
        // Close to the source: the codecs lose a little at quality 80, the
        // alpha plane too.
        const std::vector<uint8_t>* sourceAlpha = c.source->Metadata ? &c.source->Metadata->Alpha : nullptr;
        for (int y = 0; y < c.source->Height(); ++y)
            for (int x = 0; x < c.source->Width(); ++x) {
                // Colour is measured on our own load of the file, alpha on heif-convert's picture,
                // so the written alpha is judged by a tool other than our reader.
                const TRgb want = c.source->GetRGB(x, y), got = back->GetRGB(x, y);
                colour +=
                    std::abs(want.Red - got.Red) + std::abs(want.Green - got.Green) + std::abs(want.Blue - got.Blue);
                // The alpha plane holds one byte a pixel, row by row without padding: in a picture
                // 64 wide, pixel (3, 2) is byte 2 * 64 + 3 = 131.
                if (sourceAlpha && !sourceAlpha->empty())
                    alpha += std::abs(int((*sourceAlpha)[size_t(y) * c.source->Width() + x]) - viaTool.At(x, y)[3]);
            }
        // The limits are mean differences per sample. For 64 x 48 = 3072 pixels, a colour limit of
        // 8.0 allows a sum of 3 * 3072 * 8 = 73,728. Single pixels at sharp edges may be further
        // off. Without source alpha the alpha sum stays 0.
        const double pixels = double(c.source->Width()) * c.source->Height();
        EXPECT_LE(judgeColour / (3 * pixels), 4.0);
        EXPECT_LE(colour / (3 * pixels), 8.0);
        EXPECT_LE(alpha / pixels, 3.0);
        EXPECT_EQ(back->Metadata && !back->Metadata->Alpha.empty(), sourceAlpha && !sourceAlpha->empty());
    }
}

TEST_F(HeifTest, APhonePhotoShowsUprightAndKeepsItsMetadata) {
    const std::string heic = File("IMG_0001.heic"), icc = File("srgb.icc"), shown = File("shown.png");
    test::MakePhoneHeic(Rgb(), heic, icc);
    Shell("heif-convert " + heic + " " + shown);
    THeicGraphic g;
    g.LoadFromFile(heic);
    // Turned as every viewer turns it, and told so: the Exif block kept
    // says so no more.
    EXPECT_EQ(g.Width(), 48);
    EXPECT_EQ(g.Height(), 64);
    ExpectShows(g, PngPixels(shown), 1);
    ASSERT_NE(g.Metadata, nullptr);
    // The pixels are already turned, so the orientation has to read 1; with the old value left in,
    // a viewer that obeys it would turn the picture a second time.
    EXPECT_EQ(g.Orientation(), 1);
    const std::string profile = ReadFileBytes(icc);
    EXPECT_EQ(g.Metadata->IccProfile, std::vector<uint8_t>(profile.begin(), profile.end()));

    // Besides the two HEIF formats, the photo is saved as WebP and JPEG, so its metadata must also
    // survive a change of container.
    for (const char* extension : {"heic", "avif", "webp", "jpg"}) {
        SCOPED_TRACE(extension);
        const std::string out = File(std::string("out.") + extension);
        auto w = CreateGraphicForFile(out);
        w->Assign(&g);
        w->SaveToFile(out);
        // Only the first seven characters are compared, which leaves the digits after the fourth
        // decimal free.
        EXPECT_EQ(ExifTool(out, "GPSLatitude").substr(0, 7), "48.8566");
        EXPECT_EQ(ExifTool(out, "Make"), "Phone");
        // A missing orientation and an orientation of 1 mean the same to a viewer: show the pixels
        // as stored.
        const std::string orientation = ExifTool(out, "Orientation");
        EXPECT_TRUE(orientation == "1" || orientation.empty()) << orientation;
        EXPECT_EQ(ExifTool(out, "ProfileDescription"), ExifTool(icc, "ProfileDescription"));
        // Shown the same way up by ImageMagick, which applies what the
        // file says.
        Shell("convert -auto-orient " + out + " " + File("o.png"));
        // The picture is not square, so the width alone tells whether a quarter turn was applied
        // wrongly: it would then be 64.
        EXPECT_EQ(PngPixels(File("o.png")).Width, 48);
    }
}

TEST_F(HeifTest, DamagedTruncatedAndHugeFilesEndInTheFormatsError) {
    Shell("heif-enc -q 80 " + Rgb() + " -o " + File("good.heic"));
    Shell("avifenc -s 10 " + Rgb() + " " + File("good.avif"));
    const std::string heic = ReadFileBytes(File("good.heic")), avif = ReadFileBytes(File("good.avif"));
    // The ispe box's size: 100,000 x 100,000.
    auto claiming = [](std::string file) {
        const size_t at = file.find("ispe");
        if (at == std::string::npos) return file;
        // Four bytes of type and four of version and flags come first, so the width lies at +8 and
        // the height at +12, both big-endian: 00 01 86 A0 is 65,536 + 34,464 = 100,000. Equal
        // lengths are exchanged, so box sizes and offsets in the file stay true.
        for (size_t i : {at + 8, at + 12}) file.replace(i, 4, std::string{0, 1, char(0x86), char(0xA0)});
        return file;
    };
    auto damaged = [](std::string file) {
        // The coded picture: the start of the media data.
        const size_t at = file.find("mdat");
        // Twenty bytes after the box type are overwritten in place, stopping at the end of the
        // file. The length does not change, so the error must come from the content and not from
        // missing data.
        if (at != std::string::npos)
            for (size_t i = at + 4; i < at + 24 && i < file.size(); ++i) file[i] = char(0xFF);
        return file;
    };
    struct Case {
        const char* name;
        bool isAvif;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"heic truncated", false, heic.substr(0, heic.size() / 2), "HEIF file is truncated"},
        {"heic header only", false, heic.substr(0, 40), "HEIF file is damaged"},
        {"heic damaged", false, damaged(heic), "HEIF file is damaged"},
        {"heic claiming 100000 x 100000", false, claiming(heic), "HEIF file claims a picture too large to load"},
        {"avif truncated", true, avif.substr(0, avif.size() / 2), "AVIF file is truncated"},
        {"avif damaged", true, damaged(avif), "AVIF file is damaged"},
        {"avif claiming 100000 x 100000", true, claiming(avif), "AVIF file claims a picture too large to load"},
    };
    // libheif and its codecs are loaded here first.
    EXPECT_EQ(Load(File("good.heic"))->Width(), 64);
    // These loads also show that the untouched files are good, so an error below comes from the
    // change made to the bytes.
    EXPECT_EQ(Load(File("good.avif"))->Width(), 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The return type is spelled out because the two branches return different pointer types,
        // from which a lambda cannot deduce one.
        auto make = [&]() -> std::unique_ptr<TDibGraphic> {
            if (c.isAvif) return std::make_unique<TAvifGraphic>();
            return std::make_unique<THeicGraphic>();
        };
        EXPECT_EQ(test::ReadWithinMemory<EHeifError>(make, c.bytes), c.message);
    }
}

}  // namespace
}  // namespace sw
