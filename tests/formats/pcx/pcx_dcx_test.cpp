/*
 * Checks that PCX pictures and multi-page DCX files are read, written and refused as they should
 * be, against netpbm's pcxtoppm, stored fixtures and files put together byte by byte. Pictures
 * mostly come from MakeRuns, pass through SaveToString or a file, and return through LoadBytes;
 * SamePixels then compares them with the source or with what ReferenceDecode got. For damaged
 * input the error's type or its exact message is checked. A DCX page is a whole PCX file, so the
 * offsets in the table are used to cut a page out for pcxtoppm, which reads no DCX. The tests
 * share no pictures, streams or directories.
 */
#include "formats/pcx/pcx_dcx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/pnm/pnm.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "run_program.h"
#include "test_support.h"

namespace sw {
namespace {

using test::Fixture;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Strings serve as byte buffers here, zeros included, because they are easy to cut and join; the
// streams take vectors.
std::vector<uint8_t> ToBytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string ToString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Each char goes through uint8_t first: where char is signed, 0xB1 would widen to 0xFFFFFFB1 and
// spoil the upper bytes.
uint32_t Dword(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}
unsigned Word(const std::string& s, size_t at) { return unsigned(uint8_t(s[at])) | unsigned(uint8_t(s[at + 1])) << 8; }

// What netpbm's pcxtoppm makes of a PCX file; an empty image when it refuses.
std::unique_ptr<TPpmGraphic> ReferenceDecode(const std::string& pcxFile, const TempDir& dir) {
    const std::string out = dir.File("reference.ppm");
    const int rc = test::RunProgram({"pcxtoppm", pcxFile}, out);
    // -1 means the program could not be run, which is a failure in itself. Another non-zero code
    // is a refusal of the file and just leaves the picture empty, so that a comparison by
    // SamePixels fails on the size.
    if (rc == -1) ADD_FAILURE() << "pcxtoppm (netpbm) is missing: run scripts/install-deps.sh";
    auto img = std::make_unique<TPpmGraphic>();
    if (rc == 0) img->LoadFromFile(out);
    return img;
}

// Every pixel the same colour, each channel within `tolerance`.
::testing::AssertionResult SamePixels(const TDibGraphic& a, const TDibGraphic& b, int tolerance = 0) {
    // The sizes come first, since GetRGB may be asked only for pixels that both pictures have.
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return ::testing::AssertionFailure()
               << "size " << a.Width() << "x" << a.Height() << " against " << b.Width() << "x" << b.Height();
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            // Colours are compared, not indexes, so a palette picture can be held against a
            // true-colour one. The tolerance is inclusive: with 1, the values 199 and 200 pass and
            // 198 and 200 do not.
            const TRgb p = a.GetRGB(x, y), q = b.GetRGB(x, y);
            if (std::abs(p.Red - q.Red) > tolerance || std::abs(p.Green - q.Green) > tolerance ||
                std::abs(p.Blue - q.Blue) > tolerance)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): " << std::hex << p.Value() << " against " << q.Value();
        }
    return ::testing::AssertionSuccess();
}

// Takes the whole of the stream's data, wherever saving has left the position.
std::string SaveToString(TDibGraphic& img) {
    TMemoryStream stream;
    img.SaveToStream(stream);
    return ToString(stream.Data());
}

// Loads from a fresh stream at position 0. Pages are numbered from 1, and T has to be TDcxGraphic
// for pages beyond the first.
template <typename T = TPcxGraphic>
std::unique_ptr<T> LoadBytes(const std::string& bytes, int imageToLoad = 1) {
    auto img = std::make_unique<T>();
    TMemoryStream stream(ToBytes(bytes));
    img->SingleLoadFromStream(stream, imageToLoad);
    return img;
}

// Gives the message of the error, or "(loaded)" when there was none, so that a damaged file that
// loads fails the comparison with the message expected.
template <typename T = TPcxGraphic>
std::string LoadError(const std::string& bytes, int imageToLoad = 1) {
    try {
        LoadBytes<T>(bytes, imageToLoad);
    } catch (const Exception& e) {
        return e.what();
    }
    return "(loaded)";
}

// Runs of every length from 1 to 70 (one length per row), so that the
// coder meets single bytes, runs around 16 and past 63, and bytes from 0xC0
// up both alone and repeated.
void MakeRuns(TDibGraphic& img, int w, int h, TImageFormat format) {
    img.NewImage(w, h, format, nullptr, 96, 96);
    // NewImage supplies the palette when it is given none, so its size is known only now; 0 marks
    // true colour, which has no indexes.
    const int colours = format == ifTrueColor ? 0 : img.Palette().palNumEntries;
    for (int y = 0; y < h; ++y) {
        // Row 0 has runs of 1, row 69 runs of 70, and row 70 starts again with 1. A picture with
        // fewer than 70 rows gets just the lengths up to its height.
        const int run = 1 + y % 70;
        for (int x = 0; x < w; ++x) {
            // `k` numbers the runs within the row. It is multiplied by the odd number 7, so
            // neighbouring runs get different indexes in palettes of 2, 16 and 256 entries. In
            // true colour the green byte always lies from 0xC0 up.
            const int k = x / run;
            if (colours)
                img.SetPaletteIndex(x, y, uint8_t((k * 7 + y * 13) % colours));
            else
                img.SetRGB(x, y, MakeRgb(uint8_t(k * 37 + y), uint8_t(0xC0 + (k + y) % 64), uint8_t(k * 91 + 200)));
        }
    }
}

