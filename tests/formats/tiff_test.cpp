/*
 * Checks TTiffGraphic from outside: fixture files are loaded and compared pixel by pixel with
 * reference pictures, and saved files are judged by libtiff, its command-line tools and a reload.
 * The small helpers at the top carry most tests: LoadTiff opens a page, Differences counts pixels
 * that disagree, and RunTool returns a tool's output as text to search. Tests that need a file no
 * fixture offers write one with libtiff, patch a fixture's bytes, or build a directory by hand.
 * The tests share no state; those that write files do so in a TempDir of their own.
 */
#include "formats/tiff.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/png.h"
#include "formats/pnm.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "run_python.h"
#include "test_support.h"

namespace sw {
namespace {

using test::Fixture;
using test::TempDir;

std::string Tiff(const std::string& name) { return Fixture("tiff/" + name); }

// The page number is set before the load because the load reads it to pick the page. Pages count
// from 1.
std::unique_ptr<TTiffGraphic> LoadTiff(const std::string& fileName, int page = 1) {
    auto g = std::make_unique<TTiffGraphic>();
    g->ImageToLoad = page;
    g->LoadFromFile(fileName);
    return g;
}

// The two Ref overloads bring an object and a unique_ptr to the same reference type, so
// Differences takes either on each side, a mix included.
const TDibGraphic& Ref(const TDibGraphic& g) { return g; }
template <typename T>
const TDibGraphic& Ref(const std::unique_ptr<T>& g) {
    return *g;
}

// How many pixels differ by more than `tolerance` in a channel; every pixel
// when the sizes differ.
int64_t PixelDifferences(const TDibGraphic& a, const TDibGraphic& b, int tolerance) {
    // One more than the area of `a`, so that a size mismatch is never 0, even when `a` is empty: a
    // 0 x 0 picture against a 1 x 1 one gives 1. It also exceeds an allowance that is only a part
    // of the area.
    if (a.Width() != b.Width() || a.Height() != b.Height()) return int64_t(a.Width()) * a.Height() + 1;
    int64_t n = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            TRgb p = a.GetRGB(x, y), q = b.GetRGB(x, y);
            if (std::abs(p.Red - q.Red) > tolerance || std::abs(p.Green - q.Green) > tolerance ||
                std::abs(p.Blue - q.Blue) > tolerance)
                ++n;
        }
    return n;
}
template <typename A, typename B>
int64_t Differences(const A& a, const B& b, int tolerance = 0) {
    // With the default tolerance of 0 a single step in one channel counts as a difference, so a
    // result of 0 means identical size and colours.
    return PixelDifferences(Ref(a), Ref(b), tolerance);
}

// T chooses the reader, and the result comes back as the base type so that references in PNG, PNM
// and TIFF can share one variable.
template <typename T>
std::unique_ptr<TDibGraphic> LoadReference(const std::string& fileName) {
    auto g = std::make_unique<T>();
    g->LoadFromFile(fileName);
    return g;
}

// A third-party reader's view of a file: tiffinfo's report, or its errors.
std::string RunTool(const std::string& command) {
    std::string out;
    // popen hands back standard output only, so standard error is folded into it; otherwise a
    // tool's complaints would be lost from the returned text.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    // Tests search for "exit status" to learn that a tool failed, so this wording must stay in
    // step with them. The number is the raw wait status from pclose, in which an exit code of 1
    // usually shows as 256.
    if (status != 0) out += "\n(exit status " + std::to_string(status) + ")";
    return out;
}
std::string TiffInfo(const std::string& fileName) { return RunTool("tiffinfo '" + fileName + "'"); }

// "2024:05:17 13:04:59" after `label`, to the end of the line.
bool LooksLikeTiffDate(const std::string& info, const std::string& label) {
    size_t at = info.find(label);
    if (at == std::string::npos) return false;
    // The length runs from the end of the label to the line break. Without a line break the length
    // is huge and substr cuts it to the rest of the text.
    std::string value = info.substr(at + label.size(), info.find('\n', at) - at - label.size());
    // A 'd' stands for a digit and the other characters for themselves. Only the form is checked:
    // "9999:99:99 99:99:99" would pass.
    const std::string shape = "dddd:dd:dd dd:dd:dd";
    if (value.size() != shape.size()) return false;
    // The sizes are equal by now, so one index serves both strings. The cast to unsigned char is
    // needed because isdigit is undefined for negative values.
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(value[i])) : value[i] != shape[i]) return false;
    return true;
}

std::vector<uint8_t> Bytes(const std::string& fileName) {
    std::string s = test::ReadFileBytes(fileName);
    return {s.begin(), s.end()};
}

// --- Loading ----------------------------------------------------------------

struct SameAs {
    // A name below the tiff/ fixtures. The reference may lie elsewhere, and the test picks its
    // folder and reader from the name.
    const char* file;
    const char* reference;  // another fixture showing the same picture
    TImageFormat format;
    // What Compression() must report after the load, so each row checks the tag's translation as
    // well as the pixels.
    TTiffCompression compression;
    int tolerance;
    int64_t mayDiffer = 0;  // pixels allowed beyond the tolerance (lossy JPEG)
};

