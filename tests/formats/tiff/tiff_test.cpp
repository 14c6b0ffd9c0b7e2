/*
 * Exercises TTiffGraphic by loading, saving, appending and carrying whole documents, and checks
 * the results against something independent of it: reference pictures, libtiff itself, its command
 * line tools, or Pillow run through Python. Most tests load a fixture or write a small file with
 * libtiff, load it with LoadTiff, and count unlike pixels with Differences, where 0 means the same
 * picture. Files that cannot be loaded must end in an ETiffError with a known text, and costly
 * ones must finish in a child process with limited memory. Page numbers start at 1 in the graphic
 * class but at 0 in libtiff and in the helpers PageInfo and RawPieces, so the tests convert with
 * `p - 1`. The tools tiffinfo and tiff2rgba, and Python with Pillow, must be installed for the
 * tests that run them.
 */
#include "formats/tiff/tiff.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/png/png.h"
#include "formats/pnm/pnm.h"
#include "formats/tiff/tiff_io.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "run_python.h"
#include "test_support.h"

namespace sw {
namespace {

using test::Fixture;
using test::TempDir;

std::string Tiff(const std::string& name) { return Fixture("tiff/" + name); }

std::unique_ptr<TTiffGraphic> LoadTiff(const std::string& fileName, int page = 1) {
    auto g = std::make_unique<TTiffGraphic>();
    // The page, counted from 1, has to be chosen before the load, which is what reads it.
    g->ImageToLoad = page;
    g->LoadFromFile(fileName);
    return g;
}

// The two overloads let Differences take a picture or a unique_ptr to one in either place, so a
// freshly loaded temporary can be compared directly. The reference stays valid as long as the
// caller's object does, which for a temporary is the end of the full expression.
const TDibGraphic& Ref(const TDibGraphic& g) { return g; }
template <typename T>
const TDibGraphic& Ref(const std::unique_ptr<T>& g) {
    return *g;
}

// How many pixels differ by more than `tolerance` in a channel; every pixel
// when the sizes differ.
int64_t PixelDifferences(const TDibGraphic& a, const TDibGraphic& b, int tolerance) {
    // The extra 1 keeps the result above zero even when `a` has no pixels: 0 x 0 against 4 x 4
    // gives 1, not a match. The product is taken in 64 bits so that large pages do not overflow an
    // int.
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
// With the default tolerance of 0 a pixel counts as soon as one channel is off by 1; lossy JPEG
// cases pass a wider tolerance.
template <typename A, typename B>
int64_t Differences(const A& a, const B& b, int tolerance = 0) {
    return PixelDifferences(Ref(a), Ref(b), tolerance);
}

// T is the reader class for the reference's file type; the result is handed back as the base class
// because the comparison needs just size and pixels.
template <typename T>
std::unique_ptr<TDibGraphic> LoadReference(const std::string& fileName) {
    auto g = std::make_unique<T>();
    g->LoadFromFile(fileName);
    return g;
}

// A third-party reader's view of a file: tiffinfo's report, or its errors.
std::string RunTool(const std::string& command) {
    std::string out;
    // The command goes through the shell, and `2>&1` folds the error output into the same pipe, so
    // a tool's complaints appear in the returned text and in the failure messages.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose returns the wait status, not the bare exit code: a tool that exits with 1 usually
    // shows as 256 here. The tests therefore look for the words "exit status" and not for a
    // number.
    int status = ::pclose(p);
    if (status != 0) out += "\n(exit status " + std::to_string(status) + ")";
    return out;
}
// The quotes keep a path with spaces together as one argument for the shell.
std::string TiffInfo(const std::string& fileName) { return RunTool("tiffinfo '" + fileName + "'"); }

// "2024:05:17 13:04:59" after `label`, to the end of the line.
bool LooksLikeTiffDate(const std::string& info, const std::string& label) {
    size_t at = info.find(label);
    if (at == std::string::npos) return false;
    // Takes what follows the label up to the line's end. On a last line without a newline the
    // count becomes larger than what is left, and substr then stops at the end of the text.
    std::string value = info.substr(at + label.size(), info.find('\n', at) - at - label.size());
    // 'd' stands for a digit and the other characters for themselves. The shape alone is checked,
    // so 2024:99:99 would pass as well; the test that uses it cannot know the time of saving.
    const std::string shape = "dddd:dd:dd dd:dd:dd";
    if (value.size() != shape.size()) return false;
    // The cast is needed because isdigit is undefined for negative values, which a plain char may
    // hold.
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
    // One row of the loading table: a file, the picture it must show, and the pixel format and
    // compression the loader must report for it. A reference ending in .png or starting with pnm/
    // is read by that format's class, any other by the TIFF class.
    const char* file;
    const char* reference;  // another fixture showing the same picture
    TImageFormat format;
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
        // Names the fixture in a failure's output, since the rows run through the same checks.
        SCOPED_TRACE(c.file);
        auto g = LoadTiff(Tiff(c.file));
        EXPECT_EQ(g->ImageFormat(), c.format);
        EXPECT_EQ(g->Compression(), c.compression);
        // The reference's name picks its reader and its folder: PNG and TIFF references lie beside
        // the TIFF fixtures, while a pnm/ name is already relative to the fixture root and must
        // not go through Tiff().
        std::string ref = c.reference;
        std::unique_ptr<TDibGraphic> expected;
        if (ref.ends_with(".png"))
            expected = LoadReference<TPngGraphic>(Tiff(ref));
        else if (ref.starts_with("pnm/"))
            expected = LoadReference<TPpmGraphic>(Fixture(ref));
        else
            expected = LoadReference<TTiffGraphic>(Tiff(ref));
        // For the JPEG row 157 * 151 / 50 lets 474 pixels differ by more than 40 in a channel; the
        // other rows allow none. Pictures of different sizes fail too, since the count is then one
        // more than the pixels of `g`.
        EXPECT_LE(Differences(g, expected, c.tolerance), c.mayDiffer);
    }
}

// Tiny uncompressed tiles, which libtiff reads only from memory, and a
// 16-bit tile: every pixel as Pillow reads it.
TEST(TiffLoad, SmallTilesShowWhatPillowShows) {
    for (const char* file : {"tiled-gray1.tiff", "tiled-paletted1.tiff", "tiled-gray16.tiff"}) {
        SCOPED_TRACE(file);
        auto g = LoadTiff(Tiff(file));
        std::string ours;
        // Builds one character per pixel, row by row from the top, which is the order in which
        // Pillow's getdata returns its values. '#' is a red value above 127.
        for (int y = 0; y < g->Height(); ++y)
            for (int x = 0; x < g->Width(); ++x) ours += g->GetRGB(x, y).Red > 127 ? '#' : '.';
        // Pillow keeps 16-bit grey as 16-bit numbers, so the script takes the upper byte of those
        // with `v >> 8`; other modes are converted to RGB. Both sides then use the same threshold
        // of 127.
        const std::string pillow = test::RunPython(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
values = [v >> 8 for v in im.getdata()] if im.mode.startswith('I;16') else [p[0] for p in im.convert('RGB').getdata()]
print(''.join('#' if v > 127 else '.' for v in values), end='')
)",
                                                   {Tiff(file)});
        EXPECT_EQ(ours, pillow);
        // Both characters must occur, because two blank pictures would otherwise agree and prove
        // nothing.
        EXPECT_NE(ours.find('#'), std::string::npos);
        EXPECT_NE(ours.find('.'), std::string::npos);
    }
}

TEST(TiffLoad, AllEightOrientationsShowTheSameUprightPicture) {
    auto upright = LoadReference<TPngGraphic>(Tiff("video-001.png"));
    // These are the eight values TIFF defines for its orientation tag. Values 5 to 8 swap rows and
    // columns, so the loader has to exchange width and height to reach the same 150 x 103.
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        auto g = LoadTiff(Tiff("orientation-" + std::to_string(o) + ".tiff"));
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
    // Samples every seventh pixel in both directions, about one in 49, which is enough for a share
    // and spares the test eight million lookups.
    for (int y = 0; y < g->Height(); y += 7)
        for (int x = 0; x < g->Width(); x += 7) white += g->GetRGB(x, y) == MakeRgb(255, 255, 255);
    // The bound is 350 * 481 * 8 / 10 = 134680 white samples, about 80 percent of those taken.
    EXPECT_GT(white, (g->Width() / 7) * (g->Height() / 7) * 8 / 10);
}

TEST(TiffLoad, PagesAreCountedAndChosenByNumber) {
    TTiffGraphic g;
    // GetImageCount takes an open stream and does not need a loaded picture, so `g` stays empty
    // and is used again for the second file below.
    TFileStream s(Tiff("multipage-3-mixed.tiff"), FileMode::OpenRead);
    EXPECT_EQ(g.GetImageCount(s), 3);

    auto second = LoadTiff(Tiff("multipage-3-mixed.tiff"), 2);
    EXPECT_EQ(second->ImageFormat(), ifColor256);
    EXPECT_EQ(Differences(second, LoadTiff(Tiff("palette-1c-8b.tiff"))), 0);
    // A page the file lacks gives the first.
    auto seventh = LoadTiff(Tiff("multipage-3-mixed.tiff"), 7);
    EXPECT_EQ(seventh->ImageFormat(), ifBlackWhite);
    EXPECT_EQ(Differences(seventh, LoadTiff(Tiff("miniswhite-1c-1b.tiff"))), 0);
    // The third page is Deflate under code 8.
    auto third = LoadTiff(Tiff("multipage-3-mixed.tiff"), 3);
    EXPECT_EQ(third->Compression(), tcZLib);
    EXPECT_EQ(Differences(third, LoadReference<TPngGraphic>(Tiff("video-001.png"))), 0);

    // Every page as a frame; a file of one page loads as without MultiLoad.
    TTiffGraphic all;
    // MultiLoad must be set before loading, since it decides whether the other pages become
    // frames.
    all.MultiLoad = true;
    all.LoadFromFile(Tiff("multipage-3-mixed.tiff"));
    ASSERT_EQ(all.FrameCount(), 3);
    // Frames count from 1 like pages, so frame 3 is the page that ImageToLoad = 3 gave.
    EXPECT_EQ(Differences(all.GetFrame(3), *third), 0);
    // The graphic itself shows the first page while the frames hold the whole set.
    EXPECT_EQ(Differences(all, LoadTiff(Tiff("miniswhite-1c-1b.tiff"))), 0);
    TTiffGraphic single;
    single.MultiLoad = true;
    single.LoadFromFile(Tiff("orientation-1.tiff"));
    // A single page makes no frames at all: the count is 0, not 1.
    EXPECT_EQ(single.FrameCount(), 0);
    EXPECT_EQ(single.Compression(), tcLZW);

    TFileStream two(Tiff("multipage-2-g4.tiff"), FileMode::OpenRead);
    EXPECT_EQ(g.GetImageCount(two), 2);
}

TEST(TiffLoad, TiffInsideALargerStreamLoadsFromItsPosition) {
    // The filler is not a TIFF header, so a loader that went back to the stream's beginning would
    // fail.
    std::vector<uint8_t> bytes(1000, 0xAB);
    std::vector<uint8_t> file = Bytes(Tiff("rgb-3c-8b.tiff"));
    bytes.insert(bytes.end(), file.begin(), file.end());
    TMemoryStream s(bytes);
    // The offsets inside a TIFF count from its own header. Here the header sits at byte 1000, so a
    // directory the file places at offset n is found at 1000 + n in the stream.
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
        // With a scale of 1 the entry is 200. With 257 it is 200 * 257 = 51400, or 0xC8C8, whose
        // upper byte is 200 again. Both files must therefore load as the same colours, and 255 *
        // 257 = 65535 still fits 16 bits.
        r[1] = 200 * scale;
        gr[2] = 100 * scale;
        b[3] = 255 * scale;
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), gr.data(), b.data());
        // One pixel for each colour that was set, after pixel 0, which stays black.
        uint8_t row[4] = {0, 1, 2, 3};
        TIFFWriteScanline(tif, row, 0, 0);
        TIFFClose(tif);
    };
    write("map8.tif", 1);
    write("map16.tif", 257);
    for (const char* name : {"map8.tif", "map16.tif"}) {
        SCOPED_TRACE(name);
        auto g = LoadTiff(dir.File(name));
        ASSERT_EQ(g->ImageFormat(), ifColor256);
        // The palette has its full 256 entries although the row uses four of them.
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
    // The unit applies to both resolutions. They differ so that an exchange of the two axes would
    // show.
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 100.0);
    uint8_t row[2] = {10, 20};
    TIFFWriteScanline(tif, row, 0, 0);
    TIFFClose(tif);
    auto g = LoadTiff(dir.File("cm.tif"));
    // 300 dots per centimetre times 2.54 is 762 per inch, and 100 times 2.54 is 254.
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
        // libtiff hands out pointers to its own arrays here, which last until TIFFClose. The two
        // numbers needed are therefore copied into `start` and `size` before the file is closed.
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        uint32_t rows = 0;
        TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        // Strips count from 0, so index 2 is the third strip.
        const size_t start = size_t(offsets[2]), size = size_t(counts[2]);
        TIFFClose(tif);
        // The second half of strip 2 is overwritten.
        std::vector<uint8_t> cut = bytes;
        // The first half of the strip's data stays intact, so its early rows could still be
        // decoded. The test thus covers a partly decoded strip, which must come out clear as a
        // whole.
        std::fill(cut.begin() + std::ptrdiff_t(start + size / 2), cut.begin() + std::ptrdiff_t(start + size), 0xFF);

        TMemoryStream s(cut);
        TTiffGraphic g;
        g.SingleLoadFromStream(s, 1);
        // An uncompressed file of the same picture supplies the expected pixels for the undamaged
        // strips.
        auto whole = LoadTiff(Tiff("rgb-3c-8b.tiff"));
        int clear = 0, same = 0;
        for (int y = 0; y < g.Height(); ++y) {
            // Row y belongs to strip y / rows; with 8 rows a strip, rows 16 to 23 would be strip
            // 2.
            bool inStrip2 = uint32_t(y) / rows == 2;
            for (int x = 0; x < g.Width(); ++x) {
                if (inStrip2)
                    clear += g.GetRGB(x, y) == MakeRgb(0, 0, 0);
                else
                    same += g.GetRGB(x, y) == whole->GetRGB(x, y);
            }
        }
        // Expects a full strip of cleared pixels, which holds because strip 2 is not a shorter
        // last strip.
        EXPECT_EQ(clear, int(rows) * g.Width());
        EXPECT_EQ(same, (g.Height() - int(rows)) * g.Width());
    }
}

