/*
 * Follows pictures between TDibGraphic and the desktop's forms: QImage, packed DIB bytes, icons
 * and the clipboard. The DIB tests build their input byte by byte with PackedDib, so they control
 * the colour table, row order and resolution that decide the resulting format. The clipboard tests
 * run against a whole TForm1 and share the application's one clipboard, so each puts its own
 * content there before reading.
 */
#include "platform/qt/desktop_exchange.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <array>
#include <cstring>
#include <functional>

#include "app/ui/main_window.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace sw {
namespace {

constexpr TRgb kRed = MakeRgb(255, 0, 0);

// A packed DIB: 40-byte header, the colour table as (red, green, blue)
// triples, and the rows as given (bottom row first).
std::vector<uint8_t> PackedDib(int width, int height, int bits, const std::vector<std::array<uint8_t, 3>>& colours,
                               const std::vector<uint8_t>& rows, int32_t pelsPerMetre = 0, uint32_t compression = 0) {
    TBitmapInfoHeader h;
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<uint16_t>(bits);
    h.biCompression = compression;
    h.biXPelsPerMeter = h.biYPelsPerMeter = pelsPerMetre;
    // The reader learns the table's length from here; true-colour callers pass an empty table and
    // so get 0.
    h.biClrUsed = static_cast<uint32_t>(colours.size());
    std::vector<uint8_t> dib(40);
    std::memcpy(dib.data(), &h, 40);
    // Table entries are stored blue, green, red and a zero byte. The rows are copied untouched, so
    // the caller pads each to a multiple of 4 bytes: two 4-bit pixels are one byte and three of
    // padding.
    for (const auto& c : colours) dib.insert(dib.end(), {c[2], c[1], c[0], 0});
    dib.insert(dib.end(), rows.begin(), rows.end());
    return dib;
}

std::vector<std::array<uint8_t, 3>> GreyRamp() {
    std::vector<std::array<uint8_t, 3>> table;
    for (int i = 0; i < 256; ++i) table.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
    return table;
}

std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(DesktopExchange, ThirtyTwoBitBitmapBecomesTrueColour) {
    QImage bitmap(5, 3, QImage::Format_ARGB32);
    bitmap.fill(qRgba(10, 20, 30, 255));
    // The corner opposite the origin gets its own colour, with three different channels, so
    // flipped rows or swapped channels would show.
    bitmap.setPixel(4, 2, qRgba(200, 100, 50, 255));
    TDibGraphic image;
    AssignFromQImage(image, bitmap);
    EXPECT_EQ(image.ImageFormat(), ifTrueColor);
    EXPECT_EQ(image.Width(), 5);
    EXPECT_EQ(image.Height(), 3);
    EXPECT_EQ(image.GetRGB(0, 0), MakeRgb(10, 20, 30));
    EXPECT_EQ(image.GetRGB(4, 2), MakeRgb(200, 100, 50));
}

TEST(DesktopExchange, GreyColourTablesBecomeGreyFormats) {
    const std::vector<uint8_t> rows8 = {0, 128, 255, 7};
    TDibGraphic image;
    AssignFromDIBHandle(image, PackedDib(4, 1, 8, GreyRamp(), rows8));
    EXPECT_EQ(image.ImageFormat(), ifGray256);
    EXPECT_EQ(image.GetRGB(1, 0), MakeRgb(128, 128, 128));

    auto table = GreyRamp();
    // No pixel uses entry 200, yet one channel that is off by one makes the picture a colour one:
    // the format follows from the table, not from the pixels.
    table[200] = {200, 199, 200};
    AssignFromDIBHandle(image, PackedDib(4, 1, 8, table, rows8));
    EXPECT_EQ(image.ImageFormat(), ifColor256);
    EXPECT_EQ(image.GetRGB(2, 0), MakeRgb(255, 255, 255));

    std::vector<std::array<uint8_t, 3>> grey16;
    // Steps of 17 spread 16 greys over the full range, as 15 * 17 = 255. In the row byte 0x0F the
    // high half is the left pixel, index 0, and the low half the right one, index 15.
    for (int i = 0; i < 16; ++i) grey16.push_back({uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i)});
    AssignFromDIBHandle(image, PackedDib(2, 1, 4, grey16, {0x0F, 0, 0, 0}));
    EXPECT_EQ(image.ImageFormat(), ifGray16);
    EXPECT_EQ(image.GetRGB(1, 0), MakeRgb(255, 255, 255));
}