TEST(TiffLoad, FilesShowTheirReferencePictures) {
    const SameAs cases[] = {
        {"bw-uncompressed.tiff", "bw-gopher.png", ifBlackWhite, tcNone, 0},
        {"bw-packbits.tiff", "bw-gopher.png", ifBlackWhite, tcPackbits, 0},
        {"bw-deflate.tiff", "bw-gopher.png", ifBlackWhite, tcZLib, 0},
        // Deflate under code 8, with a predictor: read as the same ZLib.
        {"video-001.tiff", "video-001.png", ifTrueColor, tcZLib, 0},
        {"bw-gopher_ccittGroup3.tiff", "bw-gopher.png", ifBlackWhite, tcGroup3_1d, 0},
        {"bw-gopher_ccittGroup4.tiff", "bw-gopher.png", ifBlackWhite, tcGroup4, 0},
        {"miniswhite-1c-1b.tiff", "pnm/miniswhite-1c-1b.pbm", ifBlackWhite, tcNone, 0},
        {"bw-g3-2d.tiff", "pnm/miniswhite-1c-1b.pbm", ifBlackWhite, tcGroup3_2d, 0},
        {"bw-g3-1d-fill.tiff", "pnm/miniswhite-1c-1b.pbm", ifBlackWhite, tcGroup3_1d, 0},
        {"bw-g4-lsb2msb.tiff", "pnm/miniswhite-1c-1b.pbm", ifBlackWhite, tcGroup4, 0},
        // Tiles have no scanlines: the fax page is rendered whole.
        {"bw-g4-tiled-16.tiff", "pnm/miniswhite-1c-1b.pbm", ifBlackWhite, tcGroup4, 0},
        {"minisblack-1c-8b.tiff", "pnm/minisblack-1c-8b.pgm", ifGray256, tcNone, 0},
        {"video-001-uncompressed.tiff", "video-001.png", ifTrueColor, tcNone, 0},
        {"rgb-8b-packbits.tiff", "rgb-3c-8b.tiff", ifTrueColor, tcPackbits, 0},
        {"rgb-8b-lzw-predictor.tiff", "rgb-3c-8b.tiff", ifTrueColor, tcLZW, 0},
        {"rgb-8b-planar-separate.tiff", "rgb-3c-8b.tiff", ifTrueColor, tcNone, 0},
        {"rgb-8b-jpeg-ycbcr.tiff", "rgb-3c-8b.tiff", ifTrueColor, tcJPEG, 40, 157 * 151 / 50},
        {"palette-8b-tiled-32-lzw.tiff", "palette-1c-8b.tiff", ifColor256, tcLZW, 0},
        {"bigtiff-palette-8b.tif", "palette-1c-8b.tiff", ifColor256, tcNone, 0},
        {"palette-4b-lzw.tiff", "palette-1c-4b.tiff", ifColor16, tcLZW, 0},
        {"video-001-gray-16bit.tiff", "video-001-gray.tiff", ifGray256, tcNone, 0},
        // 16-bit tiles that overhang the picture, read tile by tile.
        {"gray-16b-tiled-64-packbits.tiff", "minisblack-1c-16b.tiff", ifGray256, tcPackbits, 0},
    };
    for (const SameAs& c : cases) {
        SCOPED_TRACE(c.file);
        auto g = LoadTiff(Tiff(c.file));
        EXPECT_EQ(g->ImageFormat(), c.format);
        EXPECT_EQ(g->Compression(), c.compression);
        // The name alone decides the reader: ".png" means a PNG beside the TIFF files, a "pnm/"
        // prefix means a path from the fixture root, and the rest are TIFF files read by the class
        // under test itself.
        std::string ref = c.reference;
        std::unique_ptr<TDibGraphic> expected;
        if (ref.ends_with(".png"))
            expected = LoadReference<TPngGraphic>(Tiff(ref));
        else if (ref.starts_with("pnm/"))
            expected = LoadReference<TPpmGraphic>(Fixture(ref));
        else
            expected = LoadReference<TTiffGraphic>(Tiff(ref));
        // Rows without an allowance must match in each pixel within their tolerance. The JPEG row
        // allows 157 * 151 / 50 = 474 pixels beyond a channel difference of 40; a wrong size still
        // fails, as it counts the full area plus one.
        EXPECT_LE(Differences(g, expected, c.tolerance), c.mayDiffer);
    }
}

// Tiny uncompressed tiles, which libtiff reads only from memory, and a
// 16-bit tile: every pixel as Pillow reads it.
TEST(TiffLoad, SmallTilesShowWhatPillowShows) {
    for (const char* file : {"tiled-gray1.tiff", "tiled-paletted1.tiff", "tiled-gray16.tiff"}) {
        SCOPED_TRACE(file);
        auto g = LoadTiff(Tiff(file));
        // One character per pixel, row by row, to line up with the order of Pillow's getdata. The
        // pictures are reduced to light and dark by the red channel, with 128 the first light
        // value.
        std::string ours;
        for (int y = 0; y < g->Height(); ++y)
            for (int x = 0; x < g->Width(); ++x) ours += g->GetRGB(x, y).Red > 127 ? '#' : '.';
        // Pillow keeps 16-bit samples whole, so the script takes their high byte before the same
        // threshold: 0x8000 becomes 128 and prints '#', 0x7FFF becomes 127 and prints '.'. Other
        // modes go through RGB and use red, which also resolves a palette.
        const std::string pillow = test::RunPython(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
values = [v >> 8 for v in im.getdata()] if im.mode.startswith('I;16') else [p[0] for p in im.convert('RGB').getdata()]
print(''.join('#' if v > 127 else '.' for v in values), end='')
)",
                                                   {Tiff(file)});
        EXPECT_EQ(ours, pillow);
        // Both characters must occur. Two blank pictures would agree with each other and prove
        // nothing about the tiles.
        EXPECT_NE(ours.find('#'), std::string::npos);
        EXPECT_NE(ours.find('.'), std::string::npos);
    }
}

