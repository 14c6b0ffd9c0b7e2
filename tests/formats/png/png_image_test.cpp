/*
 * Loads, saves, copies, resizes and draws TPngImage pictures, then compares the results with fixed
 * hashes, with Pillow's reading of the same file, or with small pictures worked out by hand. The
 * helpers at the top reach pixels through Scanline and AlphaScanline, so colour (three bytes a
 * pixel) and alpha (one byte a pixel) are checked as two separate planes. Several tests load or
 * assign into a picture that already holds something, because what a failed load leaves behind,
 * and what a successful one replaces, is part of the contract. Files written by the tests go into
 * a TempDir, while Fixture names the stored samples.
 */
#include "formats/png/png_image.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/dib_graphic.h"
#include "image/stream.h"
#include "run_python.h"
#include "test_support.h"

namespace sw {
namespace {

using test::Fixture;
using test::ReadFileBytes;
using test::TempDir;

// This is 64-bit FNV-1a: each byte is XORed in before the multiplication, and overflow wraps as
// unsigned arithmetic does. Passing the last result back as h continues the hash, so rows hashed
// one after another give the same value as one joined buffer.
uint64_t Fnv(const uint8_t* data, size_t size, uint64_t h = 0xcbf29ce484222325ull) {
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
    return h;
}

// Rows are fetched one at a time and only Width * 3 bytes of each are hashed, so bytes after the
// pixels of a row cannot change the result. The size itself is not hashed, which is why the
// callers compare width and height separately.
uint64_t ColourHash(const TPngImage& img) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int y = 0; y < img.Height(); ++y) h = Fnv(img.Scanline(y), static_cast<size_t>(img.Width()) * 3, h);
    return h;
}

// A picture without alpha gives 0, the value that the rows of kSuite without alpha carry. The
// early return also keeps the loop from reading through the null pointer that AlphaScanline gives
// for such a picture.
uint64_t AlphaHash(const TPngImage& img) {
    if (!img.HasAlpha()) return 0;
    uint64_t h = 0xcbf29ce484222325ull;
    for (int y = 0; y < img.Height(); ++y) h = Fnv(img.AlphaScanline(y), static_cast<size_t>(img.Width()), h);
    return h;
}

// A negative alpha, the default, leaves the alpha plane alone. An alpha of 0 or more needs a
// picture created with alpha, since there is no row to write to otherwise. Neither x nor y is
// checked against the size.
void SetPixel(TPngImage& img, int x, int y, TRgb c, int alpha = -1) {
    uint8_t* p = img.Scanline(y) + 3 * x;
    p[0] = c.Blue, p[1] = c.Green, p[2] = c.Red;
    if (alpha >= 0) img.AlphaScanline(y)[x] = static_cast<uint8_t>(alpha);
}

// The braces fill the colour in the byte order of the row, blue first, mirroring SetPixel. The
// fourth member is set to 0 so that the result can be compared with a MakeRgb value.
TRgb PixelAt(const TPngImage& img, int x, int y) {
    const uint8_t* p = img.Scanline(y) + 3 * x;
    return TRgb{p[0], p[1], p[2], 0};
}

// Expected planes come from a separate decode of the files (zlib and the
// unfiltering written out by hand): colour as blue, green, red with grey
// spread to all three, 16-bit samples cut to their high byte, low grey
// depths scaled to 0..255, palette indices past the palette black.
struct SuiteCase {
    // Path below the pngsuite fixture directory; the test adds that prefix.
    const char* file;
    int width, height;
    bool alpha;
    // Results of ColourHash and AlphaHash for the expected planes; alphaHash is 0 where alpha is
    // false.
    uint64_t colour, alphaHash;
};

