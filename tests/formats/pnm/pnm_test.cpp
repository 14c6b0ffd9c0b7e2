/*
 * Checks how TPpmGraphic reads and writes the netpbm kinds P1 to P6, mostly on in-memory streams.
 * Save turns a picture into file bytes, Load turns bytes back into a picture, and LoadError turns
 * a failed load into its message. Results are judged either against literal file bytes or with
 * MaxDifference, which compares RGB values and so can match pictures of different pixel formats.
 * Source pictures come from MakePattern, from single pixels set by hand or from fixture files,
 * some of which serve as the reference for other spellings of the same picture. The tests share no
 * state, so they can run in any order.
 */
#include "formats/pnm/pnm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "image/format_table.h"
#include "image/stream.h"
#include "test_support.h"

namespace sw {
namespace {

// Goes through Assign so that a source of any pixel format can be written. The string is built
// from an iterator range, which keeps zero bytes of a binary raster.
std::string Save(TDibGraphic& source, TPpmMode mode) {
    TPpmGraphic ppm;
    ppm.Assign(&source);
    ppm.Mode = mode;
    TMemoryStream stream;
    ppm.SaveToStream(stream);
    const auto& d = stream.Data();
    return std::string(d.begin(), d.end());
}

// What follows the header of a grey or colour file (its fourth line end).
std::string Raster(const std::string& file) {
    // Skips magic, comment, size and maxval. A P1 or P4 file has no maxval line, so this must not
    // be used on one. A missing line end makes find return npos, and npos + 1 is 0, which would
    // restart the search at the beginning.
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) pos = file.find('\n', pos) + 1;
    return file.substr(pos);
}

void Load(TPpmGraphic& img, const std::string& bytes) {
    TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    img.SingleLoadFromStream(stream, 1);
}

void LoadFixture(TPpmGraphic& img, const std::string& name) {
    Load(img, test::ReadFileBytes(test::Fixture("pnm/" + name)));
}

// A load that succeeds yields "(loaded)", which can't equal an expected message, so the comparison
// fails visibly. Exceptions of other types are not caught and fail the calling test.
std::string LoadError(const std::string& bytes) {
    TPpmGraphic img;
    try {
        Load(img, bytes);
    } catch (const EOrmelinError& e) {
        return e.what();
    }
    return "(loaded)";
}

// Largest difference of any channel of any pixel; -1 when the sizes differ.
int MaxDifference(const TDibGraphic& a, const TDibGraphic& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            TRgb p = a.GetRGB(x, y), q = b.GetRGB(x, y);
            worst = std::max({worst, std::abs(p.Red - q.Red), std::abs(p.Green - q.Green), std::abs(p.Blue - q.Blue)});
        }
    return worst;
}

// A picture whose pixels differ from each other in every channel the format has.
void MakePattern(TDibGraphic& img, int w, int h, TImageFormat format) {
    img.NewImage(w, h, format, nullptr, 0, 0);
    // Zero stands for "no palette" and selects the SetRGB branch below; otherwise it is the
    // modulus that keeps indexes inside the palette.
    const int colours = format == ifTrueColor ? 0 : img.Palette().palNumEntries;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // 7 shares no factor with 2, 16 or 256, so neighbouring pixels differ. With 16
            // colours, any 16 pixels in a row use every index; with 2 colours the result is a
            // checkerboard.
            if (colours)
                img.SetPaletteIndex(x, y, uint8_t((x * 7 + y * 13) % colours));
            else
                img.SetRGB(x, y, MakeRgb(uint8_t(x * 37 + y), uint8_t(y * 53 + 1), uint8_t(x * y + 200)));
        }
}