TEST(TiffLoad, AllEightOrientationsShowTheSameUprightPicture) {
    auto upright = LoadReference<TPngGraphic>(Tiff("video-001.png"));
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        auto g = LoadTiff(Tiff("orientation-" + std::to_string(o) + ".tiff"));
        // The size is the same for each value because orientations 5 to 8 swap rows and columns: a
        // page stored 103 wide and 150 high has to come out 150 wide and 103 high.
        EXPECT_EQ(g->Width(), 150);
        EXPECT_EQ(g->Height(), 103);
        EXPECT_EQ(Differences(g, upright), 0);
        EXPECT_EQ(g->Compression(), tcLZW) << "turning the page keeps the file's compression";
    }
}

TEST(TiffLoad, FaxPageKeepsSizeAndResolution) {
    auto g = LoadTiff(Tiff("testfax4.tiff"));
    EXPECT_EQ(g->Width(), 2453);
    EXPECT_EQ(g->Height(), 3369);
    EXPECT_EQ(g->XDotsPerInch(), 300);
    EXPECT_EQ(g->YDotsPerInch(), 300);
    EXPECT_EQ(g->ImageFormat(), ifBlackWhite);
    EXPECT_EQ(g->Compression(), tcGroup4);
    // A fax page is mostly white paper.
    int64_t white = 0;
    // Every seventh pixel in both directions is enough for a ratio. That samples 351 x 482 =
    // 169182 pixels, and the check below asks for more than 350 * 481 * 8 / 10 = 134680 white
    // ones.
    for (int y = 0; y < g->Height(); y += 7)
        for (int x = 0; x < g->Width(); x += 7) white += g->GetRGB(x, y) == MakeRgb(255, 255, 255);
    EXPECT_GT(white, (g->Width() / 7) * (g->Height() / 7) * 8 / 10);
}

TEST(TiffLoad, PagesAreCountedAndChosenByNumber) {
    TTiffGraphic g;
    // Counting works on a stream and needs no picture loaded first: `g` is still empty here.
    TFileStream s(Tiff("multipage-3-mixed.tiff"), FileMode::OpenRead);
    EXPECT_EQ(g.GetImageCount(s), 3);

    auto second = LoadTiff(Tiff("multipage-3-mixed.tiff"), 2);
    EXPECT_EQ(second->ImageFormat(), ifColor256);
    // The chosen page is compared with a single-page file of the same picture, so landing on the
    // wrong page shows in the pixels and not just in the format.
    EXPECT_EQ(Differences(second, LoadTiff(Tiff("palette-1c-8b.tiff"))), 0);
    // A page the file lacks gives the first.
    auto seventh = LoadTiff(Tiff("multipage-3-mixed.tiff"), 7);
    EXPECT_EQ(seventh->ImageFormat(), ifBlackWhite);
    EXPECT_EQ(Differences(seventh, LoadTiff(Tiff("miniswhite-1c-1b.tiff"))), 0);
    // The third page is Deflate under code 8.
    auto third = LoadTiff(Tiff("multipage-3-mixed.tiff"), 3);
    EXPECT_EQ(third->Compression(), tcZLib);
    EXPECT_EQ(Differences(third, LoadReference<TPngGraphic>(Tiff("video-001.png"))), 0);

    // The same object counts a second stream, so the earlier answer of 3 must not linger.
    TFileStream two(Tiff("multipage-2-g4.tiff"), FileMode::OpenRead);
    EXPECT_EQ(g.GetImageCount(two), 2);
}

TEST(TiffLoad, TiffInsideALargerStreamLoadsFromItsPosition) {
    // TIFF offsets count from the start of the file, not of the stream. With 1000 filler bytes in
    // front, a directory at offset 8 lies at stream position 1008, and a loader that ignored its
    // starting position would read filler.
    std::vector<uint8_t> bytes(1000, 0xAB);
    std::vector<uint8_t> file = Bytes(Tiff("rgb-3c-8b.tiff"));
    bytes.insert(bytes.end(), file.begin(), file.end());
    TMemoryStream s(bytes);
    s.SetPosition(1000);
    TTiffGraphic g;
    g.SingleLoadFromStream(s, 1);
    EXPECT_EQ(Differences(g, LoadTiff(Tiff("rgb-3c-8b.tiff"))), 0);
}