// The message has to match in full, including the "ETiffError " prefix that is part of its text.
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
        // With the count included, the files whose directories point back to earlier ones must end
        // the walk there as well as in the load itself.
        g.MultiLoad = true;  // counts the pages first
        try {
            g.LoadFromFile(Tiff(c.file));
            // Reached when the load succeeded: a row that expects an error fails here, because its
            // message is not empty.
            EXPECT_STREQ(c.message, "") << "loaded";
            EXPECT_FALSE(g.IsEmpty());
        } catch (const ETiffError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    TTiffGraphic g;
    TFileStream self(Tiff("test_ifd_loop_to_self.tif"), FileMode::OpenRead);
    // Counting stops at a directory it has already met, so one that names itself as its successor
    // counts once.
    EXPECT_EQ(g.GetImageCount(self), 1);
    TFileStream first(Tiff("test_ifd_loop_to_first.tif"), FileMode::OpenRead);
    // Here the second directory leads back to the first, which makes two pages and not an endless
    // chain.
    EXPECT_EQ(g.GetImageCount(first), 2);
}

// A little-endian TIFF of one 8-bit grey strip whose directory says
// `width` x `height` while the strip holds `stored` bytes.
std::vector<uint8_t> ClaimingTiff(uint32_t width, uint32_t height, uint32_t stored) {
    // The header marks little-endian order and puts the directory directly after itself, at byte
    // 8.
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // The low byte goes first, and u32 is built from two of these, low half first.
    auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); };
    const uint16_t entries = 8;
    // The strip begins where the directory ends: 8 header bytes, 2 for the entry count, 8 * 12 for
    // the entries and 4 for the next directory's offset, so at byte 110. This must match what is
    // pushed below, and so must `entries`.
    const uint32_t data = 8 + 2 + entries * 12 + 4;
    // Each field holds one value, written as 32 bits whatever its type. A 16-bit value works too,
    // because in little-endian order it occupies the first two of the four bytes and the rest are
    // zero.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) { u16(tag), u16(type), u32(1), u32(value); };
    u16(entries);
    // TIFF wants a directory's entries in rising tag order, so a new entry has to go in its place
    // and not at the end.
    entry(256, 4, width);
    entry(257, 4, height);
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 1);
    entry(273, 4, data);
    entry(278, 4, height);
    entry(279, 4, stored);
    // An offset of 0 says that no further directory follows.
    u32(0);
    // The strip gets `stored` bytes of mid-grey, whatever the width and height claim.
    b.resize(b.size() + stored, 0x80);
    return b;
}