// The basi files are the interlaced twins of the basn files with the same ending, so a pair such
// as basn2c16 and basi2c16 must share its hashes. If only the basi row fails, look at the
// interlace passes and not at the sample conversion.
const SuiteCase kSuite[] = {
    {"basn0g01.png", 32, 32, false, 0x16a22971f6e37aa3ull, 0},
    {"basi0g01.png", 32, 32, false, 0x16a22971f6e37aa3ull, 0},
    {"basn0g02.png", 32, 32, false, 0x2e766409b1ffd325ull, 0},
    {"basn0g04.png", 32, 32, false, 0x9c902896caa85aa5ull, 0},
    {"basn0g08.png", 32, 32, false, 0x2baa095f16b61881ull, 0},
    {"basn0g16.png", 32, 32, false, 0x662cf84069eb1c09ull, 0},
    {"basn2c08.png", 32, 32, false, 0xce7ec79480c2e125ull, 0},
    {"basn2c16.png", 32, 32, false, 0xaa3a86a9125195c5ull, 0},
    {"basi2c16.png", 32, 32, false, 0xaa3a86a9125195c5ull, 0},
    {"basn3p01.png", 32, 32, false, 0xe4944e1db6940325ull, 0},
    {"basn3p02.png", 32, 32, false, 0x83de4085c5826a25ull, 0},
    {"basn3p04.png", 32, 32, false, 0x38519a420aea32c5ull, 0},
    {"basi3p04.png", 32, 32, false, 0x38519a420aea32c5ull, 0},
    {"basn3p08.png", 32, 32, false, 0x98a6fcade3bf6735ull, 0},
    {"basn4a08.png", 32, 32, true, 0x6b19bae66df186c5ull, 0x6d28aff805849ca5ull},
    {"basn4a16.png", 32, 32, true, 0x01613a57576421fdull, 0x405d01aa87a2a265ull},
    {"basi4a16.png", 32, 32, true, 0x01613a57576421fdull, 0x405d01aa87a2a265ull},
    {"basn6a08.png", 32, 32, true, 0xc9e11f25d8db31a5ull, 0x6d28aff805849ca5ull},
    {"basn6a16.png", 32, 32, true, 0xaa6aae841a92ead5ull, 0x405d01aa87a2a265ull},
    {"basi6a08.png", 32, 32, true, 0xc9e11f25d8db31a5ull, 0x6d28aff805849ca5ull},
    {"s01n3p01.png", 1, 1, false, 0xf921091be4163e9eull, 0},
    {"s35i3p04.png", 35, 35, false, 0x09c5f930e9803a3dull, 0},
    {"libpng-testpngs/small-palette-8.png", 256, 1, false, 0x3b86e5731b2a04d5ull, 0},
};

TEST(PngImage, LoadsEveryColourTypeAndDepthAsEightBitColour) {
    for (const auto& c : kSuite) {
        SCOPED_TRACE(c.file);
        TPngImage img;
        img.LoadFromFile(Fixture(std::string("pngsuite/") + c.file));
        EXPECT_EQ(img.Width(), c.width);
        EXPECT_EQ(img.Height(), c.height);
        EXPECT_EQ(img.HasAlpha(), c.alpha);
        // HasAlpha and the row pointer must agree, because other code may test either one before
        // it touches alpha.
        EXPECT_EQ(img.AlphaScanline(0) != nullptr, c.alpha);
        EXPECT_EQ(ColourHash(img), c.colour);
        EXPECT_EQ(AlphaHash(img), c.alphaHash);
        // Loading must not switch on the transparent colour mode, whether or not the file brought
        // alpha.
        EXPECT_FALSE(img.Transparent());
    }
}

// Alpha as Pillow reads it, one byte per pixel as hex. Pillow compares a
// grey file's transparent level with its samples scaled to 8 bits, so below
// 8 bits the level is scaled here the same way first.
std::string PillowAlpha(const std::string& fileName) {
    // Byte 24 of a PNG is the bit depth: 8 signature bytes, 4 for the chunk length, 4 for the type
    // IHDR and 4 each for width and height come before it. As an example of the scaling, a 4-bit
    // level of 5 becomes 5 * 255 // 15 = 85. The script prints no newline, so its output can be
    // compared directly with AlphaHex.
    return test::RunPython(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
t = im.info.get('transparency')
bits = open(sys.argv[1], 'rb').read()[24]
if im.mode == 'L' and isinstance(t, int) and bits < 8:
    level = t * 255 // ((1 << bits) - 1)
    alpha = bytes(0 if v == level else 255 for v in im.getdata())
else:
    alpha = im.convert('RGBA').getchannel('A').tobytes()
print(alpha.hex(), end='')
)",
                           {fileName});
}