TEST(PnmFormat, EveryPixelFormatRoundTripsInBothModes) {
    struct Case {
        TImageFormat format;
        // The format after a round trip can be wider than the source: 16 greys are written as
        // levels under maxval 255 and return as ifGray256, and palette colours return as true
        // colour.
        TImageFormat loadsAs;
        // The digit after "P" expected for pmAscii and for pmBinary.
        char plain, raw;
    };
    const Case cases[] = {
        {ifBlackWhite, ifBlackWhite, '1', '4'}, {ifGray16, ifGray256, '2', '5'},
        {ifGray256, ifGray256, '2', '5'},       {ifColor16, ifTrueColor, '3', '6'},
        {ifColor256, ifTrueColor, '3', '6'},    {ifTrueColor, ifTrueColor, '3', '6'},
    };
    for (const Case& c : cases)
        for (TPpmMode mode : {pmAscii, pmBinary}) {
            SCOPED_TRACE(ImageFormatName(c.format) + (mode == pmAscii ? " ascii" : " binary"));
            TDibGraphic source;
            // 21 is not a multiple of 8, so a packed black and white row ends inside its third
            // byte and the padding bits are exercised too.
            MakePattern(source, 21, 7, c.format);
            std::string file = Save(source, mode);
            EXPECT_EQ(file.substr(0, 2), std::string("P") + (mode == pmAscii ? c.plain : c.raw));

            TPpmGraphic back;
            // Starts from the opposite mode, so the check on Mode below passes only if loading
            // sets it from the magic.
            back.Mode = mode == pmAscii ? pmBinary : pmAscii;
            Load(back, file);
            EXPECT_EQ(back.Mode, mode);
            EXPECT_EQ(back.ImageFormat(), c.loadsAs);
            EXPECT_EQ(MaxDifference(source, back), 0);
        }
}

// Assign lets both graphics use one set of pixels. The final check fails if saving makes ppm take
// a copy of its own.
TEST(PnmFormat, SavingReadsSharedPixelsWithoutCopyingThem) {
    TDibGraphic source;
    MakePattern(source, 8, 8, ifTrueColor);
    TPpmGraphic ppm;
    ppm.Assign(&source);
    ppm.Mode = pmBinary;
    TMemoryStream stream;
    ppm.SaveToStream(stream);
    EXPECT_TRUE(ppm.SharesPixelsWith(source));
}

TEST(PnmFormat, WrittenHeaderAndRasterAreExact) {
    const std::string header = "\n# Created By Ormelin Image Library\n";
    // 10 x 2 black and white, plain: twenty digits on one line.
    TDibGraphic bw;
    bw.NewImage(10, 2, ifBlackWhite, nullptr, 0, 0);
    // Index 1 is white here while the digit 1 means black in the file, so the indexes 0 1 0 1 of
    // the first row come out as 1 0 1 0, and the all-white second row as zeros.
    for (int x = 0; x < 10; ++x) bw.SetPaletteIndex(x, 0, uint8_t(x & 1));
    for (int x = 0; x < 10; ++x) bw.SetPaletteIndex(x, 1, 1);
    EXPECT_EQ(Save(bw, pmAscii), "P1" + header + "10 2\n1 0 1 0 1 0 1 0 1 0 0 0 0 0 0 0 0 0 0 0\n");

    // 9 wide, binary: two bytes per row, the unused bits zero, nothing after.
    TDibGraphic nine;
    nine.NewImage(9, 2, ifBlackWhite, nullptr, 0, 0);  // all black
    // Row 0 is nine black pixels: 0xFF, then one set bit and seven padding bits, 0x80. Row 1 has
    // white at x = 0, 2, 4, 6 and 8, which gives 01010101, or 0x55, and a ninth bit of 0, so 0x00.
    for (int x = 0; x < 9; x += 2) nine.SetPaletteIndex(x, 1, 1);
    // The explicit length 4 is needed because the last raster byte is zero; a plain literal would
    // end before it.
    EXPECT_EQ(Save(nine, pmBinary), "P4" + header + "9 2\n" + std::string("\xFF\x80\x55\x00", 4));

    // Grey and colour carry the maxval 255; a binary raster ends the file.
    TDibGraphic grey;
    grey.NewImage(3, 1, ifGray256, nullptr, 0, 0);
    for (int x = 0; x < 3; ++x) grey.SetPaletteIndex(x, 0, uint8_t(100 + x));
    // The samples 100, 101 and 102 are the bytes "d", "e" and 0x66.
    EXPECT_EQ(Save(grey, pmBinary), "P5" + header + "3 1\n255\nde\x66");
    EXPECT_EQ(Save(grey, pmAscii), "P2" + header + "3 1\n255\n100 101 102\n");

    TDibGraphic rgb;
    rgb.NewImage(1, 1, ifTrueColor, nullptr, 0, 0);
    rgb.SetRGB(0, 0, MakeRgb(1, 2, 3));
    EXPECT_EQ(Save(rgb, pmBinary), "P6" + header + "1 1\n255\n\x01\x02\x03");
    EXPECT_EQ(Save(rgb, pmAscii), "P3" + header + "1 1\n255\n1 2 3\n");
}