// A minimal PCX: header fields, coded rows and an optional trailer.
std::string MakePcx(int width, int height, int bitsPerPlane, int planes, int bytesPerLine, const std::string& data,
                    const std::string& trailer = "") {
    // Edges are inclusive, with left and top at 0: a width of 65535 is stored as 65534, the bytes
    // 0xFE 0xFF. The header palette and the resolution stay 0. `data` must be coded already, as a
    // byte from 0xC0 up in it counts as a run code.
    std::string h(128, '\0');
    h[0] = 0x0A;
    h[1] = 5;
    h[2] = 1;
    h[3] = char(bitsPerPlane);
    h[8] = char((width - 1) & 0xFF);
    h[9] = char((width - 1) >> 8);
    h[10] = char((height - 1) & 0xFF);
    h[11] = char((height - 1) >> 8);
    h[65] = char(planes);
    h[66] = char(bytesPerLine & 0xFF);
    h[67] = char(bytesPerLine >> 8);
    return h + data + trailer;
}
// The marker 0x0C and 256 triples, 769 bytes in all, with entry i the grey of level i.
std::string GreyTrailer() {
    std::string t(1, '\x0C');
    for (int i = 0; i < 256; ++i) t += std::string(3, char(i));
    return t;
}

// --- PCX reading ------------------------------------------------------------------

