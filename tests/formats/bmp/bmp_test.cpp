// BMP: the format class reads every bitmap the desktop makes and writes
// pictures that other programs read back to the same pixels.
#include "formats/bmp/bmp.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <vector>

#include "formats/pnm/pnm.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "test_support.h"

extern char** environ;

namespace sw {
namespace {

// Reads four bytes with the lowest first, so 2C 01 00 00 gives 300. Each char goes through uint8_t
// because a signed char above 0x7F would otherwise spread its sign into the higher bytes. The
// caller keeps at + 3 inside the string.
uint32_t U32At(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint32_t U16At(const std::string& b, size_t at) { return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8; }

// Runs a program with arguments, no shell; true when it exits with 0.
bool RunProgram(const std::vector<std::string>& args) {
    // The pointers borrow the strings in args, which outlive the call. The first must be a full
    // path, as posix_spawn does not search PATH, and the list has to end with a null pointer.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The error comes back as the return value, not in errno. When it is not zero there is no
    // child to wait for.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code, so WIFEXITED has to be asked first.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A picture of every pixel format, 13 x 7 so that rows need padding, with
// a colour table of its own for the colour formats.
std::unique_ptr<TBmpGraphic> Sample(TImageFormat format) {
    auto g = std::make_unique<TBmpGraphic>();
    TMaxLogPalette palette{};
    palette.palVersion = 0x300;
    const bool ownPalette = format == ifColor16 || format == ifColor256 || format == ifBlackWhite;
    if (ownPalette) {
        // The table sizes are those of 1, 4 and 8 bits. Red steps by 37, which is odd, so its
        // values stay different through all 256 entries even though they wrap: entry 7 gives 270,
        // stored as 14. A wrong index therefore shows as a wrong colour.
        int n = format == ifBlackWhite ? 2 : format == ifColor16 ? 16 : 256;
        palette.palNumEntries = uint16_t(n);
        for (int i = 0; i < n; ++i)
            palette.palPalEntry[i] = TPaletteEntry{uint8_t(i * 37 + 11), uint8_t(255 - i * 5), uint8_t(i * 13), 0};
    }
    // The two resolutions differ so that swapped axes would be noticed. The gray formats pass no
    // table.
    g->NewImage(13, 7, format, ownPalette ? &palette : nullptr, 300, 150);
    const int colours = format == ifTrueColor ? 0 : 1 << ImageFormatBitCount(format);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            // The largest products are 228, 216 and 216, so no channel wraps. Indexes reach 12 * 5
            // + 6 * 3 = 78 before the remainder is taken, which keeps them inside the smaller
            // tables. True colour has colours at 0 and must not reach that division.
            if (format == ifTrueColor)
                g->SetRGB(x, y, MakeRgb(uint8_t(x * 19), uint8_t(y * 36), uint8_t(x * y * 3)));
            else
                g->SetPaletteIndex(x, y, uint8_t((x * 5 + y * 3) % colours));
        }
    return g;
}

const TImageFormat kFormats[] = {ifBlackWhite, ifGray16, ifColor16, ifGray256, ifColor256, ifTrueColor};

TEST(Bmp, RegisteredForBmpFiles) {
    // The capital letters in the extension must not keep the lookup from finding the class.
    const TGraphicClass* cls = FindGraphicFormat("Scan.BMP");
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(cls->ClassName, "TBmpGraphic");
}

TEST(Bmp, WritesUncompressedBottomUpRowsWithTheirDepthAndReadsThemBack) {
    for (TImageFormat format : kFormats) {
        SCOPED_TRACE(ImageFormatName(format));
        auto g = Sample(format);
        TMemoryStream stream;
        g->SaveToStream(stream);
        std::string b(stream.Data().begin(), stream.Data().end());
        const int bits = format == ifTrueColor ? 24 : ImageFormatBitCount(format);
        // Rows are padded to whole groups of 32 bits. Thirteen pixels take 4 bytes at 1 bit, 8 at
        // 4 bits, 16 at 8 bits and 40 at 24 bits, where 39 hold pixels.
        const uint32_t stride = (13 * uint32_t(bits) + 31) / 32 * 4;
        // 14 bytes of file header and 40 of info header come first, then four bytes for each of
        // the 2^bits table entries: 62 at 1 bit, 118 at 4, 1078 at 8, and 54 in true colour.
        const uint32_t offset = 54 + (bits <= 8 ? 4u << bits : 0);
        ASSERT_EQ(b.substr(0, 2), "BM");
        EXPECT_EQ(U32At(b, 2), b.size());
        EXPECT_EQ(U32At(b, 10), offset);
        EXPECT_EQ(U32At(b, 14), 40u);
        EXPECT_EQ(U32At(b, 18), 13u);
        EXPECT_EQ(U32At(b, 22), 7u) << "positive height: bottom-up";
        EXPECT_EQ(U16At(b, 28), uint32_t(bits));
        EXPECT_EQ(U32At(b, 30), 0u) << "uncompressed";
        EXPECT_EQ(U32At(b, 38), 11811u) << "300 dpi in pixels per metre";
        // 150 / 0.0254 is 5905.5, so the writer has to round up here, not cut off.
        EXPECT_EQ(U32At(b, 42), 5906u);
        ASSERT_EQ(b.size(), offset + 7 * stride);
        // The first row in the file is the bottom one.
        if (format == ifTrueColor) {
            // Pixel 1 starts three bytes into the row and is stored blue, green, red, which puts
            // its red at offset + 5.
            TRgb c = g->GetRGB(1, 6);
            EXPECT_EQ(uint8_t(b[offset + 3]), c.Blue);
            EXPECT_EQ(uint8_t(b[offset + 5]), c.Red);
        }

        TBmpGraphic back;
        // Loading reads from the current position, so the stream goes back to its start first.
        stream.SetPosition(0);
        back.LoadFromStream(stream);
        ASSERT_EQ(back.Width(), 13);
        ASSERT_EQ(back.Height(), 7);
        // Only the depth is compared, because the header stores a bit count and not which of our
        // formats the picture had.
        EXPECT_EQ(ImageFormatBitCount(back.ImageFormat()), ImageFormatBitCount(format));
        // The dots per inch went through whole pixels per metre: 11811 * 0.0254 is 299.9994, which
        // has to round back to 300.
        EXPECT_EQ(back.XDotsPerInch(), 300);
        EXPECT_EQ(back.YDotsPerInch(), 150);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) ASSERT_EQ(back.GetRGB(x, y), g->GetRGB(x, y)) << x << "," << y;
    }
}

TEST(Bmp, OtherProgramsReadWhatWeWriteToTheSamePixels) {
    test::TempDir dir;
    for (TImageFormat format : kFormats) {
        SCOPED_TRACE(ImageFormatName(format));
        auto g = Sample(format);
        std::string bmp = dir.File("sample.bmp");
        g->SaveToFile(bmp);
        // These names are used again for each format. The ASSERTs on both programs end the test
        // when one fails, so a picture left by an earlier format is not compared with this one.
        const std::string pillow = dir.File("pillow.ppm"), magick = dir.File("magick.ppm");
        ASSERT_TRUE(
            RunProgram({"/usr/bin/python3", "-c",
                        "import sys; from PIL import Image; Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])",
                        bmp, pillow}))
            << "Pillow (python3-pil)";
        // Eight bits a sample are asked for so that the result does not depend on the depth of the
        // bitmap, and the ppm: prefix fixes the output format.
        ASSERT_TRUE(RunProgram({"/usr/bin/convert", bmp, "-depth", "8", "ppm:" + magick})) << "ImageMagick";
        for (const std::string& other : {pillow, magick}) {
            SCOPED_TRACE(other);
            TPpmGraphic read;
            read.LoadFromFile(other);
            ASSERT_EQ(read.Width(), 13);
            ASSERT_EQ(read.Height(), 7);
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 13; ++x) ASSERT_EQ(read.GetRGB(x, y), g->GetRGB(x, y)) << x << "," << y;
        }
    }
}

TEST(Bmp, RunLengthBitmapsKeepTheirIndexes) {
    // The RLE8 fixture and its uncompressed twin hold the same picture.
    TBmpGraphic rle, plain;
    rle.LoadFromFile(test::Fixture("bmp_ico/8bit-rle8-im.bmp"));
    plain.LoadFromFile(test::Fixture("bmp_ico/8bit-im.bmp"));
    ASSERT_EQ(rle.ImageFormat(), ifColor256);
    ASSERT_EQ(rle.Width(), plain.Width());
    ASSERT_EQ(rle.Height(), plain.Height());
    // Indexes are compared, not colours, since two table entries may hold the same colour and hide
    // a wrong run.
    for (int y = 0; y < rle.Height(); ++y)
        for (int x = 0; x < rle.Width(); ++x) ASSERT_EQ(rle.GetPaletteIndex(x, y), plain.GetPaletteIndex(x, y));
}

// A run-length bitmap of two colours claiming width x height, with `codes`
// as its pixel data.
std::string RunLengthBmp(int32_t width, int32_t height, int bits, const std::string& codes) {
    // File header, info header and two table entries of four bytes: 62 bytes, so the codes start
    // at 62. Fields not set below stay zero, among them table entry 0.
    std::string b(14 + 40 + 8, '\0');
    auto put32 = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, uint32_t(b.size() + codes.size()));
    put32(10, uint32_t(b.size()));
    put32(14, 40);
    put32(18, uint32_t(width));
    // A negative height keeps its two's complement bits, which marks the rows as top-down.
    put32(22, uint32_t(height));
    b[26] = 1;
    b[28] = char(bits);
    put32(30, bits == 8 ? bcRle8 : bcRle4);
    put32(34, uint32_t(codes.size()));
    put32(46, 2);           // colours used
    put32(58, 0x00FFFFFF);  // entry 0 black, entry 1 white
    return b + codes;
}