TEST(DesktopExchange, WhiteFirstOneBitPictureBecomesBlackFirstLookingTheSame) {
    // Row 0 (stored last): white, black, black, white...; row 1: all white.
    const std::vector<uint8_t> rows = {0x00, 0, 0, 0, 0x60, 0, 0, 0};
    TDibGraphic image;
    AssignFromDIBHandle(image, PackedDib(8, 2, 1, {{255, 255, 255}, {0, 0, 0}}, rows));
    EXPECT_EQ(image.ImageFormat(), ifBlackWhite);
    EXPECT_EQ(image.PaletteColor(0), MakeRgb(0, 0, 0));
    // Swapping the two colours means inverting the bits to keep the look: 0x60 is 01100000 and
    // becomes 10011111, or 0x9F. The all-white row goes from 0x00 to 0xFF.
    EXPECT_EQ(image.ConstScanLine(0)[0], 0x9F);
    EXPECT_EQ(image.ConstScanLine(1)[0], 0xFF);
    EXPECT_EQ(image.GetRGB(0, 0), MakeRgb(255, 255, 255));
    EXPECT_EQ(image.GetRGB(1, 0), MakeRgb(0, 0, 0));
    EXPECT_EQ(image.GetRGB(3, 0), MakeRgb(255, 255, 255));

    // Black first already: kept as it is.
    AssignFromDIBHandle(image, PackedDib(8, 2, 1, {{0, 0, 0}, {255, 255, 255}}, rows));
    EXPECT_EQ(image.ConstScanLine(0)[0], 0x60);
}

TEST(DesktopExchange, PixelsPerMetreBecomeDotsPerInch) {
    // 3780 pixels per metre * 0.0254 = 96.012, rounded to 96. Zero and negative values both count
    // as no resolution.
    EXPECT_EQ(DibDotsPerInch(3780), 96);
    EXPECT_EQ(DibDotsPerInch(0), 0);
    EXPECT_EQ(DibDotsPerInch(-5), 0);
    TDibGraphic image;
    AssignFromDIBHandle(image, PackedDib(1, 1, 24, {}, {1, 2, 3, 0}, 3780));
    EXPECT_EQ(image.XDotsPerInch(), 96);
    // No resolution: the screen's, whatever it is.
    const uint16_t screen = ScreenDotsPerInch();
    // The screen's resolution is shared by the whole program, so the old value is put back at the
    // end for the tests that follow.
    SetScreenDotsPerInch(120);
    AssignFromDIBHandle(image, PackedDib(1, 1, 24, {}, {1, 2, 3, 0}, 0));
    EXPECT_EQ(image.XDotsPerInch(), 120);
    SetScreenDotsPerInch(screen);
}

TEST(DesktopExchange, PackedDibRoundTripAndErrors) {
    TDibGraphic source;
    // 150 dots per inch is about 5905.5 pixels per metre, which the header can only hold rounded;
    // the way back must still arrive at 150.
    source.NewImage(3, 2, ifColor16, nullptr, 150, 150);
    source.SetPaletteIndex(1, 1, 9);
    TDibGraphic back;
    AssignFromDIBHandle(back, AsDibHandle(source));
    EXPECT_EQ(back.ImageFormat(), ifColor16);
    test::ExpectSamePixels(source, back);
    EXPECT_EQ(back.XDotsPerInch(), 150);

    // A 16-bit DIB goes through a bitmap file: 5-5-5 bits, true colour.
    TDibGraphic sixteen;
    // The two bytes of a pixel are stored low byte first. 0x7C00 has its top five colour bits set,
    // giving red 31 of 31, scaled to 255; 0x001F is the same for blue.
    AssignFromDIBHandle(sixteen, PackedDib(2, 1, 16, {}, {0x00, 0x7C, 0x1F, 0x00}));
    EXPECT_EQ(sixteen.ImageFormat(), ifTrueColor);
    EXPECT_EQ(sixteen.GetRGB(0, 0), MakeRgb(255, 0, 0));
    EXPECT_EQ(sixteen.GetRGB(1, 0), MakeRgb(0, 0, 255));

    TDibGraphic kept;
    test::MakeSolid(kept, 2, 2, kRed);
    EXPECT_EQ(ErrorOf([&] { AssignFromDIBHandle(kept, PackedDib(4, 4, 8, GreyRamp(), {}, 0, 1)); }), "Invalid HDIB");
    // A 4 x 4 picture of 24 bits needs 4 rows of 12 bytes, 48 in all, and gets 2. The call below
    // does not even fill the 40-byte header.
    EXPECT_EQ(ErrorOf([&] { AssignFromDIBHandle(kept, PackedDib(4, 4, 24, {}, {1, 2})); }), "Invalid HDIB");
    EXPECT_EQ(ErrorOf([&] { AssignFromDIBHandle(kept, {1, 2, 3}); }), "Invalid HDIB");
    // After three refused inputs the target still holds its old picture, so input must be checked
    // before the target is changed.
    EXPECT_EQ(kept.GetRGB(1, 1), kRed);
    EXPECT_EQ(ErrorOf([] { AsDibHandle(TDibGraphic()); }), "Graphic is empty");
}

