// Two-colour and grey pictures whose palette is not the standard one, saved
// by every writer that takes them and judged by Pillow: no pixel may change
// colour where the format can hold it, and none may come out inverted.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "formats/jpeg/jpeg.h"
#include "formats/png/png.h"
#include "formats/pnm/pnm.h"
#include "image/format_table.h"
#include "run_python.h"
#include "test_support.h"

namespace sw {
namespace {

// Each pixel's colour as Pillow reads the file: "R,G,B" separated by blanks,
// after the file's mode and colour type.
std::string PillowPixels(const std::string& fileName) {
    return test::RunPython(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.mode)
print(' '.join('%d,%d,%d' % p for p in im.convert('RGB').getdata()))
)",
                           {fileName});
}

std::string Expected(const std::string& mode, const TDibGraphic& img, bool blackOrWhite) {
    std::ostringstream out;
    out << mode << "\n";
    for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x) {
            TRgb c = img.GetRGB(x, y);
            if (blackOrWhite) {
                int v = c.Red + c.Green + c.Blue < 383 ? 0 : 255;
                c = MakeRgb(uint8_t(v), uint8_t(v), uint8_t(v));
            }
            out << (x || y ? " " : "") << int(c.Red) << "," << int(c.Green) << "," << int(c.Blue);
        }
    out << "\n";
    return out.str();
}

// A picture of `format` with `palette` (the rest of its entries black),
// every index it can hold used in a pattern.
void MakePicture(TDibGraphic& img, TImageFormat format, const std::vector<TRgb>& palette) {
    TMaxLogPalette pal{};
    pal.palVersion = 0x300;
    const int count = 1 << ImageFormatBitCount(format);
    pal.palNumEntries = static_cast<uint16_t>(count);
    for (size_t i = 0; i < palette.size(); ++i)
        pal.palPalEntry[i] = TPaletteEntry{palette[i].Red, palette[i].Green, palette[i].Blue, 0};
    img.NewImage(11, 5, format, &pal, 72, 72);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 11; ++x)
            img.SetPaletteIndex(x, y, uint8_t((x + 3 * y) % std::min<int>(count, int(palette.size()))));
}

TEST(PaletteWriters, NonStandardPalettesKeepEveryPixelsColour) {
    const TRgb black = MakeRgb(0, 0, 0), white = MakeRgb(255, 255, 255);
    struct Case {
        const char* what;
        TImageFormat format;
        std::vector<TRgb> palette;
    } cases[] = {
        {"white, black", ifBlackWhite, {white, black}},
        {"black, white", ifBlackWhite, {black, white}},
        {"red, yellow", ifBlackWhite, {MakeRgb(255, 0, 0), MakeRgb(255, 255, 0)}},
        {"dark blue, light grey", ifBlackWhite, {MakeRgb(0, 0, 140), MakeRgb(200, 200, 200)}},
        {"16 greys, reversed", ifGray16, {}},
        {"256 colours as greys", ifGray256, {}},
    };
    for (int i = 0; i < 16; ++i)
        cases[4].palette.push_back(MakeRgb(uint8_t(255 - 17 * i), uint8_t(255 - 17 * i), uint8_t(255 - 17 * i)));
    for (int i = 0; i < 256; ++i) cases[5].palette.push_back(MakeRgb(uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)));

    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDibGraphic picture;
        MakePicture(picture, c.format, c.palette);
        const bool standard = c.format == ifBlackWhite && c.palette[0] == black && c.palette[1] == white;

        // PNG holds every colour: grey only for the standard palette.
        const std::string png = dir.File("a.png");
        auto pngWriter = CreateGraphicForFile(png);
        pngWriter->Assign(&picture);
        pngWriter->SaveToFile(png);
        EXPECT_EQ(PillowPixels(png), Expected(standard ? "1" : "P", picture, false));

        // PBM holds black and white only: each pixel the nearer of the two.
        // PGM holds greys: each pixel its colour's grey level.
        for (TPpmMode mode : {pmAscii, pmBinary}) {
            SCOPED_TRACE(mode == pmAscii ? "plain" : "binary");
            const std::string pnm = dir.File(c.format == ifBlackWhite ? "a.pbm" : "a.pgm");
            TPpmGraphic writer;
            writer.Assign(&picture);
            writer.Mode = mode;
            writer.SaveToFile(pnm);
            if (c.format == ifBlackWhite) {
                EXPECT_EQ(PillowPixels(pnm), Expected("1", picture, true));
            } else {
                std::string got = PillowPixels(pnm);
                ASSERT_EQ(got.substr(0, 2), "L\n");
                if (c.format == ifGray16) {
                    // Grey levels of greys are the greys themselves.
                    EXPECT_EQ(got, Expected("L", picture, false));
                } else {
                    // Colours: their luma as Pillow takes it from the PNG.
                    std::string worst = test::RunPython(R"(
import sys
from PIL import Image
a = Image.open(sys.argv[1]).convert('L').getdata()
b = Image.open(sys.argv[2]).getdata()
print(max(abs(x - y) for x, y in zip(a, b)))
)",
                                                        {png, pnm});
                    EXPECT_LE(std::stoi(worst), 1);
                }
            }
        }

        // JPEG holds greys too: the grey levels, not the indexes, go in
        // (within what the coding loses at the best quality).
        if (c.format == ifGray256) {
            const std::string jpg = dir.File("a.jpg");
            TJpegGraphic writer;
            writer.Assign(&picture);
            writer.SaveQuality = 100;
            writer.SaveToFile(jpg);
            std::string mean = test::RunPython(R"(
import sys
from PIL import Image
a = Image.open(sys.argv[1]).convert('L').getdata()
b = Image.open(sys.argv[2])
print(b.mode, round(sum(abs(x - y) for x, y in zip(a, b.getdata())) / len(a)))
)",
                                               {png, jpg});
            std::istringstream words(mean);
            std::string mode;
            int meanError = 999;
            words >> mode >> meanError;
            EXPECT_EQ(mode, "L");
            EXPECT_LE(meanError, 2);
        }
    }
}

}  // namespace
}  // namespace sw