TEST(TiffLoad, ColourMapsOfEightAndSixteenBits) {
    TempDir dir;
    // Palette files written with libtiff directly: one map in 8-bit values
    // (as some writers store it), one in 16-bit values.
    auto write = [&](const std::string& name, uint16_t scale) {
        TIFF* tif = TIFFOpen(dir.File(name).c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        std::vector<uint16_t> r(256), gr(256), b(256);
        // A scale of 257 spreads a byte over 16 bits: 200 becomes 51400, which is 0xC8C8, and 255
        // becomes 65535. A scale of 1 keeps 200 as it is. Both files must load with the same
        // colours, so the small values may not be reduced to their high byte, which would be 0.
        r[1] = 200 * scale;
        gr[2] = 100 * scale;
        b[3] = 255 * scale;
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), gr.data(), b.data());
        uint8_t row[4] = {0, 1, 2, 3};
        TIFFWriteScanline(tif, row, 0, 0);
        // Closing writes the directory, so the file is complete only after this call and can then
        // be loaded.
        TIFFClose(tif);
    };
    write("map8.tif", 1);
    write("map16.tif", 257);
    for (const char* name : {"map8.tif", "map16.tif"}) {
        SCOPED_TRACE(name);
        auto g = LoadTiff(dir.File(name));
        ASSERT_EQ(g->ImageFormat(), ifColor256);
        // The palette keeps its full 256 entries although the row uses only the first four.
        EXPECT_EQ(g->Palette().palNumEntries, 256);
        EXPECT_EQ(g->GetRGB(0, 0), MakeRgb(0, 0, 0));
        EXPECT_EQ(g->GetRGB(1, 0), MakeRgb(200, 0, 0));
        EXPECT_EQ(g->GetRGB(2, 0), MakeRgb(0, 100, 0));
        EXPECT_EQ(g->GetRGB(3, 0), MakeRgb(0, 0, 255));
    }
}

TEST(TiffLoad, ResolutionInCentimetresBecomesDotsPerInch) {
    TempDir dir;
    TIFF* tif = TIFFOpen(dir.File("cm.tif").c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 100.0);
    uint8_t row[2] = {10, 20};
    TIFFWriteScanline(tif, row, 0, 0);
    TIFFClose(tif);
    auto g = LoadTiff(dir.File("cm.tif"));
    // An inch is 2.54 cm, so 300 per centimetre is 762 per inch and 100 is 254. Different values
    // for the two axes also reveal a swap.
    EXPECT_EQ(g->XDotsPerInch(), 762);
    EXPECT_EQ(g->YDotsPerInch(), 254);
}

// A strip the library cannot decode leaves all its rows clear; the other
// strips load as they are.
TEST(TiffLoad, StripThatFailsToDecodeLeavesItsRowsClear) {
    for (const char* name : {"rgb-8b-lzw-predictor.tiff"}) {
        std::vector<uint8_t> bytes = Bytes(Tiff(name));
        TIFF* tif = TIFFOpen(Tiff(name).c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        uint32_t rows = 0;
        TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        // The two arrays belong to the libtiff handle and are gone after TIFFClose, so the numbers
        // are copied out first. Index 2 is the third strip, as strips count from 0.
        const size_t start = size_t(offsets[2]), size = size_t(counts[2]);
        TIFFClose(tif);
        // The second half of strip 2 is overwritten.
        std::vector<uint8_t> cut = bytes;
        // Only data bytes change and the length stays, so the directory and the other strips
        // remain valid. For a strip of 100 bytes at offset 1000 the bytes from 1050 to 1099 are
        // overwritten.
        std::fill(cut.begin() + std::ptrdiff_t(start + size / 2), cut.begin() + std::ptrdiff_t(start + size), 0xFF);

        TMemoryStream s(cut);
        TTiffGraphic g;
        g.SingleLoadFromStream(s, 1);
        // An intact file of the same picture gives the expected colours for the rows outside the
        // damaged strip.
        auto whole = LoadTiff(Tiff("rgb-3c-8b.tiff"));
        int clear = 0, same = 0;
        for (int y = 0; y < g.Height(); ++y) {
            // A strip holds `rows` consecutive rows, so integer division gives its index: at 32
            // rows a strip, rows 64 to 95 belong to strip 2.
            bool inStrip2 = uint32_t(y) / rows == 2;
            for (int x = 0; x < g.Width(); ++x) {
                if (inStrip2) clear += g.GetRGB(x, y) == MakeRgb(0, 0, 0);
                else same += g.GetRGB(x, y) == whole->GetRGB(x, y);
            }
        }
        // The whole strip must be black, including rows whose data came before the damage, so
        // partly decoded rows may not be kept. The product assumes that strip 2 is a full one and
        // not a shorter last strip.
        EXPECT_EQ(clear, int(rows) * g.Width());
        EXPECT_EQ(same, (g.Height() - int(rows)) * g.Width());
    }
}

struct BadFile {
    const char* file;
    const char* message;  // empty: loads as a picture (perhaps blank)
};

// Unsupported or damaged files end in an error or a picture: never a fault,
// a hang or a huge allocation.
TEST(TiffLoad, UnsupportedAndDamagedFilesEndCleanly) {
    const BadFile cases[] = {
        {"deflate-last-strip-extra-data.tiff", ""},
        // The library drops the short colour map and reads the page as grey.
        {"invalid-palette-ref.tiff", ""},
        {"logluv-3c-16b.tiff", "ETiffError Unsupported compression tag, 34676"},
        {"webp_lossless_rgba_alpha_fully_opaque.tif", "ETiffError Unsupported compression tag, 50001"},
        {"ojpeg_zackthecat_subsamp22_single_strip.tiff", "ETiffError Unsupported compression tag, 6"},
        {"0x0.tiff", "ETiffError TIFFOpen: Bad value 0 for \"RowsPerStrip\" tag"},
        {"test_float64_predictor2_le_lzw.tif",
         "ETiffError TIFFReadRGBAImage: Sorry, can not handle images with 64-bit samples"},
        {"test_ifd_loop_to_self.tif", ""},
        {"test_ifd_loop_to_first.tif", ""},
        {"test_ifd_loop_subifd.tif", ""},
        {"32bpp-None.tiff", ""},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.file);
        TTiffGraphic g;
        g.MultiLoad = true;  // counts the pages first
        try {
            g.LoadFromFile(Tiff(c.file));
            // The table fixes the outcome both ways: a load fails the test when a message is
            // expected, and an error fails it when the message is empty. An exception of another
            // type is not caught here and fails the test too.
            EXPECT_STREQ(c.message, "") << "loaded";
            EXPECT_FALSE(g.IsEmpty());
        } catch (const ETiffError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    // Counting must stop at a directory it has already visited: one whose link points to itself
    // counts as 1 page, and a second one that links back to the first gives 2.
    TTiffGraphic g;
    TFileStream self(Tiff("test_ifd_loop_to_self.tif"), FileMode::OpenRead);
    EXPECT_EQ(g.GetImageCount(self), 1);
    TFileStream first(Tiff("test_ifd_loop_to_first.tif"), FileMode::OpenRead);
    EXPECT_EQ(g.GetImageCount(first), 2);
}

// A little-endian TIFF of one 8-bit grey strip whose directory says
// `width` x `height` while the strip holds `stored` bytes.
std::vector<uint8_t> ClaimingTiff(uint32_t width, uint32_t height, uint32_t stored) {
    // The header names little-endian order and puts the first directory at offset 8, directly
    // behind these eight bytes.
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); };
    // Must equal the number of entry() calls below, because the position of the strip is worked
    // out from it: 8 + 2 + 8 * 12 + 4 = 110.
    const uint16_t entries = 8;
    const uint32_t data = 8 + 2 + entries * 12 + 4;
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        // Each entry takes 12 bytes and holds a single value. Writing a 16-bit value as 32 bits is
        // right here, since in little-endian order its two bytes come first in the field, where
        // TIFF wants them.
        u16(tag), u16(type), u32(1), u32(value);
    };
    u16(entries);
    // Entries go in ascending tag order, as TIFF requires; a new one has to be put in its place.
    entry(256, 4, width);
    entry(257, 4, height);
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 1);
    entry(273, 4, data);
    entry(278, 4, height);
    entry(279, 4, stored);
    // A next-directory offset of 0 ends the chain after this page.
    u32(0);
    // The data follows the claimed sizes in no way: exactly `stored` bytes are added, whatever
    // width and height say.
    b.resize(b.size() + stored, 0x80);
    return b;
}