// Writes two lower-case digits per pixel, high half first and row by row, which is the form
// Python's hex() gives. An alpha of 128 becomes "80".
std::string AlphaHex(const TPngImage& img) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x) {
            // Without an alpha plane each pixel counts as opaque, as in Pillow's conversion to
            // RGBA.
            uint8_t a = img.HasAlpha() ? img.AlphaScanline(y)[x] : 255;
            hex += digits[a >> 4];
            hex += digits[a & 15];
        }
    return hex;
}

TEST(PngImage, TransparencyOfEveryKindBecomesAlpha) {
    const char* files[] = {
        "tbrn2c08.png",  // RGB transparent colour
        "tbbn0g04.png",  // 4-bit grey transparent level
        "tp1n3p08.png",  // one clear palette entry
        "tm3n3p02.png",  // three alpha levels in the palette
        "tbbn3p08.png",  // palette with partial alpha
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::string name = Fixture(std::string("pngsuite/") + file);
        TPngImage img;
        img.LoadFromFile(name);
        // AlphaHex would write "ff" throughout for a picture without alpha, so the presence of the
        // plane is asserted on its own.
        ASSERT_TRUE(img.HasAlpha());
        EXPECT_FALSE(img.Transparent());
        EXPECT_EQ(AlphaHex(img), PillowAlpha(name));
    }
    // A 16-bit transparent colour matches at its full depth.
    TPngImage wide;
    wide.LoadFromFile(Fixture("pngsuite/tbbn2c16.png"));
    ASSERT_TRUE(wide.HasAlpha());
    // Each comparison adds 0 or 1, so this counts the fully clear pixels. The bounds below ask for
    // at least one clear pixel and at least one that is not, which catches a colour that matches
    // nowhere or everywhere.
    int clear = 0;
    for (int y = 0; y < wide.Height(); ++y)
        for (int x = 0; x < wide.Width(); ++x) clear += wide.AlphaScanline(y)[x] == 0;
    EXPECT_GT(clear, 0);
    EXPECT_LT(clear, wide.Width() * wide.Height());

    // A transparent colour chosen later replaces what the file's tRNS gave;
    // an alpha colour type still refuses one.
    TPngImage keyed;
    keyed.LoadFromFile(Fixture("pngsuite/tp1n3p08.png"));
    // The file was loaded with alpha made from its palette. Choosing a colour must drop that
    // plane, so that the picture never has both kinds of transparency at once.
    keyed.SetTransparent(true);
    keyed.SetTransparentColor(clWhite);
    EXPECT_FALSE(keyed.HasAlpha());
    EXPECT_EQ(keyed.TransparentColor(), clWhite);
    TPngImage alpha;
    alpha.LoadFromFile(Fixture("pngsuite/basn6a08.png"));
    EXPECT_THROW(alpha.SetTransparentColor(clWhite), EPngImageError);
}