TEST(PcxFormat, FixturesDecodeAsPcxtoppmDoes) {
    struct Case {
        const char* File;
        TImageFormat Format;
        uint16_t Dpi;  // both directions: netpbm writes the picture's size there, ImageMagick 0
        int Tolerance = 0;
    };
    // Pictures of 2 and 3 bits are expected with 16 colours, and the 8-bit grey one as a palette
    // picture. The tolerance of the last case follows from the two ways to scale: for a colour of
    // 200 and a full fourth plane, (200 * 255) >> 8 gives 199, while dividing by 255 gives 200.
    const Case cases[] = {
        {"1bit-1plane-netpbm.pcx", ifBlackWhite, 157},
        {"2bit-packed-netpbm.pcx", ifColor16, 157},
        {"2bit-2planes-netpbm.pcx", ifColor16, 157},
        {"3bit-3planes-netpbm.pcx", ifColor16, 157},
        {"4bit-4planes-netpbm.pcx", ifColor16, 157},
        {"4bit-packed-netpbm.pcx", ifColor16, 157},
        {"8bit-palette-netpbm.pcx", ifColor256, 157},
        {"8bit-grey-netpbm.pcx", ifColor256, 157},
        {"8bit-palette-im.pcx", ifColor256, 0},
        {"16colors-im.pcx", ifColor256, 0},
        {"24bit-3planes-netpbm.pcx", ifTrueColor, 157},
        {"24bit-im.pcx", ifTrueColor, 0},
        // netpbm scales by the fourth plane with (c * a) >> 8, we divide by
        // 255 so that a full 255 keeps the colour as it is.
        {"32bit-rgba-im.pcx", ifTrueColor, 0, 1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string file = Fixture(std::string("pcx/") + c.File);
        TPcxGraphic img;
        img.LoadFromFile(file);
        EXPECT_EQ(img.ImageFormat(), c.Format);
        EXPECT_EQ(img.XDotsPerInch(), c.Dpi);
        // The netpbm fixtures are 157 by 151, so a height that differs from the width also shows
        // whether the two words are taken in the right order.
        EXPECT_EQ(img.YDotsPerInch(), c.Dpi == 157 ? 151 : 0);
        EXPECT_TRUE(SamePixels(img, *ReferenceDecode(file, dir), c.Tolerance));
    }
}

TEST(PcxFormat, OneBitIsBlackThenWhiteAndEightBitTakesThePaletteAfterTheData) {
    const std::string oneBit = ReadFileBytes(Fixture("pcx/1bit-1plane-netpbm.pcx"));
    auto img = LoadBytes(oneBit);
    ASSERT_EQ(img->ImageFormat(), ifBlackWhite);
    EXPECT_EQ(img->Palette().palNumEntries, 2);
    EXPECT_EQ(img->PaletteColor(0), MakeRgb(0, 0, 0));
    EXPECT_EQ(img->PaletteColor(1), MakeRgb(255, 255, 255));

    // Whatever the header palette says, 1-bit pictures are black and white.
    std::string whiteFirst = oneBit;
    // The header palette starts at byte 16, three bytes an entry. The length 6 has to be given,
    // because the literal holds zeros and would end early as a C string.
    whiteFirst.replace(16, 6, "\xFF\xFF\xFF\x00\x00\x00", 6);
    auto again = LoadBytes(whiteFirst);
    EXPECT_EQ(again->PaletteColor(0), MakeRgb(0, 0, 0));
    // Equal pixels show that the changed palette did not turn the indexes round either.
    EXPECT_TRUE(SamePixels(*again, *img));

    const std::string eightBit = ReadFileBytes(Fixture("pcx/8bit-palette-netpbm.pcx"));
    auto colour = LoadBytes(eightBit);
    ASSERT_EQ(colour->ImageFormat(), ifColor256);
    ASSERT_EQ(colour->Palette().palNumEntries, 256);
    // The last 768 bytes are the palette itself; the marker in front of them is left out.
    const std::string trailer = eightBit.substr(eightBit.size() - 768);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(colour->PaletteColor(i),
                  MakeRgb(uint8_t(trailer[3 * i]), uint8_t(trailer[3 * i + 1]), uint8_t(trailer[3 * i + 2])))
            << "entry " << i;
}

TEST(PcxFormat, EmptyHeaderPaletteOfSixteenColoursMeansTheStandardOne) {
    // Writers without palette support leave the header palette zero, which
    // would show the picture all black.
    const std::string file = ReadFileBytes(Fixture("pcx/4bit-4planes-netpbm.pcx"));
    std::string zero = file;
    // 16 entries of three bytes make the 48 bytes of the header palette.
    zero.replace(16, 48, std::string(48, '\0'));
    auto original = LoadBytes(file);
    auto img = LoadBytes(zero);
    ASSERT_EQ(img->Palette().palNumEntries, 16);
    for (int i = 0; i < 16; ++i) {
        const TPaletteEntry& e = StandardPalette(ifColor16).palPalEntry[i];
        EXPECT_EQ(img->PaletteColor(i), MakeRgb(e.peRed, e.peGreen, e.peBlue)) << "entry " << i;
    }
    // Indexes are compared here, since the two pictures have different palettes and their colours
    // may differ.
    for (int y = 0; y < img->Height(); ++y)
        for (int x = 0; x < img->Width(); ++x)
            ASSERT_EQ(img->GetPaletteIndex(x, y), original->GetPaletteIndex(x, y)) << x << ", " << y;
}

// --- PCX writing ------------------------------------------------------------------

TEST(PcxFormat, EveryPixelFormatRoundTripsAndPcxtoppmReadsIt) {
    struct Case {
        TImageFormat Format;
        TImageFormat LoadsAs;  // grey pictures are written as palette pictures
        int BitsPerPlane, Planes;
    };
    // Pictures of 16 colours are written as one packed plane of 4 bits, not as the four planes the
    // reader also takes.
    const Case cases[] = {
        {ifBlackWhite, ifBlackWhite, 1, 1}, {ifGray16, ifColor16, 4, 1},    {ifColor16, ifColor16, 4, 1},
        {ifGray256, ifColor256, 8, 1},      {ifColor256, ifColor256, 8, 1}, {ifTrueColor, ifTrueColor, 8, 3},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // Widths 1 and 37 need padding to reach an even number of bytes per line: 37 pixels take
        // 37 bytes at 8 bits, 19 at 4 bits and 5 at 1 bit, stored as 38, 20 and 6.
        for (int width : {1, 37, 150}) {
            SCOPED_TRACE(ImageFormatName(c.Format) + " width " + std::to_string(width));
            TPcxGraphic source;
            // 75 rows are enough to bring in the run lengths 1 to 70, and width 150 has room for
            // two runs of the longest.
            MakeRuns(source, width, 75, c.Format);
            const std::string file = dir.File("out.pcx");
            source.SaveToFile(file);
            const std::string bytes = ReadFileBytes(file);
            EXPECT_EQ(bytes[0], 0x0A);
            EXPECT_EQ(bytes[1], 5);
            EXPECT_EQ(bytes[2], 1);
            EXPECT_EQ(bytes[3], c.BitsPerPlane);
            EXPECT_EQ(bytes[65], c.Planes);
            EXPECT_EQ(Word(bytes, 66) % 2, 0u) << "bytes per line must be even";

            TPcxGraphic loaded;
            loaded.LoadFromFile(file);
            EXPECT_EQ(loaded.ImageFormat(), c.LoadsAs);
            if (c.Format != ifTrueColor) {
                ASSERT_EQ(loaded.Palette().palNumEntries, source.Palette().palNumEntries);
                for (int i = 0; i < source.Palette().palNumEntries; ++i)
                    EXPECT_EQ(loaded.PaletteColor(i), source.PaletteColor(i)) << "entry " << i;
            }
            // Our own reader could share a mistake with the writer and hide it, so the same file
            // also goes through pcxtoppm.
            EXPECT_TRUE(SamePixels(loaded, source));
            EXPECT_TRUE(SamePixels(*ReferenceDecode(file, dir), source));
        }
    }
}

TEST(PcxFormat, NoisyPictureRoundTripsAndPcxtoppmReadsIt) {
    // Random bytes from a small set around 0xC0: single bytes, code-like
    // bytes and short repeats in every mix and at every offset.
    TPcxGraphic img;
    img.NewImage(301, 40, ifTrueColor, nullptr, 0, 0);
    uint32_t seed = 7;
    for (int y = 0; y < img.Height(); ++y) {
        uint8_t* row = img.GetScanLine(y);
        for (int x = 0; x < img.Width() * 3; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The shift leaves 0 to 7, so the bytes run from 0xBC to 0xC3: half of the values can
            // stand alone in the file and half need a code.
            row[x] = uint8_t(0xBC + (seed >> 29));
        }
    }
    TempDir dir;
    img.SaveToFile(dir.File("noise.pcx"));
    TPcxGraphic loaded;
    loaded.LoadFromFile(dir.File("noise.pcx"));
    EXPECT_TRUE(SamePixels(loaded, img));
    EXPECT_TRUE(SamePixels(*ReferenceDecode(dir.File("noise.pcx"), dir), img));
}

TEST(PcxFormat, ResolutionWordsAndWhereTheStreamIsLeft) {
    TPcxGraphic img;
    MakeRuns(img, 20, 10, ifColor256);
    img.SetXDotsPerInch(96);
    img.SetYDotsPerInch(96);

    // A PCX written after other data: the words sit 12 bytes into it and
    // the stream is left just after them.
    TMemoryStream stream;
    stream.WriteBuffer("0123456789", 10);
    img.SaveToStream(stream);
    // The 10 bytes written before plus the 16 up to the end of the two resolution words, although
    // the rows and the palette follow further on.
    EXPECT_EQ(stream.Position(), 10 + 16);
    const std::string bytes = ToString(stream.Data());
    EXPECT_EQ(Word(bytes, 10 + 12), 96u);
    EXPECT_EQ(Word(bytes, 10 + 14), 96u);

    // The picture is loaded from position 10, so offsets in it must be counted from where the
    // stream stood and not from its start.
    stream.SetPosition(10);
    TPcxGraphic loaded;
    loaded.SingleLoadFromStream(stream, 1);
    EXPECT_EQ(loaded.XDotsPerInch(), 96);
    EXPECT_EQ(loaded.YDotsPerInch(), 96);
    EXPECT_TRUE(SamePixels(loaded, img));

    // Whatever the words hold comes back as it stands, 0 included.
    img.SetXDotsPerInch(300);
    img.SetYDotsPerInch(0);
    auto again = LoadBytes(SaveToString(img));
    EXPECT_EQ(again->XDotsPerInch(), 300);
    EXPECT_EQ(again->YDotsPerInch(), 0);
}

TEST(PcxFormat, WriterRefusesWhatAPcxCannotHold) {
    TPcxGraphic empty;
    TMemoryStream stream;
    try {
        empty.SaveToStream(stream);
        ADD_FAILURE() << "an empty picture was written";
    } catch (const EGbmError& e) {
        EXPECT_STREQ(e.what(), "gbm_write failed.");
    }
    // The header counts columns in 16 bits.
    TPcxGraphic wide;
    // The right edge would be 65536, one more than 16 bits hold; cut to its low 16 bits it would
    // be 0, a picture of one column.
    wide.NewImage(65537, 1, ifBlackWhite, nullptr, 0, 0);
    EXPECT_THROW(wide.SaveToStream(stream), EGbmError);
}

TEST(PcxFormat, ProgressRunsFromZeroToHundredOnceEach) {
    TPcxGraphic img;
    MakeRuns(img, 64, 300, ifTrueColor);
    std::vector<int> saved, loaded;
    img.OnReadWriteProgress = [&](void*, uint8_t p) { saved.push_back(p); };
    const std::string bytes = SaveToString(img);
    TPcxGraphic back;
    back.OnReadWriteProgress = [&](void*, uint8_t p) { loaded.push_back(p); };
    TMemoryStream stream(ToBytes(bytes));
    back.SingleLoadFromStream(stream, 1);
    // At least three events mean that something is reported between 0 and 100. As the values rise
    // strictly, none comes twice, the two ends included.
    for (const auto* events : {&saved, &loaded}) {
        ASSERT_GE(events->size(), 3u);
        EXPECT_EQ(events->front(), 0);
        EXPECT_EQ(events->back(), 100);
        for (size_t i = 1; i < events->size(); ++i) EXPECT_LT((*events)[i - 1], (*events)[i]);
    }
}

// --- Signature and damage -----------------------------------------------------------

TEST(PcxFormat, SignatureLooksAtTheFirstFourBytesOfAWholeHeader) {
    // Without rows this is exactly the 128 bytes of a header, which is all the signature check may
    // ask for.
    const std::string good = MakePcx(8, 2, 8, 1, 8, "");
    struct Case {
        size_t At;
        char Value;
        bool Expected;
    };
    const Case cases[] = {
        {1, 5, true},  {1, 0, true}, {1, 2, true}, {1, 1, false}, {1, 6, false}, {0, 0x0B, false},
        {2, 0, false}, {3, 1, true}, {3, 2, true}, {3, 4, true},  {3, 3, false}, {3, 24, false},
    };
    TPcxGraphic pcx;
    for (const Case& c : cases) {
        std::string bytes = good;
        bytes[c.At] = c.Value;
        // Two bytes in front of the header show that the check starts at the current position, and
        // the position must be 2 again after it.
        TMemoryStream stream(ToBytes("xy" + bytes));
        stream.SetPosition(2);
        EXPECT_EQ(pcx.HasFormatSignature(stream), c.Expected) << "byte " << c.At << " = " << int(c.Value);
        EXPECT_EQ(stream.Position(), 2);
    }
    // 127 bytes, one short of a header, though the first four are right.
    TMemoryStream shortStream(ToBytes(good.substr(0, 127)));
    EXPECT_FALSE(pcx.HasFormatSignature(shortStream));
    EXPECT_EQ(shortStream.Position(), 0);
}

TEST(PcxFormat, DamagedFilesEndInTheCodecsMessages) {
    // 7 lies below 0xC0, so each byte stands for itself and 16 of them fill two rows of 8.
    const std::string rows(16, '\x07');  // 2 rows of 8 bytes, no runs
    const std::string valid = MakePcx(8, 2, 8, 1, 8, rows, GreyTrailer());
    // The undamaged file must load first; otherwise the cases made from it might fail for a reason
    // other than the change made to them.
    ASSERT_EQ(LoadError(valid), "(loaded)");
    const std::string cut24 = ReadFileBytes(Fixture("pcx/24bit-im.pcx"));
    struct Case {
        const char* What;
        std::string Bytes;
        const char* Message;
    };
    // The header cases must fail before any row is read: 65535 x 65535 in three planes would take
    // nearly 13 billion bytes. In the run cases 0xC9 counts 9 in a row of 8, and 0xC7 fills 7
    // places of the last row, so the two bytes of 0xC2 no longer fit.
    const Case cases[] = {
        {"shorter than a header", valid.substr(0, 100), "gbm_read_header failed."},
        {"not run-length coded",
         [&] {
             auto b = valid;
             b[2] = 0;
             return b;
         }(),
         "gbm_read_header failed."},
        {"right edge left of the left edge",
         [&] {
             auto b = valid;
             b[4] = 9;
             return b;
         }(),
         "gbm_read_header failed."},
        {"bytes per line below the width", MakePcx(8, 2, 8, 1, 7, rows, GreyTrailer()), "gbm_read_header failed."},
        {"65535 x 65535 in a few bytes", MakePcx(65535, 65535, 8, 3, 65535, rows), "gbm_read_header failed."},
        {"8-bit without the palette marker", MakePcx(8, 2, 8, 1, 8, rows, std::string(769, '\0')),
         "gbm_read_header failed."},
        {"8 bits in 2 planes", MakePcx(8, 2, 8, 2, 8, rows + rows), "Internal error: Invalid image format"},
        {"2 bits in 2 planes", MakePcx(8, 2, 2, 2, 2, rows), "Internal error: Invalid image format"},
        {"rows cut short", cut24.substr(0, cut24.size() * 3 / 5), "gbm_read_data failed."},
        {"a run past the end of a row", MakePcx(8, 2, 8, 1, 8, "\xC9\x05" + rows, GreyTrailer()),
         "gbm_read_data failed."},
        {"a run past the end of the picture",
         MakePcx(8, 2, 8, 1, 8, rows.substr(0, 8) + "\xC7\x01\xC2\x01", GreyTrailer()), "gbm_read_data failed."},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadError(c.Bytes), c.Message) << c.What;
}

TEST(PcxFormat, NoDamageMakesTheDecoderStepOutOfItsBuffers) {
    // Cut and scrambled copies of files of every layout; the sanitizers
    // watch every access, the test that only the codec's errors come out.
    for (const char* name : {"1bit-1plane-netpbm.pcx", "4bit-4planes-netpbm.pcx", "2bit-packed-netpbm.pcx",
                             "8bit-palette-im.pcx", "24bit-3planes-netpbm.pcx"}) {
        SCOPED_TRACE(name);
        const std::string original = ReadFileBytes(Fixture(std::string("pcx/") + name));
        // The seed starts afresh for each file, so the damage done to one does not depend on the
        // files before it.
        uint32_t seed = 2024;
        auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
        for (int i = 0; i < 150; ++i) {
            std::string bytes = original;
            // A third of the copies are cut to a random length, from 0 to one byte less than the
            // original. The others keep their length and have 1 to 8 bytes overwritten.
            if (i % 3 == 0) {
                bytes.resize(next() % bytes.size());
            } else {
                for (int k = 0; k < 1 + i % 8; ++k) bytes[next() % bytes.size()] = char(next() >> 24);
            }
            // Both outcomes are right: a changed byte may just give another colour, and EGbmError
            // is the codec's refusal. An exception of any other type leaves the loop and fails the
            // test.
            try {
                LoadBytes(bytes);
            } catch (const EGbmError&) {
            }
        }
    }
}

// --- DCX ------------------------------------------------------------------------------

std::string PcxOf(TDibGraphic& img) {
    // The page as a plain PCX file, against which the bytes stored in a DCX are checked.
    TPcxGraphic pcx;
    pcx.Assign(&img);
    return SaveToString(pcx);
}

TEST(DcxFormat, OnePageFileIsAFullTableThenThePcx) {
    TDcxGraphic img;
    MakeRuns(img, 30, 20, ifColor256);
    const std::string bytes = SaveToString(img);
    // The table takes 4 bytes for the magic number and 1024 entries of 4 bytes, so the first page
    // starts at 4100.
    ASSERT_GT(bytes.size(), 4100u);
    EXPECT_EQ(Dword(bytes, 0), 987654321u);
    // 987654321 is 0x3ADE68B1, stored with its lowest byte first.
    EXPECT_EQ(bytes.substr(0, 4), "\xB1\x68\xDE\x3A");
    EXPECT_EQ(Dword(bytes, 4), 4100u);
    // The first 0 ends the table, and the rest of the unused entries are written as 0 too.
    for (int i = 1; i < 1024; ++i) ASSERT_EQ(Dword(bytes, 4 + 4 * i), 0u) << "entry " << i;
    EXPECT_EQ(bytes.substr(4100), PcxOf(img));
}

TEST(DcxFormat, AppendedPagesFollowTheTableAndPcxtoppmReadsEachPage) {
    TempDir dir;
    const std::string file = dir.File("pages.dcx");
    TDcxGraphic pages[3];
    MakeRuns(pages[0], 30, 20, ifTrueColor);
    MakeRuns(pages[1], 41, 7, ifBlackWhite);
    MakeRuns(pages[2], 9, 33, ifColor16);
    pages[0].SaveToFile(file);
    // A page is appended at the end, so the file's length before the call is the offset the new
    // page must get.
    const int64_t s1 = int64_t(ReadFileBytes(file).size());
    pages[1].AppendToFile(file);
    const int64_t s2 = int64_t(ReadFileBytes(file).size());
    pages[2].AppendToFile(file);
    const std::string bytes = ReadFileBytes(file);

    EXPECT_EQ(Dword(bytes, 4), 4100u);
    EXPECT_EQ(Dword(bytes, 8), uint32_t(s1));
    EXPECT_EQ(Dword(bytes, 12), uint32_t(s2));
    EXPECT_EQ(Dword(bytes, 16), 0u);
    EXPECT_EQ(bytes.substr(s1, s2 - s1), PcxOf(pages[1]));

    TDcxGraphic reader;
    EXPECT_EQ(reader.GetImageCountFromFile(file), 3);
    // A page ends where the next one begins, and the last one at the end of the file.
    const int64_t bounds[] = {4100, s1, s2, int64_t(bytes.size())};
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        auto loaded = LoadBytes<TDcxGraphic>(bytes, page);
        EXPECT_TRUE(SamePixels(*loaded, pages[page - 1]));
        // netpbm reads no DCX: give it the page cut out by the table.
        WriteFileBytes(dir.File("page.pcx"), bytes.substr(bounds[page - 1], bounds[page] - bounds[page - 1]));
        EXPECT_TRUE(SamePixels(*ReferenceDecode(dir.File("page.pcx"), dir), pages[page - 1]));
    }
}