TEST(PnmFormat, PaletteImagesAreWrittenWithTheirColoursAndGreyLevels) {
    TDibGraphic pal;
    pal.NewImage(2, 1, ifColor256, nullptr, 0, 0);
    pal.SetPaletteIndex(0, 0, 5);
    pal.SetPaletteIndex(1, 0, 200);
    // The expected text is taken from the palette itself, so the test does not depend on which
    // colours the default palette holds.
    TRgb a = pal.PaletteColor(5), b = pal.PaletteColor(200);
    EXPECT_EQ(Raster(Save(pal, pmAscii)),
              Format("%d %d %d %d %d %d\n", a.Red, a.Green, a.Blue, b.Red, b.Green, b.Blue));

    // 16 greys: levels 0..255, not indexes 0..15 under a maxval of 255.
    TDibGraphic g16;
    g16.NewImage(2, 1, ifGray16, nullptr, 0, 0);
    g16.SetPaletteIndex(0, 0, 15);
    g16.SetPaletteIndex(1, 0, 3);
    // Sixteen levels span 0 to 255 in steps of 17, so index 15 becomes 255 and index 3 becomes 51.
    EXPECT_EQ(Raster(Save(g16, pmAscii)), "255 51\n");
}

TEST(PnmFormat, PlainLinesStayWithin69CharactersAndAreFilledGreedily) {
    TDibGraphic img;
    MakePattern(img, 30, 4, ifTrueColor);
    img.SetRGB(29, 3, MakeRgb(255, 255, 255));
    const std::string file = Save(img, pmAscii);
    std::istringstream lines(file);
    std::string line;
    for (int i = 0; i < 4; ++i) std::getline(lines, line);  // magic, comment, size, maxval
    std::vector<std::string> raster;
    while (std::getline(lines, line)) raster.push_back(line);
    // With a single raster line the greedy check in the loop would never run.
    ASSERT_GT(raster.size(), 1u);
    // Checked on the whole file because getline drops the line ends.
    EXPECT_EQ(file.back(), '\n');

    std::vector<int> numbers;
    for (size_t i = 0; i < raster.size(); ++i) {
        EXPECT_LE(raster[i].size(), 69u) << raster[i];
        EXPECT_EQ(raster[i].find("  "), std::string::npos);
        std::istringstream words(raster[i]);
        int n;
        while (words >> n) numbers.push_back(n);
        if (i + 1 < raster.size()) {
            // The next line's first number would not have fitted on this one.
            std::string next = raster[i + 1].substr(0, raster[i + 1].find(' '));
            // The 1 is the separating blank. After a line of 66 characters a three-digit number
            // needs 70 and must wrap, whereas a two-digit one would end at exactly 69 and belongs
            // on the same line. The last line has no successor and is exempt.
            EXPECT_GT(raster[i].size() + 1 + next.size(), 69u);
        }
    }
    // Must stop the test on a mismatch, as the loop below indexes 360 numbers without further
    // checks. The numbers are gathered across lines because a pixel's three samples may be split
    // by a line break.
    ASSERT_EQ(numbers.size(), size_t(30 * 4 * 3));
    for (int y = 0, k = 0; y < 4; ++y)
        for (int x = 0; x < 30; ++x, k += 3) {
            TRgb c = img.GetRGB(x, y);
            ASSERT_EQ(numbers[k], c.Red);
            ASSERT_EQ(numbers[k + 1], c.Green);
            ASSERT_EQ(numbers[k + 2], c.Blue);
        }
}