TEST(TiffLoad, DirectoriesThatCannotHoldTheirPicturesAreRefusedBeforeAllocating) {
    struct Case {
        // In the first row 60000 x 60000 needs 3.6 billion bytes against 64 stored. In the last,
        // 16 x 4 needs exactly the 64 it has, so the check must let an exact fit through.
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
            // Only the 16 x 4 case gets here with an expected load; (3, 3) lies in its last row,
            // so the strip was read to that row.
            EXPECT_EQ(g.GetRGB(3, 3), MakeRgb(0x80, 0x80, 0x80));
        } catch (const ETiffError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(TiffLoad, SignatureAndProgress) {
    TTiffGraphic g;
    for (auto [name, expected] : {std::pair{"rgb-3c-8b.tiff", true},
                                  {"testfax4.tiff", true},
                                  {"video-001.png", false},
                                  {"bigtiff-palette-8b.tif", false}}) {
        SCOPED_TRACE(name);
        TFileStream s(Tiff(name), FileMode::OpenRead);
        // The BigTIFF file is not recognised by its signature although the class can load it, as
        // the reference table above shows.
        EXPECT_EQ(g.HasFormatSignature(s), expected);
        // The check has to put the stream back, so that a caller can go on to load from the same
        // place.
        EXPECT_EQ(s.Position(), 0);
    }
    for (const char* name : {"rgb-8b-packbits.tiff", "rgb-8b-jpeg-ycbcr.tiff", "bw-g3-2d.tiff"}) {
        SCOPED_TRACE(name);
        std::vector<int> seen;
        // The callback refers to this pass's `seen`, so it is set again for each file.
        g.OnReadWriteProgress = [&](void*, uint8_t p) { seen.push_back(p); };
        g.LoadFromFile(Tiff(name));
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.front(), 0);
        EXPECT_EQ(seen.back(), 100);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        // adjacent_find sees equal neighbours only; as the list has just been checked to be
        // sorted, that covers repeated values altogether.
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
    // Slot 0 is not reachable through CustomTags and 20 lies past the end, so both give null. Slot
    // 19 exists, with reading and writing off, unlike the annotation slot.
    EXPECT_EQ(g.CustomTags(0), nullptr);
    EXPECT_EQ(g.CustomTags(20), nullptr);
    ASSERT_NE(g.CustomTags(19), nullptr);
    EXPECT_FALSE(g.CustomTags(19)->Read || g.CustomTags(19)->Write);
    // Values outside the range are brought to its nearest end and not refused: 0 becomes 1, and
    // 2^40 becomes 2147483647, the largest signed 32-bit number.
    g.SetRowsPerStrip(0);
    EXPECT_EQ(g.RowsPerStrip(), 1);
    g.SetRowsPerStrip(int64_t(1) << 40);
    EXPECT_EQ(g.RowsPerStrip(), 2147483647);

    // A new image resets the compression to the default for its pixel format, Group 4 for black
    // and white and PackBits for true colour. SetCompression therefore has to come after NewImage.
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
    // The refused call must leave the previous setting in place.
    EXPECT_EQ(g.Compression(), tcPackbits);
    g.NewImage(4, 4, ifColor16, nullptr, 0, 0);
    try {
        g.SetCompression(tcJPEG);
        ADD_FAILURE() << "no error";
    } catch (const EOrmelinError& e) {
        EXPECT_EQ(e.Message(), "JPEG compression not supported with 16 color images");
    }
    // JPEG goes with 256 greys and true colour, the fax codecs with black and white, and LZW with
    // all six formats.
    for (TImageFormat f : {ifBlackWhite, ifGray16, ifGray256, ifColor16, ifColor256, ifTrueColor}) {
        EXPECT_EQ(TiffCompressionAllowed(tcJPEG, f), f == ifGray256 || f == ifTrueColor) << int(f);
        EXPECT_EQ(TiffCompressionAllowed(tcGroup3_2d, f), f == ifBlackWhite) << int(f);
        EXPECT_TRUE(TiffCompressionAllowed(tcLZW, f));
    }
}

TEST(TiffSettings, AssignTakesTheFormatsDefaultAndThreeSettings) {
    TTiffGraphic a;
    // NewImage comes first because it would overwrite the compression set on the next line.
    a.NewImage(4, 4, ifGray256, nullptr, 0, 0);
    a.SetCompression(tcLZW);
    a.SetRowsPerStrip(3);
    a.JpegQuality = 20;
    a.FillOrderLSB2MSB = true;
    a.SoftwareTag = "x";
    a.SetAnnotationTag("y");
    TTiffGraphic b;
    b.Assign(&a);
    // The source's LZW is not taken over: the copy gets the default for 256 greys, PackBits.
    EXPECT_EQ(b.Compression(), tcPackbits);
    EXPECT_EQ(b.RowsPerStrip(), 3);
    EXPECT_EQ(b.JpegQuality, 20);
    EXPECT_TRUE(b.FillOrderLSB2MSB);
    // The texts stay behind, while the strip height, the JPEG quality and the fill order came
    // along.
    EXPECT_EQ(b.SoftwareTag, "");
    EXPECT_EQ(b.AnnotationTag(), "");

    TDibGraphic plain;
    plain.NewImage(2, 2, ifBlackWhite, nullptr, 0, 0);
    // A plain picture has no TIFF settings to give, so the compression follows the new pixel
    // format and the strip height of 3 from the earlier Assign remains.
    b.Assign(&plain);
    EXPECT_EQ(b.Compression(), tcGroup4);
    EXPECT_EQ(b.RowsPerStrip(), 3);
}

// --- Saving -----------------------------------------------------------------

// A picture with something in every corner, in any pixel format.
void Pattern(TTiffGraphic& g, TImageFormat format, int w = 37, int h = 21) {
    // The two resolutions differ so that a saved file with the axes exchanged would be noticed.
    g.NewImage(w, h, format, nullptr, 150, 75);
    // At the default 37 x 21 neither ramp wraps: red reaches 36 * 7 = 252 and green 20 * 12 = 240.
    // Blue flips between 0 and 255 from pixel to pixel, which is hard on lossy compression and
    // explains the wide JPEG tolerances.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            g.SetRGB(x, y, MakeRgb(uint8_t(x * 7), uint8_t(y * 12), uint8_t((x + y) % 2 ? 255 : 0)));
}

TEST(TiffSave, EveryCompressionIsReadByLibtiffsToolsAndReloads) {
    struct Case {
        TImageFormat format;
        TTiffCompression compression;
        // The name as tiffinfo prints it. Both Group 3 variants share one, so it is the reload
        // further down that tells them apart.
        const char* scheme;
        int tolerance;
    } cases[] = {
        {ifBlackWhite, tcGroup4, "CCITT Group 4", 0},
        {ifBlackWhite, tcGroup3_1d, "CCITT Group 3", 0},
        {ifBlackWhite, tcGroup3_2d, "CCITT Group 3", 0},
        {ifBlackWhite, tcNone, "None", 0},
        {ifGray16, tcPackbits, "PackBits", 0},
        {ifGray256, tcLZW, "LZW", 0},
        {ifColor16, tcZLib, "Deflate", 0},
        {ifColor256, tcPackbits, "PackBits", 0},
        {ifTrueColor, tcLZW, "LZW", 0},
        {ifTrueColor, tcZLib, "Deflate", 0},
        {ifTrueColor, tcJPEG, "JPEG", 60},
        {ifGray256, tcJPEG, "JPEG", 40},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(TiffCompressionName(c.compression) + " " + ImageFormatName(c.format));
        TTiffGraphic g;
        Pattern(g, c.format);
        // Has to follow Pattern, whose NewImage sets the format's default compression.
        g.SetCompression(c.compression);
        std::string file = dir.File("out.tif");
        g.SaveToFile(file);
        std::string info = TiffInfo(file);
        EXPECT_EQ(info.find("exit status"), std::string::npos) << info;
        EXPECT_NE(info.find("Compression Scheme: " + std::string(c.scheme)), std::string::npos) << info;
        EXPECT_NE(info.find("Resolution: 150, 75 pixels/inch"), std::string::npos) << info;
        // tiffinfo reads the directory, whereas tiff2rgba has to decode the pixels, so together
        // they check both the tags and the stored data.
        std::string rgba = RunTool("tiff2rgba '" + file + "' '" + dir.File("rgba.tif") + "'");
        EXPECT_EQ(rgba.find("exit status"), std::string::npos) << rgba;
        auto back = LoadTiff(file);
        EXPECT_EQ(back->ImageFormat(), c.format);
        EXPECT_EQ(back->Compression(), c.compression);
        // Compared with `g` as it stands and not with the colours asked for in Pattern, so what a
        // 16 colour or black and white picture lost there does not count against the file.
        EXPECT_EQ(Differences(back, g, c.tolerance), 0);
    }
}

TEST(TiffSave, GroupFourPageSavesBackAsFaxWhiteWithInvertedRows) {
    auto page = LoadTiff(Tiff("bw-gopher_ccittGroup4.tiff"));
    // The loader kept the file's compression, and saving uses it again; the rest of the test
    // depends on that.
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
        // `~` works on an int, so the cast back to 8 bits is essential: ~0x00 is -1, which would
        // never equal the byte 0xFF. Whole bytes are compared, including the unused bits at the
        // end of a row.
        for (size_t i = 0; i < line.size(); ++i) mismatches += line[i] != uint8_t(~page->ConstScanLine(y)[i]);
    }
    // The mismatches are checked after the close, so a difference in the pixels does not leave the
    // file open.
    TIFFClose(tif);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(Differences(LoadTiff(file), LoadReference<TPngGraphic>(Tiff("bw-gopher.png"))), 0);
}

TEST(TiffSave, TagsSoftwareDateAndUserSlots) {
    TempDir dir;
    TTiffGraphic g;
    Pattern(g, ifGray256, 8, 8);
    // Saving writes a slot's text if its Write is on; it is off by default for slot 5.
    g.CustomTags(5)->Write = true;
    g.CustomTags(5)->Value = "abc";
    g.ArtistTag = "Ann";
    g.SaveToFile(dir.File("a.tif"));
    std::string info = TiffInfo(dir.File("a.tif"));
    EXPECT_NE(info.find("Software: Ormelin Image Library"), std::string::npos) << info;
    EXPECT_TRUE(LooksLikeTiffDate(info, "DateTime: ")) << info;
    // The annotation slot is on from the start, so its tag, 40000, is written even when empty.
    // Slot 5 appears as 40005.
    EXPECT_NE(info.find("Tag 40000: \n"), std::string::npos) << info;
    EXPECT_NE(info.find("Tag 40005: abc"), std::string::npos) << info;
    EXPECT_NE(info.find("Artist: Ann"), std::string::npos) << info;
    EXPECT_NE(info.find("Subfile Type: multi-page document (2"), std::string::npos) << info;

    TTiffGraphic off;
    off.LoadFromFile(dir.File("a.tif"));
    // The tag is in the file, but slot 5 was not asked to read it, so its value stays empty. The
    // artist and software texts need no such switch.
    EXPECT_EQ(off.CustomTags(5)->Value, "");
    EXPECT_EQ(off.ArtistTag, "Ann");
    EXPECT_EQ(off.SoftwareTag, "Ormelin Image Library");
    TTiffGraphic on;
    // Must be set before loading. Annotation reading is turned off here at the same time, which
    // shows that the slots are switched independently of one another.
    on.CustomTags(5)->Read = true;
    on.AnnotationSlot().Read = false;
    on.LoadFromFile(dir.File("a.tif"));
    EXPECT_EQ(on.CustomTags(5)->Value, "abc");

    // A text set by the caller replaces the default software name, and likewise the automatic
    // date.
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
    // Throws before anything is stored, so the first byte the encoder sends already fails. The
    // error has to travel out through libtiff's write callbacks and arrive as EWriteError, not as
    // an ETiffError.
    int64_t Write(const void*, int64_t) override { throw EWriteError("Stream write error"); }
};

TEST(TiffSave, AtAStreamPositionAndIntoAFileThatFails) {
    TTiffGraphic g;
    Pattern(g, ifTrueColor);
    TMemoryStream s;
    // Ten bytes that are no TIFF lie ahead of the file, so saving has to start at the current
    // position and count its offsets from there. Loading from position 10 proves both.
    s.Write("0123456789", 10);
    g.SaveToStream(s);
    s.SetPosition(10);
    TTiffGraphic back;
    back.SingleLoadFromStream(s, 1);
    EXPECT_EQ(Differences(back, g), 0);

    // A write that fails raises the stream's own error.
    TFullStream full;
    EXPECT_THROW(g.SaveToStream(full), EWriteError);
    TTiffGraphic empty;
    // A picture without pixels is refused with the format's own error.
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
    // A copy, not a reference: the stream's bytes change with the append below.
    const std::vector<uint8_t> before = s.Data();

    TTiffGraphic second;
    Pattern(second, ifBlackWhite, 20, 10);
    second.AppendToStream(s);
    s.SaveToFile(dir.File("two.tif"));
    TTiffGraphic count;
    // The number comes from the stream itself, while tiffinfo then confirms the second directory
    // from outside.
    EXPECT_EQ(count.GetImageCount(s), 2);
    std::string info = TiffInfo(dir.File("two.tif"));
    EXPECT_NE(info.find("TIFF directory 1"), std::string::npos) << info;
    EXPECT_EQ(info.find("exit status"), std::string::npos) << info;

    // The old bytes stay, but for the first directory's next-page offset.
    ASSERT_GT(s.Data().size(), before.size());
    int changed = 0;
    // Compares the old length only; the new page lies beyond it.
    for (size_t i = 0; i < before.size(); ++i) changed += s.Data()[i] != before[i];
    // The link to the next directory is a 4-byte offset that goes from 0 to the new page's place,
    // so at least one byte and at most four change. More would mean that the first page was
    // rewritten.
    EXPECT_GE(changed, 1);
    EXPECT_LE(changed, 4);
    EXPECT_EQ(Differences(LoadTiff(dir.File("two.tif"), 1), first), 0);
    auto page2 = LoadTiff(dir.File("two.tif"), 2);
    EXPECT_EQ(page2->Compression(), tcGroup4);
    EXPECT_EQ(Differences(page2, second), 0);

    // A chain that loops is never walked by the library's linking.
    TMemoryStream loop(Bytes(Tiff("test_ifd_loop_to_first.tif")));
    // Appending has to find the last page, and a chain that comes back to its start has none.
    EXPECT_THROW(second.AppendToStream(loop), ETiffError);
}

// --- Documents of several pages ------------------------------------------------

// A picture loaded from page `pageNo` of `fileName` that carries the file,
// as the view attaches it.
std::unique_ptr<TTiffGraphic> LoadDocumentPage(const std::string& fileName, int pageNo) {
    // The picture and the document must name the same page, since saving replaces page `PageNo` by
    // the picture and takes the others from `Bytes`.
    auto g = LoadTiff(fileName, pageNo);
    auto document = std::make_shared<TSourceDocument>();
    document->ClassName = "TTiffGraphic";
    // Supplies fresh readers, so other pages can be decoded without disturbing the shown picture.
    document->NewReader = [] { return std::make_unique<TTiffGraphic>(); };
    // The document holds the whole file in memory and does not depend on the file staying where it
    // is.
    document->Bytes = Bytes(fileName);
    TFileStream s(fileName, FileMode::OpenRead);
    document->PageCount = g->GetImageCount(s);
    document->PageNo = pageNo;
    g->SourceDocument = document;
    return g;
}

// tiffinfo's account of page `page` (from 0), without the line that says
// where the directory lies.
std::string PageInfo(const std::string& info, int page) {
    const std::string head = "=== TIFF directory " + std::to_string(page) + " ===";
    size_t at = info.find(head);
    // The answer for a missing page is a text of its own, so a test can ask for the page after the
    // last and expect exactly this.
    if (at == std::string::npos) return "(no page " + std::to_string(page) + ")";
    size_t end = info.find("=== TIFF directory", at + head.size());
    // The block runs to the next page's heading, or to the end of the text for the last page.
    std::string block = info.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::string kept;
    size_t from = 0;
    while (from < block.size()) {
        size_t to = block.find('\n', from);
        if (to == std::string::npos) to = block.size();
        std::string line = block.substr(from, to - from);
        // Directory offsets differ between the source and the saved copy even when the pages are
        // alike, so that line must not take part in the comparison.
        if (line.find("TIFF Directory at offset") == std::string::npos) kept += line + "\n";
        from = to + 1;
    }
    return kept;
}

// Every stored strip or tile of page `page` (from 0), as libtiff reads them raw.
std::vector<std::vector<uint8_t>> RawPieces(const std::string& fileName, int page) {
    std::vector<std::vector<uint8_t>> pieces;
    // This setting belongs to the whole process and is not restored, so libtiff stays quiet about
    // warnings in the tests that run afterwards.
    TIFFSetWarningHandler(nullptr);  // unknown tags are expected here
    // The 'c' turns off libtiff's strip chopping, which would otherwise present a large
    // uncompressed strip as several small ones. The pieces are to be those in the file.
    TIFF* tif = TIFFOpen(fileName.c_str(), "rc");
    if (!tif) return pieces;
    if (TIFFSetDirectory(tif, tdir_t(page)) == 1) {
        const bool tiled = TIFFIsTiled(tif);
        uint64_t* counts = nullptr;
        TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
        const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        // Without a table of byte counts the loop does not run. Like a file that does not open or
        // a page that does not exist, this gives an empty list, so callers must check for that.
        for (uint32_t i = 0; counts && i < n; ++i) {
            // Sized by the stored byte count, not by the decoded size: the raw calls copy the data
            // without decoding it.
            std::vector<uint8_t> piece(size_t(counts[i]));
            if (tiled)
                TIFFReadRawTile(tif, i, piece.data(), tmsize_t(piece.size()));
            else
                TIFFReadRawStrip(tif, i, piece.data(), tmsize_t(piece.size()));
            pieces.push_back(std::move(piece));
        }
    }
    TIFFClose(tif);
    return pieces;
}

// Three pages of what a document may hold: 8-bit grey LZW with a predictor
// and a tag libtiff does not know; a page of a compression nobody decodes;
// a tiled Deflate page with one of our private tags.
std::string MixedDocument(const TempDir& dir) {
    const std::string name = dir.File("mixed.tif");
    // Needed before the file is opened, so that libtiff accepts the private tag 40005 set on the
    // last page.
    tiffio::RegisterUserTags();
    TIFF* tif = TIFFOpen(name.c_str(), "w");
    // Lets this one handle write tag 33550. The last 1 makes the value count an argument, which is
    // why the call below passes 3 ahead of the array.
    static const TIFFFieldInfo kUnknown[] = {
        {33550, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("Scale")}};
    TIFFMergeFieldInfo(tif, kUnknown, 1);
    // libtiff starts each directory afresh after TIFFWriteDirectory, so these fields have to be
    // set again for every page.
    auto grey = [&](uint16_t compression) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 30);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    };
    std::vector<uint8_t> pixels(40 * 30);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
    grey(COMPRESSION_LZW);
    // The predictor belongs to the codec, so libtiff knows the tag only once the compression has
    // been set.
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // 30 rows in strips of 8 make four strips, the last with 6 rows, so the raw comparison also
    // meets a short strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
    const double scale[3] = {0.5, 0.25, 1};
    TIFFSetField(tif, 33550, 3, scale);
    TIFFSetField(tif, TIFFTAG_PAGENAME, "first");
    for (uint32_t y = 0; y < 30; ++y) TIFFWriteScanline(tif, pixels.data() + y * 40, y, 0);
    TIFFWriteDirectory(tif);
    grey(60000);
    const char unknown[] = "bytes only their maker can read";
    // With no codec for this compression, raw data is the one way to fill the page. The size
    // includes the text's closing zero byte.
    TIFFWriteRawStrip(tif, 0, const_cast<char*>(unknown), sizeof unknown);
    TIFFWriteDirectory(tif);
    grey(COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    TIFFSetField(tif, 40005, "private");
    std::vector<uint8_t> tile(16 * 16);
    // 40 x 30 pixels take three by two tiles of 16 x 16, and the tiles at the right and bottom
    // edges overhang the picture.
    for (uint32_t ty = 0; ty < 30; ty += 16)
        for (uint32_t tx = 0; tx < 40; tx += 16) {
            for (uint32_t r = 0; r < 16; ++r)
                for (uint32_t c = 0; c < 16; ++c)
                    tile[r * 16 + c] = (ty + r < 30 && tx + c < 40) ? pixels[(ty + r) * 40 + tx + c] : 0;
            TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
        }
    // The close writes the third directory, which had no TIFFWriteDirectory of its own.
    TIFFClose(tif);
    return name;
}