TEST(DcxFormat, AppendingToAnEmptyStreamWritesAOnePageFile) {
    TDcxGraphic img;
    MakeRuns(img, 5, 5, ifGray256);
    TMemoryStream stream;
    img.AppendToStream(stream);
    // With nothing in the stream yet, appending must write the same magic number, table and page
    // as saving does.
    EXPECT_EQ(ToString(stream.Data()), SaveToString(img));
}

TEST(DcxFormat, FullTableOrFailedPageLeavesTheFileByteForByte) {
    TempDir dir;
    TDcxGraphic page;
    MakeRuns(page, 3, 2, ifBlackWhite);
    TMemoryStream stream;
    page.SaveToStream(stream);
    // Saving gives page 1 and the loop pages 2 to 1023. The last of the 1024 entries has to stay 0
    // to end the table, so there is no room for another page.
    for (int i = 2; i <= 1023; ++i) page.AppendToStream(stream);
    const std::string file = dir.File("full.dcx");
    stream.SaveToFile(file);
    const std::string before = ReadFileBytes(file);
    EXPECT_EQ(page.GetImageCountFromFile(file), 1023);

    struct Case {
        std::string File;
        std::string Bytes;
    };
    // The second file is full for another reason: its table has just three entries, two pages and
    // the closing 0, and the first page follows right behind it.
    const Case cases[] = {
        {file, before},
        {Fixture("dcx/2pages-short-table-hand.dcx"), ReadFileBytes(Fixture("dcx/2pages-short-table-hand.dcx"))}};
    for (const Case& c : cases) {
        std::string copy = dir.File("copy.dcx");
        WriteFileBytes(copy, c.Bytes);
        try {
            page.AppendToFile(copy);
            ADD_FAILURE() << c.File << ": a page was added";
        } catch (const EDcxError& e) {
            EXPECT_STREQ(e.what(), "The DCX file header is full");
        }
        EXPECT_EQ(ReadFileBytes(copy), c.Bytes) << c.File;
    }

    // A page that cannot be coded leaves a file with room as it was too.
    const std::string one = dir.File("one.dcx");
    page.SaveToFile(one);
    const std::string oneBefore = ReadFileBytes(one);
    TDcxGraphic empty;
    // An empty picture is refused by the PCX coding, not by the table, hence the other error type;
    // a page written in part or an entry already set would show in the comparison below.
    EXPECT_THROW(empty.AppendToFile(one), EGbmError);
    EXPECT_EQ(ReadFileBytes(one), oneBefore);
}