// Every header and raster spelling loads to the same picture as the plain
// netpbm reference it was made from.
TEST(PnmFormat, VariantsLoadLikeTheirReference) {
    struct Case {
        const char* file;
        const char* reference;
        TPpmMode mode;
    };
    const Case cases[] = {
        {"p6-comments-everywhere.ppm", "p6-16x12.ppm", pmBinary},
        {"p6-comment-after-magic.ppm", "p6-16x12.ppm", pmBinary},
        {"p6-comment-after-maxval.ppm", "p6-16x12.ppm", pmBinary},
        {"p3-16x12.ppm", "p6-16x12.ppm", pmAscii},
        {"p3-long-lines.ppm", "p6-16x12.ppm", pmAscii},
        {"p2-16x12.pgm", "p5-16x12.pgm", pmAscii},
        {"p5-crlf-tabs-header.pgm", "p5-16x12.pgm", pmBinary},
        {"p5-one-line-header-spaces.pgm", "p5-16x12.pgm", pmBinary},
        {"p4-comment-touching-token.pbm", "p4-37x20.pbm", pmBinary},
        {"p1-37x20.pbm", "p4-37x20.pbm", pmAscii},
        {"p1-packed-digits.pbm", "p4-37x20.pbm", pmAscii},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TPpmGraphic img, reference;
        LoadFixture(reference, c.reference);
        LoadFixture(img, c.file);
        // Compared with the table and not with the reference, since a plain file and its binary
        // reference differ in Mode.
        EXPECT_EQ(img.Mode, c.mode);
        EXPECT_EQ(img.ImageFormat(), reference.ImageFormat());
        EXPECT_EQ(MaxDifference(img, reference), 0);
    }
}

TEST(PnmFormat, CommentsAndAMissingFinalLineEndInPlainFiles) {
    TPpmGraphic img;
    Load(img, "P2\n3 # width\n# a full line\n1\n255\n# before the raster\n7 300 9");
    ASSERT_EQ(img.Width(), 3);
    ASSERT_EQ(img.Height(), 1);
    // The last number ends the file; a sample above 255 keeps its low 8 bits.
    EXPECT_EQ(img.GetPaletteIndex(0, 0), 7);
    // 300 is 256 + 44, so the pixel reads 44. This wrapping belongs to maxval 255; with other
    // maxvals an oversized sample is limited to the maxval instead.
    EXPECT_EQ(img.GetPaletteIndex(1, 0), 300 & 0xFF);
    EXPECT_EQ(img.GetPaletteIndex(2, 0), 9);
}

TEST(PnmFormat, RealFilesLoadWithTheirSizeAndPixels) {
    TPpmGraphic pbm, pgm, ppm;
    LoadFixture(pbm, "miniswhite-1c-1b.pbm");
    LoadFixture(pgm, "minisblack-1c-8b.pgm");
    LoadFixture(ppm, "PPM.ppm");
    EXPECT_EQ(pbm.ImageFormat(), ifBlackWhite);
    EXPECT_EQ(pgm.ImageFormat(), ifGray256);
    EXPECT_EQ(ppm.ImageFormat(), ifTrueColor);
    EXPECT_EQ(pbm.Width(), 157);
    EXPECT_EQ(pbm.Height(), 151);
    EXPECT_EQ(pgm.Width(), 157);
    EXPECT_EQ(ppm.Width(), 8);
    // First raster byte 0xFD: six black pixels, a white one, a black one.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(pbm.GetPaletteIndex(x, 0), x == 6 ? 1 : 0) << x;
    EXPECT_EQ(pgm.GetPaletteIndex(0, 0), 0x55);
    EXPECT_EQ(pgm.GetPaletteIndex(1, 0), 0x66);
    EXPECT_EQ(ppm.GetRGB(7, 7), MakeRgb(255, 255, 255));

    // p4-37x20.pbm was cut by netpbm out of the libtiff picture at (40, 40).
    TPpmGraphic cut;
    LoadFixture(cut, "p4-37x20.pbm");
    int differences = 0;
    for (int y = 0; y < cut.Height(); ++y)
        for (int x = 0; x < cut.Width(); ++x) differences += cut.GetRGB(x, y) != pbm.GetRGB(40 + x, 40 + y);
    EXPECT_EQ(differences, 0);
}