// A stamp in the middle of the shown page.
void Stamp(TDibGraphic& g) {
    // Covers the part from a third to half of each side: on 40 x 30 pixels, columns 13 to 19 and
    // rows 10 to 14. A page of one pixel gets no stamp, since both bounds are then 0.
    for (int y = g.Height() / 3; y < g.Height() / 2; ++y)
        for (int x = g.Width() / 3; x < g.Width() / 2; ++x) g.SetRGB(x, y, MakeRgb(0, 0, 0));
}

TEST(TiffDocument, EveryPageTravelsTheShownOneStampedTheOthersAsStored) {
    TempDir dir;
    const std::string mixed = MixedDocument(dir);
    struct Case {
        std::string file;
        // Counted from 1. Page 2 of the mixed document is not among the shown ones because no
        // reader can decode it.
        int shown;
        int pages;
    } cases[] = {
        {Tiff("multipage-2-g4.tiff"), 1, 2},
        {Tiff("multipage-2-g4.tiff"), 2, 2},
        {Tiff("multipage-3-mixed.tiff"), 2, 3},
        {mixed, 1, 3},
        {mixed, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " page " + std::to_string(c.shown));
        auto page = LoadDocumentPage(c.file, c.shown);
        ASSERT_EQ(page->SourceDocument->PageCount, c.pages);
        Stamp(*page);
        const std::string out = dir.File("out.tif");
        {
            // The inner block closes the stream, so the file is complete before tiffinfo and
            // libtiff open it.
            TFileStream s(out, FileMode::Create);
            page->SaveDocumentToStream(s, *page->SourceDocument);
        }
        const std::string info = RunTool("tiffinfo '" + out + "'");
        EXPECT_EQ(info.find("exit status"), std::string::npos) << info;
        const std::string sourceInfo = RunTool("tiffinfo '" + c.file + "'");
        TTiffGraphic counter;
        TFileStream s(out, FileMode::OpenRead);
        EXPECT_EQ(counter.GetImageCount(s), c.pages);
        // PageInfo counts from 0, so this asks for the page after the last and makes sure that
        // none was added.
        EXPECT_EQ(PageInfo(info, c.pages), "(no page " + std::to_string(c.pages) + ")");
        for (int p = 1; p <= c.pages; ++p) {
            SCOPED_TRACE(p);
            if (p == c.shown) {
                // The shown page is compared with the picture in memory, stamp included, and not
                // with the source.
                EXPECT_EQ(Differences(LoadTiff(out, p), page), 0);
                continue;
            }
            // Every tag and every stored byte as the source has them.
            EXPECT_EQ(PageInfo(info, p - 1), PageInfo(sourceInfo, p - 1));
            EXPECT_EQ(RawPieces(out, p - 1), RawPieces(c.file, p - 1));
            // Two empty lists would also be equal, so the comparison above counts only if there
            // was something to compare.
            EXPECT_FALSE(RawPieces(out, p - 1).empty());
            // Its bytes and tags were compared above, which is all that can be asked of it.
            if (c.file == mixed && p == 2) continue;  // nobody can decode it
            EXPECT_EQ(Differences(LoadTiff(out, p), LoadTiff(c.file, p)), 0);
        }
    }
}