TEST(DcxFormat, WrongMagicOrBadTableIsNotAValidHeader) {
    TDcxGraphic page;
    MakeRuns(page, 4, 4, ifColor256);
    const std::string good = SaveToString(page);
    std::string wrongMagic = good;
    wrongMagic[0] = 'X';

    TDcxGraphic dcx;
    // Catches EDcxError alone, so an error of another type is not taken for the refusal expected
    // but ends the test as failed.
    auto expectInvalid = [](const std::function<void()>& operation, const char* what) {
        try {
            operation();
            ADD_FAILURE() << what << ": no error";
        } catch (const EDcxError& e) {
            EXPECT_STREQ(e.what(), "The DCX file header is not valid") << what;
        }
    };
    TMemoryStream stream(ToBytes(wrongMagic));
    expectInvalid([&] { dcx.GetImageCount(stream); }, "count");
    // The attempt to count has read from the stream, so it is put back to the start for the next
    // call.
    stream.SetPosition(0);
    expectInvalid([&] { dcx.SingleLoadFromStream(stream, 1); }, "load");
    expectInvalid([&] { page.AppendToStream(stream); }, "append");
    // A refused append must not have written anything.
    EXPECT_EQ(ToString(stream.Data()), wrongMagic);
    stream.SetPosition(0);
    // For a wrong magic number the signature check answers false and does not throw, and it leaves
    // the position where it was.
    EXPECT_FALSE(dcx.HasFormatSignature(stream));
    EXPECT_EQ(stream.Position(), 0);

    // Too short for the magic number: the stream's own error.
    TMemoryStream tiny(ToBytes("\xB1\x68"));
    EXPECT_THROW(dcx.GetImageCount(tiny), EReadError);

    // The offset becomes 65535, far beyond the end of this file of about 5000 bytes.
    std::string pastEnd = good;
    pastEnd.replace(4, 4, "\xFF\xFF\x00\x00", 4);
    // The magic number and three entries of 0x01010101: the data ends before any 0 closes the
    // table.
    std::string noTerminator = good.substr(0, 4) + std::string(12, '\x01');
    std::string insideTable = good;
    // Offset 8 lies between bytes 4 and 4099, which belong to the table.
    insideTable.replace(4, 4, "\x08\x00\x00\x00", 4);
    for (int page : {0, 2, 5}) expectInvalid([&] { LoadBytes<TDcxGraphic>(good, page); }, "page 0 or past the end");
    expectInvalid([&] { LoadBytes<TDcxGraphic>(pastEnd); }, "page past the end of the file");
    expectInvalid([&] { LoadBytes<TDcxGraphic>(insideTable); }, "page inside the table");
    TMemoryStream unterminated(ToBytes(noTerminator));
    expectInvalid([&] { dcx.GetImageCount(unterminated); }, "table without its 0");
    EXPECT_EQ(LoadError<TDcxGraphic>(good), "(loaded)");
}

