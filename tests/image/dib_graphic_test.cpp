/*
 * Builds small pictures in memory and checks them from both ends: what is set through the pixel,
 * palette, canvas and frame calls is read back as colours, and also as raw bytes, header fields
 * and palette quads. NewImage lays a picture out, and Assign shares its pixels until one side
 * writes. Palette pictures store indices, and a converter maps a colour to the nearest index. The
 * tests make their own pictures, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "image/dib_graphic.h"
#include "test_support.h"

namespace sw {
namespace {

// Rows are padded to a multiple of four bytes. 33 pixels of 1 bit need 5 bytes and take 8; 3 of 24
// bits need 9 and take 12; 5 of 4 bits need 3 and take 4.
TEST(DibGraphic, ScanLineSizeFollowsFormatAndWidth) {
    struct Case {
        int width;
        TImageFormat format;
        int expected;
    };
    for (auto c : {Case{1, ifBlackWhite, 4}, Case{33, ifBlackWhite, 8}, Case{3, ifTrueColor, 12}, Case{5, ifGray16, 4},
                   Case{5, ifColor256, 8}}) {
        TDibGraphic img;
        img.NewImage(c.width, 2, c.format, nullptr, 0, 0);
        EXPECT_EQ(img.ScanLineSize(), c.expected) << c.width << " " << int(c.format);
        EXPECT_EQ(img.BitmapInfo().BmpHeader.biSizeImage, uint32_t(2 * c.expected));
    }
}

}  // namespace
}  // namespace sw

namespace sw {
namespace {

TEST(DibGraphic, HeaderOfANewImage) {
    TDibGraphic img;
    img.NewImage(10, 7, ifColor16, nullptr, 300, 72);
    const auto& h = img.BitmapInfo().BmpHeader;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 10);
    EXPECT_EQ(h.biHeight, 7);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 4);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biClrUsed, 16u);
    // Resolution is stored per metre and rounded: 300 dpi is 11811.02, 72 dpi is 2834.65.
    EXPECT_EQ(h.biXPelsPerMeter, 11811);
    EXPECT_EQ(h.biYPelsPerMeter, 2835);
    // Quads are blue, green, red; entry 1 of the 16 colours is dark blue.
    EXPECT_EQ(img.BitmapInfo().Palette[1].rgbBlue, 0xAA);
    EXPECT_EQ(img.BitmapInfo().Palette[1].rgbRed, 0);
    EXPECT_EQ(img.BitmapInfo().Palette[16].rgbBlue, 0) << "quads past the count are zero";
    EXPECT_EQ(img.Palette().palVersion, 0x300);
    EXPECT_EQ(img.GetRGB(3, 3), MakeRgb(0, 0, 0)) << "a new image is all zero";

    TDibGraphic tc;
    tc.NewImage(2, 2, ifTrueColor, &img.Palette(), 0, 0);
    EXPECT_EQ(tc.BitmapInfo().BmpHeader.biClrUsed, 0u);
    EXPECT_EQ(tc.XDotsPerInch(), 96) << "no display: 96 dpi";
}

TEST(DibGraphic, RowsAreStoredBottomUp) {
    TDibGraphic img;
    img.NewImage(3, 10, ifTrueColor, nullptr, 0, 0);
    EXPECT_EQ(img.GetScanLine(0), img.Bits() + 9 * img.ScanLineSize());
    EXPECT_EQ(img.GetScanLine(9), img.Bits());
    img.SetRGB(1, 0, MakeRgb(1, 2, 3));
    const uint8_t* top = img.ConstScanLine(0);
    EXPECT_EQ(top[3], 3);  // blue first
    EXPECT_EQ(top[5], 1);
}

TEST(DibGraphic, PixelAccessorsPackBitsAndNibbles) {
    TDibGraphic bw;
    // Nine pixels spill into a second byte. The leftmost pixel sits in the highest bit, so pixels
    // 0 and 8 each give 0x80.
    bw.NewImage(9, 1, ifBlackWhite, nullptr, 0, 0);
    bw.SetPaletteIndex(0, 0, 1);
    bw.SetPaletteIndex(8, 0, 7);  // any value above 0 sets the bit
    EXPECT_EQ(bw.ConstScanLine(0)[0], 0x80);
    EXPECT_EQ(bw.ConstScanLine(0)[1], 0x80);
    TDibGraphic g16;
    g16.NewImage(3, 1, ifGray16, nullptr, 0, 0);
    g16.SetPaletteIndex(0, 0, 0x1A);  // low four bits only
    g16.SetPaletteIndex(1, 0, 5);
    EXPECT_EQ(g16.ConstScanLine(0)[0], 0xA5);
    // 0x1A was cut to index 10, and the greys are 17 apart: 10 x 17 = 170.
    EXPECT_EQ(g16.GetRGB(0, 0), MakeRgb(170, 170, 170));
}

TEST(DibGraphic, Color256PaletteFollowsTheRings) {
    // The triples below are levels for red, green and blue, 0 the darkest and 4 the brightest,
    // which each ring turns into values of its own. Nine rings of 24 entries fill 32 to 247: the
    // last is 32 + 24 * 8 + 23.
    const TMaxLogPalette& p = StandardPalette(ifColor256);
    auto rgb = [&](int i) {
        const auto& e = p.palPalEntry[i];
        return MakeRgb(e.peRed, e.peGreen, e.peBlue);
    };
    EXPECT_EQ(p.palNumEntries, 256);
    EXPECT_EQ(rgb(6), MakeRgb(0xAA, 0x55, 0x00));
    EXPECT_EQ(rgb(17), MakeRgb(0x14, 0x14, 0x14));
    EXPECT_EQ(rgb(32), MakeRgb(0x00, 0x00, 0xFF));               // ring 0, (0,0,4)
    EXPECT_EQ(rgb(32 + 9), MakeRgb(0xFF, 0x41, 0x00));           // ring 0, (4,1,0)
    EXPECT_EQ(rgb(32 + 24 * 4 + 5), MakeRgb(0x71, 0x38, 0x61));  // ring 4, (4,0,3)
    EXPECT_EQ(rgb(247), MakeRgb(0x2C, 0x30, 0x41));              // ring 8, (0,1,4)
    EXPECT_EQ(rgb(248), MakeRgb(0, 0, 0));
}

TEST(DibGraphic, ResolutionRoundsTiesToEven) {
    TDibGraphic img;
    img.NewImage(1, 1, ifTrueColor, nullptr, 72, 96);
    EXPECT_EQ(img.BitmapInfo().BmpHeader.biXPelsPerMeter, 2835);
    EXPECT_EQ(img.BitmapInfo().BmpHeader.biYPelsPerMeter, 3780);
    EXPECT_EQ(img.XDotsPerInch(), 72);
    EXPECT_EQ(img.YDotsPerInch(), 96);
    EXPECT_EQ(PelsPerMeterToDotsPerInch(2835), 72);
    EXPECT_EQ(PelsPerMeterToDotsPerInch(0), 0);
    // 0.5 inch-fractions land on the even neighbour: 2.5 -> 2, 3.5 -> 4.
    EXPECT_EQ(DotsPerInchToPelsPerMeter(2.5 / 39.37007874015748), 2);
    // Rounding halves up would pass this line but give 3 for 2.5; rounding them down would pass
    // the one before but give 3 here. Ties to even satisfies both.
    EXPECT_EQ(DotsPerInchToPelsPerMeter(3.5 / 39.37007874015748), 4);
}

TEST(DibGraphic, ConverterCacheAnswersAsAFreshSearchWould) {
    TDibGraphic bw;
    bw.NewImage(4, 1, ifBlackWhite, nullptr, 0, 0);
    auto* conv = bw.RgbToPaletteConverter();
    ASSERT_NE(conv, nullptr);
    // Squared distances 3 x 127^2 against 3 x 128^2.
    EXPECT_EQ(conv->GetIndex(MakeRgb(128, 128, 128)), 1);
    EXPECT_EQ(conv->GetIndex(MakeRgb(127, 127, 127)), 0);
    EXPECT_EQ(conv->GetIndex(MakeRgb(128, 128, 128)), 1);

    // What the cache must never do is answer for the wrong colour: colours
    // 1020 apart share a slot and push each other out, and repeats come from
    // the cache. Every answer equals that of a converter with an empty cache.
    TDibGraphic c16;
    c16.NewImage(4, 1, ifColor16, nullptr, 0, 0);
    auto* cached = c16.RgbToPaletteConverter();
    ASSERT_NE(cached, nullptr);
    // Makes a new converter for every question, so no answer can come from an earlier one.
    auto fresh = [&](TRgb c) { return TRgbToPaletteConverter(cached->pPalette).GetIndex(c); };
    // 5000 is asked again after 6020 has taken its slot; 2040 is twice 1020, so the last two
    // collide as well.
    std::vector<uint32_t> colours = {5000, 5000 + 1020, 5000, 0x00FF00 + 1020, 0x00FF00, 0x808080, 0x808080 + 2040};
    uint32_t seed = 7;
    // A fixed seed gives the same colours on every run. The product wraps at 32 bits, and the
    // shift by 8 leaves a value that fits the 24 bits of a colour.
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        colours.push_back(seed >> 8);
    }
    // The second pass starts with the slots as the first one left them.
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t v : colours) {
            SCOPED_TRACE(v);
            ASSERT_EQ(cached->GetIndex(TRgb::FromValue(v)), fresh(TRgb::FromValue(v)));
        }

    TDibGraphic tc;
    tc.NewImage(1, 1, ifTrueColor, nullptr, 0, 0);
    EXPECT_EQ(tc.RgbToPaletteConverter(), nullptr);
}

TEST(DibGraphic, ShortPaletteReadsBlackBeyondItsCount) {
    TMaxLogPalette pal{};
    // All used entries are white, so a black pixel can only come from beyond the count.
    pal.palNumEntries = 200;
    for (int i = 0; i < 200; ++i) pal.palPalEntry[i] = {255, 255, 255, 0};
    TDibGraphic img;
    img.NewImage(2, 1, ifColor256, &pal, 0, 0);
    EXPECT_EQ(img.BitmapInfo().BmpHeader.biClrUsed, 200u);
    img.SetPaletteIndex(0, 0, 199);
    img.SetPaletteIndex(1, 0, 230);
    EXPECT_EQ(img.GetRGB(0, 0), MakeRgb(255, 255, 255));
    EXPECT_EQ(img.GetRGB(1, 0), MakeRgb(0, 0, 0));
}

TEST(DibGraphic, ErrorsCarryTheirMessages) {
    TDibGraphic img;
    img.NewImage(2, 2, ifTrueColor, nullptr, 0, 0);
    // Returns a plain "no error" when nothing is thrown, so a missing exception shows up as a
    // mismatch of texts. The wording is compared to the letter.
    auto message = [](auto&& f) {
        try {
            f();
        } catch (const Exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { img.SetWidth(5); }), "Dimensions must be change with the NewImage method");
    EXPECT_EQ(message([&] { img.GetPaletteIndex(0, 0); }), "The image does not have a palette");
    EXPECT_EQ(message([&] { img.GetFrame(0); }), "Frame 0 does not exist");
    EXPECT_EQ(message([&] { BitCountToImageFormat(16); }), "Unsupported bit count");
    EXPECT_EQ(message([&] { ImageFormatBitCount(TImageFormat(9)); }), "Internal error: Invalid image format");
    // Each row alone takes 300000 bytes, some 30 billion in all. The 2 x 2 pixels from before are
    // gone after the failure.
    EXPECT_EQ(message([&] { img.NewImage(100000, 100000, ifTrueColor, nullptr, 0, 0); }), "Out of resources");
    EXPECT_TRUE(img.IsEmpty()) << "a failed NewImage leaves the image empty";
    EXPECT_EQ(ImageFormatName(ifGray16), "16 shades of gray");
    EXPECT_EQ(ImageFormatName(TImageFormat(9)), "");
    TDibGraphic empty;
    EXPECT_NO_THROW(empty.Fill(MakeRgb(1, 2, 3)));
    EXPECT_EQ(empty.Width(), 0);
}

TEST(DibGraphic, AssignSharesUntilOneSideWrites) {
    TDibGraphic a, b;
    test::MakeSolid(a, 50, 40, MakeRgb(9, 8, 7));
    b.Assign(&a);
    EXPECT_TRUE(b.SharesPixelsWith(a));
    EXPECT_EQ(b.XDotsPerInch(), 72);
    b.SetRGB(0, 0, MakeRgb(1, 1, 1));
    EXPECT_FALSE(b.SharesPixelsWith(a));
    EXPECT_EQ(a.GetRGB(0, 0), MakeRgb(9, 8, 7)) << "the source keeps its pixels";
    EXPECT_EQ(b.GetRGB(0, 0), MakeRgb(1, 1, 1));
    // The last pixel shows that the whole buffer was copied before the write, not just the row
    // touched.
    EXPECT_EQ(b.GetRGB(49, 39), MakeRgb(9, 8, 7));

    // Writing through the canvas detaches too.
    TDibGraphic c;
    c.Assign(&a);
    c.Canvas().Brush.Color = clRed;
    c.Canvas().FillRect({0, 0, 2, 2});
    EXPECT_EQ(a.GetRGB(1, 1), MakeRgb(9, 8, 7));
    EXPECT_EQ(c.GetRGB(1, 1), MakeRgb(255, 0, 0));
    EXPECT_EQ(c.GetRGB(2, 2), MakeRgb(9, 8, 7));
}

TEST(DibGraphic, AssignKeepsZeroResolutionAndCopiesFrames) {
    TDibGraphic a;
    test::MakeSolid(a, 4, 3, MakeRgb(1, 2, 3), ifColor256);
    // NewImage turns a resolution of 0 into 96; a 0 set afterwards stays, and Assign must carry it
    // over unchanged.
    a.SetXDotsPerInch(0);
    auto frame = std::make_unique<TDibGraphic>();
    test::MakeSolid(*frame, 2, 2, MakeRgb(255, 255, 255));
    a.AddFrame(std::move(frame));

    TDibGraphic b;
    b.Assign(&a);
    EXPECT_EQ(b.XDotsPerInch(), 0);
    EXPECT_EQ(b.ImageFormat(), ifColor256);
    EXPECT_EQ(b.FrameCount(), 1);
    EXPECT_EQ(b.Frames(1).GetRGB(1, 1), MakeRgb(255, 255, 255));

    // An empty source keeps the pixels but replaces the frames.
    TDibGraphic empty;
    b.Assign(&empty);
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(b.FrameCount(), 0);
    // Null clears the picture, whereas the empty source above left the pixels in place.
    b.Assign(nullptr);
    EXPECT_TRUE(b.IsEmpty());
}

TEST(DibGraphic, CurrentFrameCopiesAFrameIn) {
    TDibGraphic img;
    for (uint8_t v : {10, 20, 30}) {
        auto f = std::make_unique<TDibGraphic>();
        test::MakeSolid(*f, 3, 3, MakeRgb(v, v, v));
        img.AddFrame(std::move(f));
    }
    int changes = 0;
    // Hooked up after the frames are added, so only what SetCurrentFrame triggers is counted.
    img.OnChange = [&](TDibGraphic*) { ++changes; };
    EXPECT_EQ(img.CurrentFrame(), -1);
    img.SetCurrentFrame(2);
    EXPECT_EQ(img.GetRGB(0, 0), MakeRgb(20, 20, 20));
    img.SetCurrentFrame(2);
    EXPECT_EQ(changes, 1) << "setting the same frame again does nothing";
    // There are three frames. The refused number must not disturb the current one.
    EXPECT_THROW(img.SetCurrentFrame(4), EOrmelinError);
    EXPECT_EQ(img.CurrentFrame(), 2);
}

}  // namespace
}  // namespace sw