TEST(TiffDocument, PicturesOfOtherFormatsAndDamagedSourcesEndCleanly) {
    // A document of another format goes through the base: its pages are
    // decoded and appended.
    TTiffGraphic g;
    Pattern(g, ifGray256);
    TSourceDocument other;
    other.ClassName = "TPpmGraphic";
    other.NewReader = [] { return std::make_unique<TPpmGraphic>(); };
    other.Bytes = Bytes(Fixture("pnm/minisblack-1c-8b.pgm"));
    // The PGM holds one picture, but the document claims two pages with `g` as the second. Page 1
    // has to be decoded from `Bytes`, and page 2 is `g` itself.
    other.PageCount = 2;
    other.PageNo = 2;
    TempDir dir;
    {
        TFileStream s(dir.File("other.tif"), FileMode::Create);
        g.SaveDocumentToStream(s, other);
    }
    std::string info = TiffInfo(dir.File("other.tif"));
    EXPECT_EQ(info.find("exit status"), std::string::npos) << info;
    // Counted from 0, so this is a third page, which must not exist.
    EXPECT_EQ(PageInfo(info, 2), "(no page 2)");
    EXPECT_EQ(Differences(LoadTiff(dir.File("other.tif"), 1),
                          LoadReference<TPpmGraphic>(Fixture("pnm/minisblack-1c-8b.pgm"))),
              0);
    TTiffGraphic shown;
    // Made anew rather than reusing `g`, so a change that saving might have made to `g` could not
    // hide in the comparison.
    Pattern(shown, ifGray256);
    EXPECT_EQ(Differences(LoadTiff(dir.File("other.tif"), 2), shown), 0);

    // A source whose chain ends before its page count says.
    TSourceDocument cut;
    cut.ClassName = "TTiffGraphic";
    cut.Bytes = Bytes(Tiff("multipage-2-g4.tiff"));
    // One more than the file holds. The shown page is the first, so saving has to copy pages 2 and
    // 3 and runs out at the third.
    cut.PageCount = 3;
    cut.PageNo = 1;
    TMemoryStream t;
    try {
        g.SaveDocumentToStream(t, cut);
        ADD_FAILURE() << "saved";
    } catch (const ETiffError& e) {
        // rfind with position 0 matches at the very start only, which makes this a prefix test;
        // what follows the prefix is left open.
        EXPECT_EQ(std::string(e.what()).rfind("ETiffError TIFFReadDirectory: page 3 of 3 cannot be read", 0), 0u)
            << e.what();
    }
}