TEST(DesktopExchange, IconIsTheStandardSize) {
    TDibGraphic image;
    test::MakeSolid(image, 40, 10, kRed);
    QImage icon = ToIconImage(image);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_EQ(icon.pixel(0, 0), qRgb(255, 0, 0));
    // The picture is only 10 pixels high, so the bottom corner lies outside it and comes out
    // white. Stretching it to fill the square would make this corner red.
    EXPECT_EQ(icon.pixel(31, 31), qRgb(255, 255, 255));
}

// The settings file lives in the temporary folder, away from the user's own. `form` is declared
// after `dir`, so it is destroyed while the folder still exists.
struct ClipboardTest : testing::Test {
    test::TempDir dir;
    std::unique_ptr<TForm1> form;
    void SetUp() override {
        form = std::make_unique<TForm1>(dir.File("Stampwright.ini"), std::make_unique<test::TScriptedDialogs>());
    }
};

TEST_F(ClipboardTest, CopyAndPasteGiveTheSamePixels) {
    for (TImageFormat format : {ifTrueColor, ifColor256, ifBlackWhite}) {
        SCOPED_TRACE(ImageFormatName(format));
        TDibGraphic picture;
        // Nine pixels take 27 bytes in true colour and 9 bits in black and white, so a row does
        // not end on a 4-byte boundary and a mistake in the padding would shift the rows after it.
        picture.NewImage(9, 7, format, nullptr, 0, 0);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x)
                picture.SetRGB(x, y,
                               (x + y) % 3 ? MakeRgb(uint8_t(28 * x), uint8_t(36 * y), 0) : MakeRgb(255, 255, 255));
        CopyToClipboard(picture);
        std::unique_ptr<TDibGraphic> pasted = PasteFromClipboard();
        // Compared with the picture as stored, after SetRGB has fitted the colours to the format,
        // so only losses on the clipboard count.
        test::ExpectSamePixels(picture, *pasted);
    }
}

TEST_F(ClipboardTest, PasteReplacesTheMainPictureAndItsPristineCopyOnly) {
    TAppCore& core = form->Core();
    core.Edit1.Text = "/photos/summer.jpg";
    TDibGraphic stamped;
    test::MakeSolid(stamped, 6, 4, kRed);
    CopyToClipboard(stamped);
    form->PasteImage();
    test::ExpectSamePixels(stamped, core.ImageScrollBox.Graphic());
    test::ExpectSamePixels(stamped, core.ImageScrollBox2.Graphic());
    // The file name stays, although the picture no longer comes from that file.
    EXPECT_EQ(core.Edit1.Text, "/photos/summer.jpg");
    EXPECT_TRUE(core.ImageScrollBox.Graphic().Transparent());

    // Copy gives the main view's picture.
    test::MakeSolid(core.ImageScrollBox.Graphic(), 3, 3, MakeRgb(0, 0, 255));
    form->CopyImage();
    // Only the main view was turned blue; the other still holds the red picture, so blue here
    // proves which one was copied.
    EXPECT_EQ(QGuiApplication::clipboard()->image().pixel(1, 1), qRgb(0, 0, 255));

    // Setting text replaces the clipboard's whole content, including the picture copied above.
    QGuiApplication::clipboard()->setText("not a picture");
    EXPECT_EQ(ErrorOf([] { PasteFromClipboard(); }), "Unknown clipboard format, 0");
}

}  // namespace
}  // namespace sw