TEST(TiffLoad, DirectoriesThatCannotHoldTheirPicturesAreRefusedBeforeAllocating) {
    // The first case claims 60000 * 60000 = 3.6 billion bytes and stores 64. The last claims 16 *
    // 4 = 64 and stores just that, so the check must accept a strip that fits exactly.
    struct Case {
        uint32_t width, height, stored;
        const char* message;
    } cases[] = {
        {60000, 60000, 64, "ETiffError Image data too short for 60000 x 60000 pixels"},
        // The library refuses a width of 0 itself, and says why.
        {0, 10, 16, "ETiffError TIFFOpen: Computed scanline size is zero"},
        {16, 4, 64, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        TMemoryStream s(ClaimingTiff(c.width, c.height, c.stored));
        TTiffGraphic g;
        try {
            g.SingleLoadFromStream(s, 1);
            EXPECT_STREQ(c.message, "");
            // Row 3 is the last of the four, so this pixel also shows that the data reached the
            // end of the picture.
            EXPECT_EQ(g.GetRGB(3, 3), MakeRgb(0x80, 0x80, 0x80));
        } catch (const ETiffError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(TiffLoad, SignatureAndProgress) {
    TTiffGraphic g;
    // The BigTIFF file gives no signature match although it loads elsewhere in these tests: the
    // signature check is narrower than the loader.
    for (auto [name, expected] : {std::pair{"rgb-3c-8b.tiff", true}, {"testfax4.tiff", true}, {"video-001.png", false},
                                  {"bigtiff-palette-8b.tif", false}}) {
        SCOPED_TRACE(name);
        TFileStream s(Tiff(name), FileMode::OpenRead);
        EXPECT_EQ(g.HasFormatSignature(s), expected);
        // The check has to put the stream back where it was, so that a load can follow from the
        // same position.
        EXPECT_EQ(s.Position(), 0);
    }
    for (const char* name : {"rgb-8b-packbits.tiff", "rgb-8b-jpeg-ycbcr.tiff", "bw-g3-2d.tiff"}) {
        SCOPED_TRACE(name);
        std::vector<int> seen;
        // `seen` lives for one round only, so the handler is set anew before each load and never
        // writes to the list of an earlier round.
        g.OnReadWriteProgress = [&](void*, uint8_t p) { seen.push_back(p); };
        g.LoadFromFile(Tiff(name));
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.front(), 0);
        EXPECT_EQ(seen.back(), 100);
        // Together with the check for neighbours that are equal, this demands strictly rising
        // percentages from 0 to 100.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a percentage twice";
    }
}

// --- Settings -----------------------------------------------------------------

TEST(TiffSettings, DefaultsAndTheCompressionCheck) {
    TTiffGraphic g;
    EXPECT_EQ(g.Compression(), tcNone);
    EXPECT_EQ(g.RowsPerStrip(), 2147483647);
    EXPECT_EQ(g.JpegQuality, 70);
    EXPECT_TRUE(g.AnnotationSlot().Read && g.AnnotationSlot().Write);
    // Valid slot numbers run from 1 to 19; the numbers just outside give null, so callers must
    // test the pointer when the number may be out of range.
    EXPECT_EQ(g.CustomTags(0), nullptr);
    EXPECT_EQ(g.CustomTags(20), nullptr);
    ASSERT_NE(g.CustomTags(19), nullptr);
    EXPECT_FALSE(g.CustomTags(19)->Read || g.CustomTags(19)->Write);
    // Values out of range are clamped, not refused: 0 becomes 1, and 2 to the power 40 becomes the
    // largest 32-bit signed value.
    g.SetRowsPerStrip(0);
    EXPECT_EQ(g.RowsPerStrip(), 1);
    g.SetRowsPerStrip(int64_t(1) << 40);
    EXPECT_EQ(g.RowsPerStrip(), 2147483647);

    // A new image resets the compression to the default for its format: Group 4 for black and
    // white, PackBits for true colour.
    g.NewImage(4, 4, ifBlackWhite, nullptr, 0, 0);
    EXPECT_EQ(g.Compression(), tcGroup4);
    g.NewImage(4, 4, ifTrueColor, nullptr, 0, 0);
    EXPECT_EQ(g.Compression(), tcPackbits);
    try {
        g.SetCompression(tcGroup4);
        ADD_FAILURE() << "no error";
    } catch (const EOrmelinError& e) {
        EXPECT_EQ(e.Message(), "CCITT Group 4 compression not supported with True color images");
    }
    // The refused setting must leave the earlier compression in place, so the check has to come
    // before the assignment.
    EXPECT_EQ(g.Compression(), tcPackbits);
    g.NewImage(4, 4, ifColor16, nullptr, 0, 0);
    try {
        g.SetCompression(tcJPEG);
        ADD_FAILURE() << "no error";
    } catch (const EOrmelinError& e) {
        EXPECT_EQ(e.Message(), "JPEG compression not supported with 16 color images");
    }
    // Runs the rule over six formats: JPEG needs 256 greys or true colour, fax coding needs black
    // and white, and LZW goes with each of them.
    for (TImageFormat f : {ifBlackWhite, ifGray16, ifGray256, ifColor16, ifColor256, ifTrueColor}) {
        EXPECT_EQ(TiffCompressionAllowed(tcJPEG, f), f == ifGray256 || f == ifTrueColor) << int(f);
        EXPECT_EQ(TiffCompressionAllowed(tcGroup3_2d, f), f == ifBlackWhite) << int(f);
        EXPECT_TRUE(TiffCompressionAllowed(tcLZW, f));
    }
}

TEST(TiffSettings, AssignTakesTheFormatsDefaultAndThreeSettings) {
    TTiffGraphic a;
    a.NewImage(4, 4, ifGray256, nullptr, 0, 0);
    a.SetCompression(tcLZW);
    a.SetRowsPerStrip(3);
    a.JpegQuality = 20;
    a.FillOrderLSB2MSB = true;
    a.SoftwareTag = "x";
    a.SetAnnotationTag("y");
    TTiffGraphic b;
    b.Assign(&a);
    // The source uses LZW, but the copy gets PackBits, the default for 256 greys. Strip rows, JPEG
    // quality and fill order are carried over; the text tags are not.
    EXPECT_EQ(b.Compression(), tcPackbits);
    EXPECT_EQ(b.RowsPerStrip(), 3);
    EXPECT_EQ(b.JpegQuality, 20);
    EXPECT_TRUE(b.FillOrderLSB2MSB);
    EXPECT_EQ(b.SoftwareTag, "");
    EXPECT_EQ(b.AnnotationTag(), "");

    TDibGraphic plain;
    plain.NewImage(2, 2, ifBlackWhite, nullptr, 0, 0);
    // A plain picture has no TIFF settings to give, so only the compression follows the new format
    // and the 3 rows per strip from the first Assign remain.
    b.Assign(&plain);
    EXPECT_EQ(b.Compression(), tcGroup4);
    EXPECT_EQ(b.RowsPerStrip(), 3);
}

// --- Saving -----------------------------------------------------------------

// A picture with something in every corner, in any pixel format.
void Pattern(TTiffGraphic& g, TImageFormat format, int w = 37, int h = 21) {
    // The two resolutions differ so that a swap of the axes shows in the saved file.
    g.NewImage(w, h, format, nullptr, 150, 75);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            g.SetRGB(x, y, MakeRgb(uint8_t(x * 7), uint8_t(y * 12), uint8_t((x + y) % 2 ? 255 : 0)));
}

TEST(TiffSave, EveryCompressionIsReadByLibtiffsToolsAndReloads) {
    struct Case {
        TImageFormat format;
        TTiffCompression compression;
        // The name tiffinfo prints. Both Group 3 variants share one, so only the reloaded
        // compression tells them apart.
        const char* scheme;
        int tolerance;
    } cases[] = {
        {ifBlackWhite, tcGroup4, "CCITT Group 4", 0},   {ifBlackWhite, tcGroup3_1d, "CCITT Group 3", 0},
        {ifBlackWhite, tcGroup3_2d, "CCITT Group 3", 0}, {ifBlackWhite, tcNone, "None", 0},
        {ifGray16, tcPackbits, "PackBits", 0},           {ifGray256, tcLZW, "LZW", 0},
        {ifColor16, tcZLib, "Deflate", 0},               {ifColor256, tcPackbits, "PackBits", 0},
        {ifTrueColor, tcLZW, "LZW", 0},                  {ifTrueColor, tcZLib, "Deflate", 0},
        {ifTrueColor, tcJPEG, "JPEG", 60},               {ifGray256, tcJPEG, "JPEG", 40},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(TiffCompressionName(c.compression) + " " + ImageFormatName(c.format));
        TTiffGraphic g;
        Pattern(g, c.format);
        g.SetCompression(c.compression);
        std::string file = dir.File("out.tif");
        g.SaveToFile(file);
        std::string info = TiffInfo(file);
        EXPECT_EQ(info.find("exit status"), std::string::npos) << info;
        EXPECT_NE(info.find("Compression Scheme: " + std::string(c.scheme)), std::string::npos) << info;
        EXPECT_NE(info.find("Resolution: 150, 75 pixels/inch"), std::string::npos) << info;
        // tiffinfo reports the directory without decoding the picture here; tiff2rgba has to
        // decode the pixels, so it catches bad strip data.
        std::string rgba = RunTool("tiff2rgba '" + file + "' '" + dir.File("rgba.tif") + "'");
        EXPECT_EQ(rgba.find("exit status"), std::string::npos) << rgba;
        auto back = LoadTiff(file);
        EXPECT_EQ(back->ImageFormat(), c.format);
        EXPECT_EQ(back->Compression(), c.compression);
        EXPECT_EQ(Differences(back, g, c.tolerance), 0);
    }
}

TEST(TiffSave, GroupFourPageSavesBackAsFaxWhiteWithInvertedRows) {
    auto page = LoadTiff(Tiff("bw-gopher_ccittGroup4.tiff"));
    ASSERT_EQ(page->Compression(), tcGroup4);
    TempDir dir;
    std::string file = dir.File("fax.tif");
    page->SaveToFile(file);
    std::string info = TiffInfo(file);
    EXPECT_NE(info.find("Photometric Interpretation: min-is-white"), std::string::npos) << info;
    EXPECT_NE(info.find("Compression Scheme: CCITT Group 4"), std::string::npos) << info;
    // libtiff's own decoding of the stored rows: 1 is black on a fax page,
    // 0 in the picture.
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    int mismatches = 0;
    for (int y = 0; y < page->Height(); ++y) {
        ASSERT_EQ(TIFFReadScanline(tif, line.data(), uint32_t(y), 0), 1);
        // A picture byte of 0xF0 must be stored as 0x0F. The cast is needed because ~ works on int
        // and would otherwise give a negative number that never matches. Whole bytes are compared,
        // so padding bits at the end of a row must be inverted too.
        for (size_t i = 0; i < line.size(); ++i) mismatches += line[i] != uint8_t(~page->ConstScanLine(y)[i]);
    }
    TIFFClose(tif);
    EXPECT_EQ(mismatches, 0);
    // The load has to undo the inversion, so the saved page shows the original colours again.
    EXPECT_EQ(Differences(LoadTiff(file), LoadReference<TPngGraphic>(Tiff("bw-gopher.png"))), 0);
}

TEST(TiffSave, TagsSoftwareDateAndUserSlots) {
    TempDir dir;
    TTiffGraphic g;
    Pattern(g, ifGray256, 8, 8);
    g.CustomTags(5)->Write = true;
    g.CustomTags(5)->Value = "abc";
    g.ArtistTag = "Ann";
    g.SaveToFile(dir.File("a.tif"));
    std::string info = TiffInfo(dir.File("a.tif"));
    // Neither the software name nor the date was set on this picture, so the save supplies both.
    EXPECT_NE(info.find("Software: Ormelin Image Library"), std::string::npos) << info;
    EXPECT_TRUE(LooksLikeTiffDate(info, "DateTime: ")) << info;
    // Slot 5 is stored as tag 40005. Tag 40000 is expected with an empty value, although the test
    // has set nothing for it by this point.
    EXPECT_NE(info.find("Tag 40000: \n"), std::string::npos) << info;
    EXPECT_NE(info.find("Tag 40005: abc"), std::string::npos) << info;
    EXPECT_NE(info.find("Artist: Ann"), std::string::npos) << info;
    EXPECT_NE(info.find("Subfile Type: multi-page document (2"), std::string::npos) << info;

    TTiffGraphic off;
    off.LoadFromFile(dir.File("a.tif"));
    // Reading a slot is off by default, so its value in the file is ignored, while the artist and
    // software tags are read without a switch.
    EXPECT_EQ(off.CustomTags(5)->Value, "");
    EXPECT_EQ(off.ArtistTag, "Ann");
    EXPECT_EQ(off.SoftwareTag, "Ormelin Image Library");
    TTiffGraphic on;
    on.CustomTags(5)->Read = true;
    // Turning off the annotation slot must not affect slot 5, as each slot has its own switch.
    on.AnnotationSlot().Read = false;
    on.LoadFromFile(dir.File("a.tif"));
    EXPECT_EQ(on.CustomTags(5)->Value, "abc");

    // The same picture is saved again with its own texts, which must replace the supplied ones.
    // The line break in the software check shows that nothing is appended to the name.
    g.SoftwareTag = "Mine 1.0";
    g.DateTimeTag = "2020:01:02 03:04:05";
    g.SetAnnotationTag("hello");
    g.AnnotationSlot().Write = true;
    g.SaveToFile(dir.File("b.tif"));
    info = TiffInfo(dir.File("b.tif"));
    EXPECT_NE(info.find("Software: Mine 1.0\n"), std::string::npos) << info;
    EXPECT_NE(info.find("DateTime: 2020:01:02 03:04:05"), std::string::npos) << info;
    EXPECT_EQ(LoadTiff(dir.File("b.tif"))->AnnotationTag(), "hello");
}

// A stream whose writes fail, as a full disk's do.
class TFullStream : public TMemoryStream {
public:
    int64_t Write(const void*, int64_t) override { throw EWriteError("Stream write error"); }
};

TEST(TiffSave, AtAStreamPositionAndIntoAFileThatFails) {
    TTiffGraphic g;
    Pattern(g, ifTrueColor);
    TMemoryStream s;
    // Leaves the stream at position 10, where the save must begin. Offsets in the file then count
    // from there, and the load below starts at the same place.
    s.Write("0123456789", 10);
    g.SaveToStream(s);
    s.SetPosition(10);
    TTiffGraphic back;
    back.SingleLoadFromStream(s, 1);
    EXPECT_EQ(Differences(back, g), 0);

    // A write that fails raises the stream's own error.
    TFullStream full;
    // The exception type matters: the save must let EWriteError through and not turn it into an
    // ETiffError, which the empty picture below raises.
    EXPECT_THROW(g.SaveToStream(full), EWriteError);
    TTiffGraphic empty;
    EXPECT_THROW(empty.SaveToStream(s), ETiffError);
}

TEST(TiffSave, AppendingAddsALastPageAndLeavesTheFirstAsItWas) {
    TempDir dir;
    TTiffGraphic first;
    Pattern(first, ifTrueColor);
    TMemoryStream s;
    first.AppendToStream(s);  // an empty stream gets a whole file
    s.SaveToFile(dir.File("one.tif"));
    EXPECT_EQ(TiffInfo(dir.File("one.tif")).find("exit status"), std::string::npos);
    // A copy, because the append below changes and extends the stream's own data.
    const std::vector<uint8_t> before = s.Data();

    TTiffGraphic second;
    Pattern(second, ifBlackWhite, 20, 10);
    second.AppendToStream(s);
    s.SaveToFile(dir.File("two.tif"));
    TTiffGraphic count;
    EXPECT_EQ(count.GetImageCount(s), 2);
    std::string info = TiffInfo(dir.File("two.tif"));
    EXPECT_NE(info.find("TIFF directory 1"), std::string::npos) << info;
    EXPECT_EQ(info.find("exit status"), std::string::npos) << info;

    // The old bytes stay, but for the first directory's next-page offset.
    ASSERT_GT(s.Data().size(), before.size());
    int changed = 0;
    for (size_t i = 0; i < before.size(); ++i) changed += s.Data()[i] != before[i];
    // That offset is four bytes long and was 0 while the page stood alone. A new value of 0x1234
    // would change two of them, so between one and four may differ.
    EXPECT_GE(changed, 1);
    EXPECT_LE(changed, 4);
    EXPECT_EQ(Differences(LoadTiff(dir.File("two.tif"), 1), first), 0);
    auto page2 = LoadTiff(dir.File("two.tif"), 2);
    EXPECT_EQ(page2->Compression(), tcGroup4);
    EXPECT_EQ(Differences(page2, second), 0);

    // A chain that loops is never walked by the library's linking.
    TMemoryStream loop(Bytes(Tiff("test_ifd_loop_to_first.tif")));
    EXPECT_THROW(second.AppendToStream(loop), ETiffError);
}

TEST(TiffFormat, RegisteredForTifAndTiff) {
    // The names differ in case and in extension, and neither file exists here: the choice rests on
    // the name alone.
    for (const char* name : {"PHOTO.TIF", "scan.tiff"}) {
        auto g = CreateGraphicForFile(name);
        EXPECT_STREQ(g->ClassName(), "TTiffGraphic");
    }
    bool described = false;
    // The flag gathers over the whole list, so the position of the TIFF entry among the formats
    // does not matter.
    for (const TFormatEntry& e : RegisteredFormats()) described |= e.Extension == "TIFF" && e.Description == "TIFF file";
    EXPECT_TRUE(described);
}

}  // namespace
}  // namespace sw