// --- Small hostile files ------------------------------------------------------------

// A bilevel or grey page written with libtiff: `bits` per sample, the
// given sample format and compression, in strips or in square tiles of
// `tile` pixels; `row` gives the stored bytes of each row.
struct PageSpec {
    // Callers fill the fields by position, as in {64, 16, bits}, so their order must not change. A
    // `tile` of 0 means strips.
    uint32_t width = 64, height = 16;
    uint16_t bits = 8;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint32_t tile = 0;
};
void WritePage(const std::string& fileName, const PageSpec& p,
               const std::function<void(uint32_t y, std::vector<uint8_t>& row)>& row) {
    TIFF* tif = TIFFOpen(fileName.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sampleFormat);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    // The size depends on the width, depth and samples set above. The buffer is not cleared
    // between rows, so the callback has to set every byte it cares about.
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
    if (p.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tile);
        const size_t tileRow = size_t(TIFFTileRowSize(tif));
        std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
        for (uint32_t ty = 0; ty < p.height; ty += p.tile)
            for (uint32_t tx = 0; tx < p.width; tx += p.tile) {
                // The parts of a tile that lie outside the picture stay zero instead of keeping
                // the previous tile's pixels.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t r = 0; r < p.tile && ty + r < p.height; ++r) {
                    // Called again for the same row in each tile across the page, so the
                    // callback's result must depend on nothing but `y`.
                    row(ty + r, line);
                    // The tile's left edge as a byte offset, exact because TIFF tile widths are
                    // multiples of 16. With 40 bilevel pixels a line has 5 bytes; the tile at x =
                    // 32 starts at byte 4, so one byte is copied although a tile row holds two.
                    const size_t from = size_t(tx) * p.bits / 8;
                    std::copy_n(line.begin() + std::ptrdiff_t(from), std::min(tileRow, line.size() - from),
                                tile.begin() + std::ptrdiff_t(r * tileRow));
                }
                TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
            }
    } else {
        for (uint32_t y = 0; y < p.height; ++y) {
            row(y, line);
            TIFFWriteScanline(tif, line.data(), y, 0);
        }
    }
    TIFFClose(tif);
}