TEST(Bmp, RunLengthClaimsTheCodesCannotHoldAreRefusedBeforeAllocating) {
    // The length is given because the text starts with a zero byte and would otherwise be taken as
    // empty.
    const std::string endOfBitmap("\0\x01", 2);
    struct Case {
        const char* What;
        std::string Bytes;
    };
    // These claim 900 million pixels or more. For 30000 x 30000 the least is 29999 row ends and
    // 118 runs of two bytes each, 60234 bytes; the last case has 60232.
    const Case cases[] = {
        {"RLE8 30000 x 30000 in 64 bytes", RunLengthBmp(30000, 30000, 8, endOfBitmap)},
        {"RLE4 30000 x 30000 in 64 bytes", RunLengthBmp(30000, 30000, 4, endOfBitmap)},
        {"RLE8 top-down 30000 x 30000", RunLengthBmp(30000, -30000, 8, endOfBitmap)},
        // Rows enough for the end-of-line codes, but one row of a billion
        // pixels that no run could fill.
        {"RLE8 1000000000 x 1", RunLengthBmp(1000000000, 1, 8, endOfBitmap)},
        // One code short of ending every row but the last and filling one
        // (118 runs of at most 255 pixels).
        {"RLE8 30000 x 30000 one code short",
         RunLengthBmp(30000, 30000, 8, std::string(2 * (30000 - 2) + 2 * 118, '\0'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TBmpGraphic g;
        TMemoryStream stream(std::vector<uint8_t>(c.Bytes.begin(), c.Bytes.end()));
        // Only the reader's own error is caught. Another exception, such as one from a failed
        // allocation, fails the test.
        try {
            g.LoadFromStream(stream);
            ADD_FAILURE() << "loaded " << g.Width() << " x " << g.Height();
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Bitmap image is not valid");
        }
        // A refused load must not leave a picture of the claimed size behind.
        EXPECT_TRUE(g.IsEmpty());
    }
}

TEST(Bmp, RunLengthPicturesLoadAsFarAsTheirCodesGo) {
    // Below the limit the codes may end at once: the rest stays index 0.
    TBmpGraphic small;
    const std::string blank = RunLengthBmp(3000, 3000, 8, std::string("\0\x01", 2));
    TMemoryStream blankStream(std::vector<uint8_t>(blank.begin(), blank.end()));
    small.LoadFromStream(blankStream);
    ASSERT_EQ(small.Width(), 3000);
    EXPECT_EQ(small.GetPaletteIndex(2999, 2999), 0);

    // Above it, a picture that ends every row and fills one loads.
    std::string codes;
    // 0xFA is a count of 250, so 36 of these pairs fill the 9000 pixels of the bottom row exactly.
    for (int i = 0; i < 9000 / 250; ++i) codes += "\xFA\x01";  // runs of 250 pixels of colour 1
    // Two zero bytes end a row. The 7999 of them move from the bottom row to the top one, and with
    // the runs and the closing code 16072 bytes stand for 72 million pixels.
    for (int y = 0; y < 8000 - 1; ++y) codes += std::string(2, '\0');
    codes += std::string("\0\x01", 2);
    const std::string large = RunLengthBmp(9000, 8000, 8, codes);
    TBmpGraphic g;
    TMemoryStream stream(std::vector<uint8_t>(large.begin(), large.end()));
    g.LoadFromStream(stream);
    ASSERT_EQ(g.Width(), 9000);
    ASSERT_EQ(g.Height(), 8000);
    EXPECT_EQ(g.GetPaletteIndex(8999, 7999), 1) << "the bottom row, first in the file";
    // The row just above the filled one got no run, so a run spilling over the row's end would
    // show here.
    EXPECT_EQ(g.GetPaletteIndex(0, 7998), 0);
}

TEST(Bmp, DamagedFilesFailWithTheBitmapMessage) {
    const std::string good = test::ReadFileBytes(test::Fixture("bmp_ico/video-001.bmp"));
    // Nothing at all, a cut inside the info header (which ends at byte 54), pixel data short of
    // its last 100 bytes, and a file with another signature must give the same message.
    for (const std::string& bytes : {std::string(), good.substr(0, 30), good.substr(0, good.size() - 100),
                                     std::string("GIF89a and some more bytes to make it long enough")}) {
        TBmpGraphic g;
        TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        try {
            g.LoadFromStream(stream);
            ADD_FAILURE() << "loaded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Bitmap image is not valid");
        }
    }
}

}  // namespace
}  // namespace sw