// A DCX of the given PCX files, stored in the file in `fileOrder` (indexes
// into `pages`) behind a table of `tableEntries` entries in page order.
std::string MakeDcx(const std::vector<std::string>& pages, const std::vector<size_t>& fileOrder, size_t tableEntries) {
    // The table starts out as zeros, and an entry is set once its page's place is known.
    // `tableEntries` must exceed the number of pages, so that a 0 is left to end the table.
    std::string out = "\xB1\x68\xDE\x3A" + std::string(4 * tableEntries, '\0');
    for (size_t index : fileOrder) {
        const uint32_t offset = uint32_t(out.size());
        // The entry belongs to the page's index, not to its turn in the file. With 4 entries the
        // pages start at byte 20, so in the order 2, 0, 1 page index 2 lies there and its offset
        // goes into bytes 12 to 15.
        for (int i = 0; i < 4; ++i) out[4 + 4 * index + i] = char(offset >> (8 * i));
        out += pages[index];
    }
    return out;
}

TEST(DcxFormat, PagesEndWhereTheNextOneInTheFileBeginsWhateverTheTableOrder) {
    TDcxGraphic sources[3];
    MakeRuns(sources[0], 30, 20, ifTrueColor);
    MakeRuns(sources[1], 41, 7, ifBlackWhite);
    MakeRuns(sources[2], 9, 33, ifColor256);
    const std::vector<std::string> pages = {PcxOf(sources[0]), PcxOf(sources[1]), PcxOf(sources[2])};
    // In the order 2, 0, 1 the last page of the table comes first in the file and ends where page
    // 1 begins, an offset that stands earlier in the table. The end matters for that page, whose
    // palette is its last 769 bytes.
    for (const std::vector<size_t>& order : {std::vector<size_t>{2, 0, 1}, {1, 2, 0}, {0, 1, 2}}) {
        const std::string bytes = MakeDcx(pages, order, 4);
        TMemoryStream stream(ToBytes(bytes));
        TDcxGraphic dcx;
        ASSERT_EQ(dcx.GetImageCount(stream), 3);
        for (int page = 1; page <= 3; ++page)
            EXPECT_TRUE(SamePixels(*LoadBytes<TDcxGraphic>(bytes, page), sources[page - 1]))
                << "page " << page << " stored " << order[0] << order[1] << order[2];
    }
}