TEST(PngImage, DamagedAndForeignFilesRaiseAndKeepThePicture) {
    std::vector<std::string> files = {"xs1n0g01.png", "xs2n0g01.png", "xcrn0g04.png", "xc1n0g08.png",
                                      "xc9n2c08.png", "xd0n2c08.png", "xd3n2c08.png", "xd9n2c08.png",
                                      "xcsn0g01.png", "xhdn0g08.png", "xdtn0g01.png"};
    for (auto& f : files) f = Fixture("pngsuite/" + f);
    files.push_back(Fixture("jpeg/testorig.jpg"));
    // The directory is read at run time, so a sample added there is tested without a change to
    // this list.
    for (const auto& entry : std::filesystem::directory_iterator(Fixture("pngsuite/libpng-crashers")))
        files.push_back(entry.path().string());

    for (const auto& file : files) {
        SCOPED_TRACE(file);
        TPngImage img;
        // Each round starts from a known good picture, so there is something to lose when the
        // second load fails. Its colour hash is the one in the basn6a08 row of kSuite.
        img.LoadFromFile(Fixture("pngsuite/basn6a08.png"));
        // The crashers need only be handled without harm; the rest must fail.
        bool crasher = file.find("libpng-crashers") != std::string::npos;
        try {
            img.LoadFromFile(file);
            // Reaching this line means that the load succeeded, which only the crasher samples may
            // do.
            EXPECT_TRUE(crasher) << "loaded a damaged file";
        } catch (const EPngImageError& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
            // A load that raises must leave the earlier picture whole, both colour and alpha. This
            // holds for crashers that raise too. Decoding straight into the live planes would
            // break it.
            EXPECT_EQ(ColourHash(img), 0xc9e11f25d8db31a5ull);
            EXPECT_TRUE(img.HasAlpha());
        }
    }
    TPngImage img;
    try {
        img.LoadFromFile(Fixture("jpeg/testorig.jpg"));
        // FAIL leaves the test at once if the load did not raise; without it a wrongly accepted
        // file would pass unnoticed.
        FAIL();
    } catch (const EPngImageError& e) {
        // Load errors begin with the file name and ": ", so the whole text is compared here, not
        // just the reason.
        EXPECT_EQ(std::string(e.what()), Fixture("jpeg/testorig.jpg") + ": The file is not a valid PNG image.");
    }
    // A file that cannot be opened raises the stream error and not the PNG one, so callers can
    // tell the two apart.
    EXPECT_THROW(img.LoadFromFile(Fixture("pngsuite/no-such-file.png")), EFOpenError);
}