// Sets the value of field `tag` in the first directory of a little-endian
// classic TIFF (a LONG value that fits the entry).
void PatchField(const std::string& fileName, uint16_t tag, uint32_t value) {
    std::string b = test::ReadFileBytes(fileName);
    // The casts to uint8_t stop bytes of 0x80 and above from being extended with ones where char
    // is signed.
    auto u16 = [&](size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); };
    // Reads the low three bytes of the directory's offset, which is enough for a directory below
    // 16 MiB, as in the small files written here.
    const size_t ifd = size_t(uint8_t(b[4])) | size_t(uint8_t(b[5])) << 8 | size_t(uint8_t(b[6])) << 16;
    for (size_t i = 0, n = u16(ifd); i < n; ++i) {
        // An entry takes 12 bytes, after the 2 that hold the number of entries: tag, type, count,
        // then the value at byte 8.
        const size_t e = ifd + 2 + 12 * i;
        if (u16(e) != tag) continue;
        // The field may have been written as a 16-bit SHORT, so its type is changed to match the
        // four value bytes. The count is left alone and has to be 1.
        b[e + 2] = 4, b[e + 3] = 0;  // LONG
        for (int k = 0; k < 4; ++k) b[e + 8 + size_t(k)] = char(value >> (8 * k));
    }
    test::WriteFileBytes(fileName, b);
}

constexpr uint64_t kMiB = 1ull << 20;

TEST(TiffHostile, TilesAreReadOneAtATimeIntoThePicture) {
    TempDir dir;
    // 16-bit tiles whose length claims 2^31 rows: one tile row is enough.
    const std::string claim = dir.File("claim.tif");
    WritePage(claim, {16, 16, 16, SAMPLEFORMAT_UINT, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK, 16},
              [](uint32_t y, std::vector<uint8_t>& row) {
                  // The upper byte of each sample carries y * 16 + x, which stays below 256 on 16
                  // x 16 pixels. It is the second byte on a little-endian machine, the order in
                  // which libtiff writes by default.
                  for (size_t x = 0; x < 16; ++x) row[2 * x] = 0, row[2 * x + 1] = uint8_t(y * 16 + x);
              });
    // A row of this tile is 32 bytes, so a buffer for the claimed 2^31 rows would take 64 GiB, far
    // beyond the 100 MiB the child may use.
    PatchField(claim, TIFFTAG_TILELENGTH, 0x80000000u);
    EXPECT_EQ(test::WithinMemory(100 * kMiB,
                                 [&] {
                                     auto g = LoadTiff(claim);
                                     // Pixel (5, 3) was stored as 3 * 16 + 5 = 53, the number
                                     // expected at the end of the answer.
                                     return std::to_string(g->Width()) + "x" + std::to_string(g->Height()) + " " +
                                            std::to_string(g->GetRGB(5, 3).Red);
                                 }),
              "16x16 53");

    // A Group 4 page of 16384 x 16384 in tiles: 32 MiB as a bilevel
    // picture, 1 GiB through a 32-bit rendering. One diagonal line per tile.
    const std::string one = dir.File("one.tif");
    WritePage(one, {256, 256, 1, SAMPLEFORMAT_UINT, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 256},
              [](uint32_t y, std::vector<uint8_t>& row) {
                  std::fill(row.begin(), row.end(), 0);
                  // Sets the bit for pixel (y, y): row 9 gets 0x40 in byte 1, which is pixel 9.
                  row[y / 8] = uint8_t(0x80 >> (y % 8));
              });
    std::vector<std::vector<uint8_t>> raw = RawPieces(one, 0);
    // The page must come back as exactly one encoded tile, because that piece is used for the
    // whole big page below.
    ASSERT_EQ(raw.size(), 1u);
    const std::string big = dir.File("big.tif");
    TIFF* tif = TIFFOpen(big.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16384);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16384);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 256);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 256);
    // The page has 64 * 64 = 4096 tiles. Group 4 codes a tile without reference to its neighbours,
    // so the same encoded bytes serve for each and nothing is encoded again.
    for (uint32_t i = 0; i < TIFFNumberOfTiles(tif); ++i)
        TIFFWriteRawTile(tif, i, raw[0].data(), tmsize_t(raw[0].size()));
    TIFFClose(tif);
    EXPECT_EQ(
        test::WithinMemory(100 * kMiB,
                           [&] {
                               auto g = LoadTiff(big);
                               std::string seen = std::to_string(g->Width()) + "x" + std::to_string(g->Height());
                               // Within its tile a pixel is black when x and y are equal: (300,
                               // 300) is (44, 44) and (16383, 16383) is (255, 255), both black,
                               // while (1, 0) and (16383, 0), which is (255, 0), are white.
                               for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {300, 300}, {16383, 16383}, {16383, 0}})
                                   seen += g->GetRGB(x, y).Red ? " white" : " black";
                               return seen;
                           }),
        "16384x16384 black white black black white");
}

TEST(TiffHostile, GreyDepthsThatCannotBeShownEndInAnError) {
    TempDir dir;
    // Depths the loader does take, such as 8 and 16 bits, are left out.
    for (uint16_t bits : {3, 5, 6, 7, 12, 17, 24, 32, 64}) {
        SCOPED_TRACE(bits);
        const std::string file = dir.File("grey.tif");
        WritePage(file, {64, 16, bits},
                  [](uint32_t, std::vector<uint8_t>& row) { std::fill(row.begin(), row.end(), 0x5A); });
        try {
            LoadTiff(file);
            ADD_FAILURE() << "loaded";
        } catch (const ETiffError& e) {
            // The depth is part of the text, so this also shows that the file was refused for its
            // depth and not for something else.
            EXPECT_EQ(e.Message(), "ETiffError TIFFReadRGBAImage: Sorry, can not handle images with " +
                                       std::to_string(bits) + "-bit samples");
        }
    }
    const std::string floats = dir.File("float.tif");
    // 16 bits a sample would load as whole numbers; here it is the sample format alone that rules
    // the page out.
    WritePage(floats, {64, 16, 16, SAMPLEFORMAT_IEEEFP},
              [](uint32_t, std::vector<uint8_t>& row) { std::fill(row.begin(), row.end(), 0x3C); });
    EXPECT_THROW(LoadTiff(floats), ETiffError);
}