TEST(DcxFormat, TablesOfNoPageOrMoreThanTheFormatHoldsAreRefusedAtOnce) {
    // 5000 pages of one pixel each: a table longer than the 1024 entries
    // of the format, which would cost a decode per page.
    TDcxGraphic dot;
    MakeRuns(dot, 1, 1, ifBlackWhite);
    const std::string pcx = PcxOf(dot);
    struct Case {
        size_t Pages;
        const char* Message;
    };
    // 1024 pages fill the entries of a full table and leave none for the closing 0, so one page
    // more than the limit is refused like 5000. A table that begins with its 0 is well formed but
    // holds no page, and has its own message.
    for (const Case& c : {Case{5000, "The DCX file header is not valid"},
                          Case{1024, "The DCX file header is not valid"}, Case{0, "The DCX file holds no page"}}) {
        SCOPED_TRACE(std::to_string(c.Pages) + " pages");
        std::vector<size_t> order(c.Pages);
        for (size_t i = 0; i < c.Pages; ++i) order[i] = i;
        // One entry more than there are pages keeps the closing 0 in the file, so these tables are
        // wrong by their length alone.
        const std::string bytes = MakeDcx(std::vector<std::string>(c.Pages, pcx), order, c.Pages + 1);
        auto message = [](const std::function<void()>& operation) -> std::string {
            try {
                operation();
            } catch (const EDcxError& e) {
                return e.what();
            }
            return "(no error)";
        };
        TMemoryStream stream(ToBytes(bytes));
        TDcxGraphic dcx;
        EXPECT_EQ(message([&] { dcx.GetImageCount(stream); }), c.Message);
        EXPECT_EQ(message([&] { LoadBytes<TDcxGraphic>(bytes, 1); }), c.Message);
        // Every page as a frame: refused before the first is decoded.
        stream.SetPosition(0);
        dcx.MultiLoad = true;
        EXPECT_EQ(message([&] { dcx.LoadFromStream(stream); }), c.Message);
        // No frame may be left behind by the refused load.
        EXPECT_EQ(dcx.FrameCount(), 0);
    }
    // The most the format holds still loads, its last page included.
    std::vector<size_t> order(1023);
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The largest table allowed: 1023 pages and a 0 in the last entry.
    const std::string full = MakeDcx(std::vector<std::string>(1023, pcx), order, 1024);
    TMemoryStream stream(ToBytes(full));
    EXPECT_EQ(TDcxGraphic().GetImageCount(stream), 1023);
    EXPECT_TRUE(SamePixels(*LoadBytes<TDcxGraphic>(full, 1023), dot));
}