// Appends one PNG chunk: length, type, data, checksum. The length counts the data alone, while the
// CRC covers type and data together, hence the joined body. type must point to at least four
// characters.
void PutChunk(std::string& out, const char* type, const std::string& data) {
    auto be32 = [&out](uint32_t v) {
        // PNG numbers are big-endian, so the top byte goes out first: 13 becomes 00 00 00 0D.
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
    };
    be32(static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

TEST(PngImage, ClaimedSizesAreCheckedBeforeAllocating) {
    TempDir dir;
    // A valid header for 1,000,000 x 1,000,000 RGB pixels, then hardly any data.
    std::string file = "\x89PNG\r\n\x1a\n";
    // The length 13 is passed because the header contains zero bytes, at which a plain C string
    // would end. 00 0F 42 40 is 1,000,000, and 08 02 means 8 bits per sample and RGB.
    PutChunk(file, "IHDR", std::string("\x00\x0f\x42\x40\x00\x0f\x42\x40\x08\x02\x00\x00\x00", 13));
    // One letter is no valid compressed stream. The size error expected below therefore shows that
    // the header was judged before the pixel data was unpacked.
    PutChunk(file, "IDAT", "x");
    PutChunk(file, "IEND", "");
    test::WriteFileBytes(dir.File("huge.png"), file);
    TPngImage img;
    try {
        img.LoadFromFile(dir.File("huge.png"));
        FAIL();
    } catch (const EPngImageError& e) {
        EXPECT_EQ(std::string(e.what()), dir.File("huge.png") + ": The PNG image is too large.");
    }

    std::string whole = ReadFileBytes(Fixture("pngsuite/basn2c08.png"));
    test::WriteFileBytes(dir.File("cut.png"), whole.substr(0, whole.size() / 2));
    try {
        img.LoadFromFile(dir.File("cut.png"));
        FAIL();
    } catch (const EPngImageError& e) {
        EXPECT_EQ(std::string(e.what()), dir.File("cut.png") + ": The PNG file is truncated.");
    }
    // Both failed loads started from an empty picture, and it must still be empty.
    EXPECT_TRUE(img.Empty());

    // A grey picture of 20000 x 20000 from a kilobyte: below the pixel cap,
    // but far more than deflate could make of what the file holds.
    test::WriteFileBytes(dir.File("bomb.png"), test::GreyPngClaiming(20000, 20000));
    // The header claims 400,000,000 pixels. Deflate expands by at most about 1032 to 1, so a
    // kilobyte can give only about a megabyte, and the file can be refused as truncated without
    // reserving the full picture.
    try {
        img.LoadFromFile(dir.File("bomb.png"));
        FAIL();
    } catch (const EPngImageError& e) {
        EXPECT_EQ(std::string(e.what()), dir.File("bomb.png") + ": The PNG file is truncated.");
    }
    EXPECT_TRUE(img.Empty());
}

TEST(PngImage, SavesAndLoadsBackColourAlphaAndTransparentColour) {
    TempDir dir;
    TPngImage rgba;
    rgba.CreateBlank(7, 5, true);
    // The values differ from pixel to pixel and stay within a byte: the largest alpha is 6 * 36 +
    // 4 = 220. The width of 7 gives rows of 21 bytes, not a multiple of four, so a mix-up of row
    // length and row spacing would show.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) SetPixel(rgba, x, y, MakeRgb(uint8_t(x * 30), uint8_t(y * 40), 7), x * 36 + y);
    rgba.SaveToFile(dir.File("rgba.png"));
    TPngImage back;
    back.LoadFromFile(dir.File("rgba.png"));
    EXPECT_EQ(back.Width(), 7);
    EXPECT_EQ(back.Height(), 5);
    // Pixel (0, 0) has alpha 0 and the colour (0, 0, 7), so equal hashes also mean that colour
    // under clear pixels survives saving.
    EXPECT_EQ(ColourHash(back), ColourHash(rgba));
    ASSERT_TRUE(back.HasAlpha());
    EXPECT_EQ(AlphaHash(back), AlphaHash(rgba));

    TPngImage rgb;
    rgb.CreateBlank(3, 2, false);
    SetPixel(rgb, 1, 1, MakeRgb(255, 0, 0));
    rgb.SetTransparent(true);
    rgb.SetTransparentColor(clRed);
    rgb.SaveToFile(dir.File("rgb.png"));
    back.LoadFromFile(dir.File("rgb.png"));
    // The transparent colour comes back as alpha, 0 exactly on that colour.
    ASSERT_TRUE(back.HasAlpha());
    // The keyed pixel keeps its red under alpha 0; only its visibility changes.
    EXPECT_EQ(PixelAt(back, 1, 1), MakeRgb(255, 0, 0));
    EXPECT_EQ(back.AlphaScanline(1)[1], 0);
    EXPECT_EQ(back.AlphaScanline(0)[0], 255);
}

TEST(PngImage, FailedSaveLeavesTheExistingFile) {
    TempDir dir;
    std::string name = dir.File("keep.png");
    test::WriteFileBytes(name, "old contents");
    TPngImage empty;
    // An empty picture has nothing to write and must be refused before the target is touched.
    // Opening the file for writing first would already have destroyed the old contents.
    EXPECT_THROW(empty.SaveToFile(name), EPngImageError);
    EXPECT_EQ(ReadFileBytes(name), "old contents");
    TPngImage img;
    img.CreateBlank(2, 2, false);
    // The directory was never created, so here the output cannot be opened, which raises a stream
    // error and not a PNG error.
    EXPECT_THROW(img.SaveToFile(dir.File("missing/out.png")), EStreamError);
}

TEST(PngImage, AssignIsAnIndependentCopy) {
    TPngImage a, b;
    a.CreateBlank(4, 3, true);
    SetPixel(a, 2, 1, MakeRgb(9, 8, 7), 100);
    b.Assign(a);
    // Changing the source after the copy shows up shared pixel storage: if the planes were shared,
    // b would change as well.
    SetPixel(a, 2, 1, MakeRgb(1, 1, 1), 5);
    EXPECT_EQ(PixelAt(b, 2, 1), MakeRgb(9, 8, 7));
    EXPECT_EQ(b.AlphaScanline(1)[2], 100);

    TPngImage rgb;
    rgb.CreateBlank(2, 2, false);
    rgb.SetTransparent(true);
    rgb.SetTransparentColor(clRed);
    // b still has the alpha plane from the first copy. Assign must remove it and take over the
    // transparent colour with its switch, not merge the two states.
    b.Assign(rgb);
    EXPECT_FALSE(b.HasAlpha());
    EXPECT_EQ(b.AlphaScanline(0), nullptr);
    EXPECT_TRUE(b.Transparent());
    EXPECT_EQ(b.TransparentColor(), clRed);
}

TEST(PngImage, ResizeKeepsTopLeftAndFillsBlackOpaque) {
    TPngImage img;
    img.CreateBlank(4, 3, true);
    // The first colour value encodes the position, so pixel (3, 1) holds 31 and a shifted row or
    // column is noticed. Alpha 7 is distinct from the 255 expected in the new area.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) SetPixel(img, x, y, MakeRgb(uint8_t(10 * x + y), 1, 2), 7);
    // The width grows while the height shrinks, so one call covers both filling and cutting. The
    // old rows are shorter than the new ones and cannot be copied as one block.
    img.Resize(6, 2);
    ASSERT_EQ(img.Width(), 6);
    ASSERT_EQ(img.Height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            if (x < 4) {
                EXPECT_EQ(PixelAt(img, x, y), MakeRgb(uint8_t(10 * x + y), 1, 2));
                EXPECT_EQ(img.AlphaScanline(y)[x], 7);
            } else {
                EXPECT_EQ(PixelAt(img, x, y), MakeRgb(0, 0, 0));
                EXPECT_EQ(img.AlphaScanline(y)[x], 255);
            }
        }

    // A size of zero in either direction and a negative width are refused.
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-1, 5}}) {
        try {
            img.Resize(w, h);
            FAIL() << w << "x" << h;
        } catch (const EPngImageError& e) {
            EXPECT_STREQ(e.what(), "The new size provided for image resizing is invalid.");
        }
    }
    // The refused calls must not have altered the picture; it keeps the width from the successful
    // Resize.
    EXPECT_EQ(img.Width(), 6);
}