TEST(TiffHostile, ThousandsOfPagesAreWalkedOnce) {
    TempDir dir;
    const std::string file = dir.File("pages.tif");
    constexpr int kPages = 5000;
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    for (int p = 0; p < kPages; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        // The pixel tells the pages apart: page number n, from 1, holds (n - 1) % 256.
        uint8_t value = uint8_t(p);
        TIFFWriteScanline(tif, &value, 0, 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    TTiffGraphic all;
    all.MultiLoad = true;
    all.LoadFromFile(file);
    ASSERT_EQ(all.FrameCount(), kPages);
    // Page 4321 was written with p = 4320, and 4320 % 256 is 224. The same page is then fetched as
    // a single image, which must agree with the frame.
    EXPECT_EQ(all.GetFrame(4321).GetRGB(0, 0).Red, 4320 % 256);
    EXPECT_EQ(LoadTiff(file, 4321)->GetRGB(0, 0).Red, 4320 % 256);

    auto page = LoadDocumentPage(file, 2);
    // Page 2 held the value 1, so a 7 can only come from the shown picture.
    page->SetRGB(0, 0, MakeRgb(7, 7, 7));
    TMemoryStream out;
    page->SaveDocumentToStream(out, *page->SourceDocument);
    TTiffGraphic counter;
    EXPECT_EQ(counter.GetImageCount(out), kPages);
    // SingleLoadFromStream takes the file to begin at the stream's position, so it is set back
    // before each load.
    out.SetPosition(0);
    TTiffGraphic second;
    second.SingleLoadFromStream(out, 2);
    EXPECT_EQ(second.GetRGB(0, 0).Red, 7);
    out.SetPosition(0);
    second.SingleLoadFromStream(out, kPages);
    // The last page holds 4999 % 256 = 135, which shows that the pages after the replaced one kept
    // their place.
    EXPECT_EQ(second.GetRGB(0, 0).Red, (kPages - 1) % 256);
}

// A page that shares its one big strip with 39 others: loading its first
// page and saving the document decode that page alone.
TEST(TiffHostile, OnePageOfADocumentCostsOnePage) {
    TempDir dir;
    const std::string one = dir.File("one.tif");
    WritePage(one, {4000, 4000, 8, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE},
              [](uint32_t y, std::vector<uint8_t>& row) { std::fill(row.begin(), row.end(), uint8_t(y)); });
    std::vector<std::vector<uint8_t>> raw = RawPieces(one, 0);
    // One strip for the whole page is needed, since the file below writes raw[0] as the entire
    // page.
    ASSERT_EQ(raw.size(), 1u);
    const std::string file = dir.File("forty.tif");
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    for (int p = 0; p < 40; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4000);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4000);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        // A page is one strip, so decoding any of its rows means decoding 4000 x 4000 bytes.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4000);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        // The encoded bytes are reused, so building the file compresses the picture once and not
        // forty times.
        TIFFWriteRawStrip(tif, 0, raw[0].data(), tmsize_t(raw[0].size()));
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    // 16 MB a page; forty of them would be 640 MB.
    EXPECT_EQ(test::WithinMemory(100 * kMiB,
                                 [&] {
                                     // Everything costly happens inside the child, so the limit
                                     // covers the load, the stamp and the save together.
                                     auto page = LoadDocumentPage(file, 1);
                                     Stamp(*page);
                                     TMemoryStream out;
                                     page->SaveDocumentToStream(out, *page->SourceDocument);
                                     TTiffGraphic counter;
                                     // The answer joins the page count with pixel (100, 200). Rows
                                     // hold their own number, hence 200, and the stamp starts at
                                     // column 1333, well clear of it.
                                     return std::to_string(counter.GetImageCount(out)) + " " +
                                            std::to_string(page->GetRGB(100, 200).Red);
                                 }),
              "40 200");
}

// Readers agree that a min-is-black fax page shows 1 as white, in strips
// and in tiles alike.
TEST(TiffLoad, FaxPagesTakeTheirPhotometricAsStated) {
    TempDir dir;
    for (uint16_t photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE})
        for (uint32_t tile : {0u, 16u}) {
            SCOPED_TRACE(std::to_string(photometric) + " tile " + std::to_string(tile));
            const std::string file = dir.File("fax.tif");
            WritePage(file, {40, 20, 1, SAMPLEFORMAT_UINT, COMPRESSION_CCITTFAX4, photometric, tile},
                      [](uint32_t y, std::vector<uint8_t>& row) {
                          std::fill(row.begin(), row.end(), 0);
                          row[0] = y < 10 ? 0xFF : 0;  // set bits: the first 8 pixels of the top half
                      });
            auto g = LoadTiff(file);
            ASSERT_EQ(g->ImageFormat(), ifBlackWhite);
            // The same stored bits must show as opposite colours under the two photometrics.
            const TRgb set = photometric == PHOTOMETRIC_MINISBLACK ? MakeRgb(255, 255, 255) : MakeRgb(0, 0, 0);
            const TRgb clear = photometric == PHOTOMETRIC_MINISBLACK ? MakeRgb(0, 0, 0) : MakeRgb(255, 255, 255);
            // The three pixels are one inside the set block, one below it and one to its right, so
            // the block's place is checked along with the colours.
            EXPECT_EQ(g->GetRGB(3, 4), set);
            EXPECT_EQ(g->GetRGB(3, 15), clear);
            EXPECT_EQ(g->GetRGB(30, 4), clear);
            // Pillow converts to 8-bit grey and prints two of the same pixels, "255 0" for
            // min-is-black and "0 255" for min-is-white.
            const std::string pillow = test::RunPython(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('L')
print(im.getpixel((3, 4)), im.getpixel((3, 15)), end='')
)",
                                                       {file});
            EXPECT_EQ(pillow, std::to_string(set.Red) + " " + std::to_string(clear.Red));
        }
}

// Pillow leaves BitsPerSample out of bilevel files; code 8 is what libtiff's
// tools and Pillow write for Deflate. Both load, and their stamped pictures
// save into files libtiff's tools accept.
TEST(TiffLoad, CommonWritersFilesLoadAndSaveBack) {
    TempDir dir;
    const std::string bilevel = dir.File("pillow-bilevel.tif");
    const std::string deflate = dir.File("pillow-deflate.tif");
    test::RunPython(R"(
import sys
from PIL import Image
im = Image.new('1', (37, 11))
for x in range(37):
    for y in range(11):
        im.putpixel((x, y), 1 if (x + y) % 3 == 0 else 0)
im.save(sys.argv[1])
Image.new('RGB', (20, 9), (200, 30, 60)).save(sys.argv[2], compression='tiff_adobe_deflate')
)",
                    {bilevel, deflate});
    // Confirms what the test is built on: if Pillow wrote the tag after all, the file would not
    // show how a missing one is handled.
    ASSERT_EQ(TiffInfo(bilevel).find("Bits/Sample"), std::string::npos) << TiffInfo(bilevel);
    ASSERT_NE(TiffInfo(deflate).find("AdobeDeflate"), std::string::npos) << TiffInfo(deflate);
    for (const std::string& file : {bilevel, deflate}) {
        SCOPED_TRACE(file);
        auto g = LoadTiff(file);
        if (file == bilevel) {
            EXPECT_EQ(g->ImageFormat(), ifBlackWhite);
            // The script sets a pixel where x + y divides by 3, so (0, 0) and (2, 1) are white and
            // (1, 0) is black.
            EXPECT_EQ(g->GetRGB(0, 0), MakeRgb(255, 255, 255));
            EXPECT_EQ(g->GetRGB(1, 0), MakeRgb(0, 0, 0));
            EXPECT_EQ(g->GetRGB(2, 1), MakeRgb(255, 255, 255));
        } else {
            EXPECT_EQ(g->Compression(), tcZLib);
            // The last pixel of the 20 x 9 picture, so the data was decoded to its end.
            EXPECT_EQ(g->GetRGB(19, 8), MakeRgb(200, 30, 60));
        }
        // Saving has to encode changed pixels, and the reload is compared with the stamped
        // picture.
        Stamp(*g);
        const std::string out = dir.File("out.tif");
        g->SaveToFile(out);
        EXPECT_EQ(TiffInfo(out).find("exit status"), std::string::npos) << TiffInfo(out);
        EXPECT_EQ(Differences(LoadTiff(out), g), 0);
    }
}

TEST(TiffFormat, RegisteredForTifAndTiff) {
    for (const char* name : {"PHOTO.TIF", "scan.tiff"}) {
        auto g = CreateGraphicForFile(name);
        EXPECT_STREQ(g->ClassName(), "TTiffGraphic");
    }
    // Stays true once an entry matches, so the entry's place in the table does not matter. The
    // extension is compared in upper case, as the table keeps it.
    bool described = false;
    for (const TFormatEntry& e : RegisteredFormats())
        described |= e.Extension == "TIFF" && e.Description == "TIFF file";
    EXPECT_TRUE(described);
}

}  // namespace
}  // namespace sw