TEST(DcxFormat, FixturesLoadEveryPageAsPcxtoppmReadsIt) {
    TempDir dir;
    const std::string im = ReadFileBytes(Fixture("dcx/3pages-im.dcx"));
    TDcxGraphic dcx;
    TMemoryStream stream(ToBytes(im));
    ASSERT_EQ(dcx.GetImageCount(stream), 3);
    // The file stores its pages in table order, so each offset is also the end of the page before
    // it, and the file's size ends the third.
    const uint32_t bounds[] = {Dword(im, 4), Dword(im, 8), Dword(im, 12), uint32_t(im.size())};
    EXPECT_EQ(bounds[0], 4100u);
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        auto loaded = LoadBytes<TDcxGraphic>(im, page);
        WriteFileBytes(dir.File("page.pcx"), im.substr(bounds[page - 1], bounds[page] - bounds[page - 1]));
        EXPECT_TRUE(SamePixels(*loaded, *ReferenceDecode(dir.File("page.pcx"), dir)));
    }

    // A short table: the pages start right after it, at byte 16.
    const std::string hand = ReadFileBytes(Fixture("dcx/2pages-short-table-hand.dcx"));
    TMemoryStream handStream(ToBytes(hand));
    EXPECT_EQ(dcx.GetImageCount(handStream), 2);
    // The PCX fixtures that hold the same pictures as the two pages, in page order.
    const char* sources[] = {"pcx/1bit-1plane-netpbm.pcx", "pcx/4bit-4planes-netpbm.pcx"};
    for (int page = 1; page <= 2; ++page) {
        TPcxGraphic source;
        source.LoadFromFile(Fixture(sources[page - 1]));
        EXPECT_TRUE(SamePixels(*LoadBytes<TDcxGraphic>(hand, page), source)) << "page " << page;
    }
}

TEST(PcxDcxTable, PcxPccAndDcxAreRegisteredTargaIsNot) {
    // The extension is matched in any mix of upper and lower case, and PCC leads to the same class
    // as PCX.
    EXPECT_EQ(FindGraphicFormat("scan.pcx"), GraphicClassOf<TPcxGraphic>());
    EXPECT_EQ(FindGraphicFormat("SCAN.PCC"), GraphicClassOf<TPcxGraphic>());
    EXPECT_EQ(FindGraphicFormat("fax.Dcx"), GraphicClassOf<TDcxGraphic>());
    // Looking up an extension that is not registered gives null, while creating a graphic for such
    // a file throws.
    for (const char* name : {"logo.tga", "logo.vst", "logo.afi"}) EXPECT_EQ(FindGraphicFormat(name), nullptr) << name;
    try {
        CreateGraphicForFile("logo.tga");
        ADD_FAILURE() << "a Targa class exists";
    } catch (const EOrmelinError& e) {
        EXPECT_STREQ(e.what(), "Graphic files of .tga format are not supported or not registered");
    }
    // The lookups above have found each of the three extensions, so a count of 3 also means that
    // none is registered twice.
    int found = 0;
    for (const TFormatEntry& e : RegisteredFormats()) {
        if (e.Extension != "PCX" && e.Extension != "PCC" && e.Extension != "DCX") continue;
        EXPECT_EQ(e.Description, e.Extension == "DCX" ? "DCX file" : "ZSoft PC Paintbrush");
        ++found;
    }
    EXPECT_EQ(found, 3);
}

}  // namespace
}  // namespace sw