TEST(PngImage, TransparentColourIsRefusedForAlphaPictures) {
    TPngImage img;
    img.CreateBlank(2, 2, true);
    try {
        img.SetTransparentColor(clWhite);
        FAIL();
    } catch (const EPngImageError& e) {
        EXPECT_STREQ(e.what(),
                     "Setting bit transparency color is not allowed for png images containing alpha value for each "
                     "pixel (COLOR_RGBALPHA and COLOR_GRAYSCALEALPHA)");
    }
    // Creating the picture anew without alpha lifts the refusal for the same object. clNone is
    // then stored and handed back as it is, not turned into a real colour.
    img.CreateBlank(2, 2, false);
    img.SetTransparentColor(clNone);
    EXPECT_EQ(img.TransparentColor(), clNone);
}

// A 2 x 2 picture: red, green / blue, white.
void MakeQuad(TPngImage& img, bool alpha) {
    img.CreateBlank(2, 2, alpha);
    SetPixel(img, 0, 0, MakeRgb(255, 0, 0));
    SetPixel(img, 1, 0, MakeRgb(0, 255, 0));
    SetPixel(img, 0, 1, MakeRgb(0, 0, 255));
    SetPixel(img, 1, 1, MakeRgb(255, 255, 255));
}

TEST(PngImage, DrawStretchesWithTheNearestPixelInsideTheTarget) {
    TPngImage quad;
    MakeQuad(quad, false);
    TDibGraphic dest;
    test::MakeSolid(dest, 6, 6, MakeRgb(50, 50, 50));
    // Partly outside the target: only the part inside is drawn.
    dest.Canvas().StretchDraw(TRect{-2, 2, 6, 10}, quad);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            TRgb want = MakeRgb(50, 50, 50);
            if (y >= 2) {
                // The 2 x 2 picture is stretched over 8 x 8, so each source pixel covers 4 x 4.
                // Adding 2 undoes the left edge of -2: target column 1 is 3 steps in and still
                // red, column 2 is 4 steps in and already green. Scaling from the clipped edge
                // instead would move that border.
                bool right = x + 2 >= 4, bottom = y - 2 >= 4;
                want = bottom ? (right ? MakeRgb(255, 255, 255) : MakeRgb(0, 0, 255))
                              : (right ? MakeRgb(0, 255, 0) : MakeRgb(255, 0, 0));
            }
            EXPECT_EQ(dest.GetRGB(x, y), want);
        }

    // An inverted rectangle draws nothing.
    test::MakeSolid(dest, 6, 6, MakeRgb(50, 50, 50));
    quad.Draw(dest.Canvas(), TRect{4, 4, 0, 0});
    EXPECT_EQ(dest.GetRGB(1, 1), MakeRgb(50, 50, 50));
}