TEST(PnmFormat, OtherMaxvalsAreScaledTo255) {
    struct Case {
        const char* file;
        const char* reference;
        // Allows for the rounding in the fixture's coarser scale. With maxval 100 a step is 2.55
        // levels, so half a step is about 1.3 and the limit is 2. 65535 is 257 times 255, so every
        // 8-bit level has an exact counterpart and the limit is 0.
        int tolerance;
    };
    const Case cases[] = {
        {"p2-maxval15.pgm", "p5-16x12.pgm", 9},  // 15 steps: half a step is 8.5
        {"p5-maxval100.pgm", "p5-16x12.pgm", 2},   {"p3-maxval1000.ppm", "p6-16x12.ppm", 1},
        {"p6-maxval1023.ppm", "p6-16x12.ppm", 1},  // two bytes per sample
        {"p6-maxval65535.ppm", "p6-16x12.ppm", 0}, {"p5-maxval65535.pgm", "p5-16x12.pgm", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TPpmGraphic img, reference;
        LoadFixture(reference, c.reference);
        LoadFixture(img, c.file);
        EXPECT_LE(MaxDifference(img, reference), c.tolerance);
        // MaxDifference returns -1 for different sizes, which would satisfy the upper limit above.
        EXPECT_GE(MaxDifference(img, reference), 0);
    }
    // Samples above a maxval other than 255 count as the maxval.
    TPpmGraphic img;
    // 15 of 15 scales to 255, and 99 is first limited to 15, so it gives 255 as well.
    Load(img, "P2 2 1 15 15 99\n");
    EXPECT_EQ(img.GetPaletteIndex(0, 0), 255);
    EXPECT_EQ(img.GetPaletteIndex(1, 0), 255);
}

TEST(PnmFormat, BadHeadersFailWithTheFormatMessage) {
    const std::string invalid = "Not a valid PPM file";
    // The magic must be the very first two bytes, with a capital P and a digit from 1 to 6. The
    // height 4294967297 is 2^32 + 1: cut to 32 bits it would be 1, and the single raster byte
    // would then make a valid picture. The 30000 x 30000 case promises 2.7 billion bytes and still
    // has to fail with this message, as LoadError would let an allocation failure through.
    const std::string cases[] = {
        "P7\n1 1\n255\n\x01\x02\x03",
        " P1\n1 1\n1\n",
        "#c\nP1 1 1 1\n",
        "Q1 1 1 1\n",
        "P0 1 1 1\n",
        "p1 1 1 1\n",
        "",
        "P",
        "P5 0 1 255 x",                      // no pixels
        "P5 1 4294967297 255 x",             // height beyond 32 bits
        "P5 2147483648 1 255 x",             // width beyond a signed int
        "P5 1 1 0 x",                        // maxval 0
        "P5 1 1 65536 xx",                   // maxval beyond two bytes
        "P6 30000 30000 255\n\x01\x02\x03",  // a huge picture promised by a tiny file
        "P3 1000 1000 255\n1 2 3\n",
    };
    for (const std::string& bytes : cases) EXPECT_EQ(LoadError(bytes), invalid) << bytes;
    EXPECT_EQ(LoadError(test::ReadFileBytes(test::Fixture("pnm/p7-pam-rgb.pam"))), invalid);
}

TEST(PnmFormat, TruncatedFilesFailUnlessOnlyTheLastByteIsMissing) {
    TDibGraphic source;
    MakePattern(source, 5, 3, ifTrueColor);
    // raw is a 46-byte header and 5 * 3 * 3 = 45 raster bytes. The cuts below that keep 45 and 38
    // bytes therefore end just before the line feed after the maxval and just before the size
    // line.
    const std::string plain = Save(source, pmAscii), raw = Save(source, pmBinary);

    // Without its final line feed a plain file is complete.
    TPpmGraphic img;
    Load(img, plain.substr(0, plain.size() - 1));
    EXPECT_EQ(MaxDifference(img, source), 0);

    // A binary file missing its last byte reads that sample as 10.
    Load(img, raw.substr(0, raw.size() - 1));
    EXPECT_EQ(img.GetRGB(4, 2).Red, source.GetRGB(4, 2).Red);
    EXPECT_EQ(img.GetRGB(4, 2).Green, source.GetRGB(4, 2).Green);
    // The source value is 208, so a 10 here can't have come from the picture.
    EXPECT_EQ(img.GetRGB(4, 2).Blue, 10);

    // Pixel (4, 2) of the pattern has blue 4 * 2 + 200 = 208. The plain cuts rely on this last
    // number having three digits, so a changed pattern or size stops here.
    ASSERT_EQ(plain.substr(plain.size() - 4), "208\n");
    // A cut that takes a whole sample fails, in the raster or in the header
    // (the last plain number is "208\n": losing 5 bytes loses it).
    for (size_t cut : {size_t(2), size_t(10), raw.size() - 45, raw.size() - 38})
        EXPECT_EQ(LoadError(raw.substr(0, raw.size() - cut)), "Not a valid PPM file") << "binary, cut " << cut;
    // Keeping 40 bytes leaves the magic, the comment and "5 ", so the header ends before the
    // height.
    for (size_t cut : {size_t(5), size_t(20), plain.size() - 40})
        EXPECT_EQ(LoadError(plain.substr(0, plain.size() - cut)), "Not a valid PPM file") << "plain, cut " << cut;
    EXPECT_EQ(LoadError(test::ReadFileBytes(test::Fixture("pnm/p6-truncated.ppm"))), "Not a valid PPM file");
}

TEST(PnmFormat, LoadingStopsRightAfterThePicture) {
    const std::string bytes = test::ReadFileBytes(test::Fixture("pnm/p5-two-images.pgm"));
    TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    TPpmGraphic first, second, reference;
    // The count is 1 although a second picture follows in the stream; further pictures are reached
    // by loading again from where the last load stopped.
    EXPECT_EQ(first.GetImageCount(stream), 1);
    first.SingleLoadFromStream(stream, 1);
    // 16 * 12 samples take 192 bytes and the header the other 13. A loader that read ahead and
    // left the position further on would make the second load start in the wrong place.
    EXPECT_EQ(stream.Position(), 205);  // the size of the first file
    second.SingleLoadFromStream(stream, 1);
    EXPECT_EQ(stream.Position(), stream.Size());
    LoadFixture(reference, "p5-16x12.pgm");
    EXPECT_EQ(MaxDifference(first, reference), 0);
    EXPECT_LE(MaxDifference(second, reference), 2);  // the second one has maxval 100
}

TEST(PnmFormat, SignatureTestPutsTheStreamBack) {
    struct Case {
        std::string bytes;
        bool expected;
    };
    // Two bytes decide the answer, so "P1" alone is accepted although it could not be loaded.
    const Case cases[] = {{"P1", true},   {"P6\n1", true}, {"P7", false}, {"P0", false},
                          {" P1", false}, {"P", false},    {"", false}};
    for (const Case& c : cases) {
        TMemoryStream stream(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        TPpmGraphic ppm;
        EXPECT_EQ(ppm.HasFormatSignature(stream), c.expected) << c.bytes;
        // Holds for rejected and too short streams as well, so another format can be tried on the
        // same stream.
        EXPECT_EQ(stream.Position(), 0);
    }
}

TEST(PnmFormat, TheTableKnowsThreeExtensionsAndFilesGoThroughIt) {
    const auto formats = RegisteredFormats();
    // Guards the fixed indexes below. More formats may be registered, but these three are expected
    // first and in this order.
    ASSERT_GE(formats.size(), 3u);
    EXPECT_EQ(formats[0].Extension, "PPM");
    EXPECT_EQ(formats[0].Description, "Portable Pixelmap");
    EXPECT_EQ(formats[1].Extension, "PGM");
    EXPECT_EQ(formats[1].Description, "Portable Greymap");
    EXPECT_EQ(formats[2].Extension, "PBM");
    EXPECT_EQ(formats[2].Description, "Portable Bitmap");
    for (const auto& f : {formats[0], formats[1], formats[2]}) EXPECT_EQ(f.GraphicClass, GraphicClassOf<TPpmGraphic>());

    // The kind written follows the pixels and Mode, not the extension.
    test::TempDir dir;
    TDibGraphic source;
    MakePattern(source, 6, 5, ifGray256);
    auto writer = CreateGraphicForFile(dir.File("grey.ppm"));
    EXPECT_STREQ(writer->ClassName(), "TPpmGraphic");
    writer->Assign(&source);
    writer->SaveToFile(dir.File("grey.ppm"));
    // Mode is left untouched, so "P2" also shows that a new graphic writes plain files by default.
    // Grey pixels give a grey file even under the name grey.ppm.
    EXPECT_EQ(test::ReadFileBytes(dir.File("grey.ppm")).substr(0, 3), "P2\n");

    // A bare name is enough, because the class is chosen by extension; the path with the directory
    // is needed only for loading.
    auto reader = CreateGraphicForFile("grey.ppm");
    reader->LoadFromFile(dir.File("grey.ppm"));
    EXPECT_EQ(reader->ImageFormat(), ifGray256);
    EXPECT_EQ(MaxDifference(*reader, source), 0);
}

}  // namespace
}  // namespace sw