TEST(PngImage, DrawLeavesOutTheTransparentColourOrBlendsByAlpha) {
    TPngImage quad;
    MakeQuad(quad, false);
    quad.SetTransparent(true);
    quad.SetTransparentColor(clNone);  // white
    TDibGraphic dest;
    test::MakeSolid(dest, 2, 2, MakeRgb(50, 60, 70));
    quad.Draw(dest.Canvas(), TRect{0, 0, 2, 2});
    EXPECT_EQ(dest.GetRGB(0, 0), MakeRgb(255, 0, 0));
    // White is left out, so the background of the target shows through unchanged.
    EXPECT_EQ(dest.GetRGB(1, 1), MakeRgb(50, 60, 70));

    TPngImage soft;
    MakeQuad(soft, true);
    // The four alphas cover clear, opaque and two levels between. Over black the result is colour
    // * alpha / 255, so blue at 128 gives 128 and white at 51 gives 51 in each channel.
    soft.AlphaScanline(0)[0] = 0;
    soft.AlphaScanline(0)[1] = 255;
    soft.AlphaScanline(1)[0] = 128;
    soft.AlphaScanline(1)[1] = 51;
    test::MakeSolid(dest, 2, 2, MakeRgb(0, 0, 0));
    soft.Draw(dest.Canvas(), TRect{0, 0, 2, 2});
    EXPECT_EQ(dest.GetRGB(0, 0), MakeRgb(0, 0, 0));
    EXPECT_EQ(dest.GetRGB(1, 0), MakeRgb(0, 255, 0));
    EXPECT_EQ(dest.GetRGB(0, 1), MakeRgb(0, 0, 128));
    EXPECT_EQ(dest.GetRGB(1, 1), MakeRgb(51, 51, 51));

    // A palette target takes the nearest entry of the blended colour.
    test::MakeSolid(dest, 2, 2, MakeRgb(0, 0, 0), ifColor256);
    soft.Draw(dest.Canvas(), TRect{0, 0, 2, 2});
    EXPECT_EQ(dest.GetRGB(0, 0), MakeRgb(0, 0, 0));
    EXPECT_EQ(dest.GetRGB(1, 0), MakeRgb(0, 255, 0));
}

TEST(PngImage, DrawOntoAPngPaintsColourAndKeepsItsAlpha) {
    TPngImage quad, target;
    MakeQuad(quad, false);
    target.CreateBlank(4, 4, true);
    // A lone odd alpha value in the corner shows whether drawing writes to the alpha plane; the
    // opaque quad painted over it must not reset it to 255.
    target.AlphaScanline(3)[3] = 9;
    target.Canvas().StretchDraw(TRect{0, 0, 4, 4}, quad);
    EXPECT_EQ(PixelAt(target, 0, 0), MakeRgb(255, 0, 0));
    EXPECT_EQ(PixelAt(target, 3, 3), MakeRgb(255, 255, 255));
    EXPECT_EQ(target.AlphaScanline(3)[3], 9);
    EXPECT_EQ(target.AlphaScanline(0)[0], 255);

    target.Canvas().Brush.Color = clRed;
    // The rectangle runs far past the 4 x 4 picture, and only pixel (3, 3) lies inside both. Its
    // neighbour (2, 2) stays white, which fixes the left and top edges of the fill.
    target.Canvas().FillRect(TRect{3, 3, 10, 10});
    EXPECT_EQ(PixelAt(target, 3, 3), MakeRgb(255, 0, 0));
    EXPECT_EQ(PixelAt(target, 2, 2), MakeRgb(255, 255, 255));
}

}  // namespace
}  // namespace sw
