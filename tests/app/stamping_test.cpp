// The stamping operation, checked on the pixels of the stamped picture.
#include <gtest/gtest.h>

#include "app/stamping.h"
#include "test_support.h"

namespace sw {
namespace {

constexpr TRgb kGrey = MakeRgb(40, 80, 120);
constexpr TRgb kInk = MakeRgb(10, 200, 30);
constexpr TRgb kWhite = MakeRgb(255, 255, 255);

// The bounding box of the pixels that differ from the pristine colour, as a
// rectangle (right and bottom exclusive); an empty rectangle when none differ.
TRect ChangedArea(const TDibGraphic& img, TRgb background) {
    TRect r{img.Width(), img.Height(), 0, 0};
    for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x)
            if (!(img.GetRGB(x, y) == background)) {
                r.Left = std::min(r.Left, x);
                r.Top = std::min(r.Top, y);
                r.Right = std::max(r.Right, x + 1);
                r.Bottom = std::max(r.Bottom, y + 1);
            }
    if (r.Right == 0) return TRect{};
    return r;
}

struct Pictures {
    TDibGraphic main, pristine, signature, undo;
    Pictures(int W, int H, int w, int h) {
        test::MakeSolid(pristine, W, H, kGrey);
        main.Assign(&pristine);
        test::MakeSolid(signature, w, h, kInk);
        signature.TransparentPixel = tpTopLeft;
        signature.SetTransparent(true);
        // A white corner pixel is the signature's background colour.
        signature.SetRGB(0, 0, kWhite);
        signature.SetRGB(w - 1, h - 1, kInk);
    }
};

TEST(Stamping, FourCornersOfTheExampleLandOnThePixels) {
    struct Case {
        int position;
        TRect expected;
    };
    // 1000 x 800 picture, 200 x 100 signature, 8 % and a margin of 5: 80 x 40.
    // The shrink merges the white corner pixel with inked ones, so the whole
    // rectangle is inked and its bounds are exactly the table's.
    for (auto c : {Case{0, {920, 755, 995, 795}}, Case{1, {5, 755, 80, 795}}, Case{2, {915, 5, 995, 45}},
                   Case{3, {5, 5, 85, 45}}}) {
        Pictures p(1000, 800, 200, 100);
        TStampSettings s{"8", "5", c.position};
        EXPECT_EQ(DrawSignature(p.main, p.pristine, p.signature, p.undo, s), TStampResult::Stamped);
        EXPECT_EQ(ChangedArea(p.main, kGrey), c.expected) << "position " << c.position;
        EXPECT_EQ(ChangedArea(p.pristine, kGrey), TRect{}) << "the pristine copy is never drawn on";
    }
}

TEST(Stamping, RectanglesFollowTheTable) {
    int w, h;
    SignatureSize(1000, 8, 200, 100, w, h);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 40);
    SignatureSize(1000, 0, 200, 100, w, h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
    EXPECT_EQ(SignatureRect(1000, 800, 200, 100, 5, spTopLeft), (TRect{5, 5, 205, 105}));
    EXPECT_FALSE(SignatureRect(1000, 800, 80, 40, 5, -1).has_value());
    EXPECT_FALSE(SignatureRect(1000, 800, 80, 40, 5, 4).has_value());
}

TEST(Stamping, WidthZeroKeepsTheSignaturesOwnSize) {
    Pictures p(1000, 800, 200, 100);
    DrawSignature(p.main, p.pristine, p.signature, p.undo, {"0", "5", spTopLeft});
    // The white corner pixel is drawn 1:1, so it stays grey (left out).
    EXPECT_EQ(p.main.GetRGB(5, 5), kGrey);
    EXPECT_EQ(p.main.GetRGB(6, 5), kInk);
    EXPECT_EQ(ChangedArea(p.main, kGrey), (TRect{5, 5, 205, 105}));
}

TEST(Stamping, TinyPictureGetsNoVisibleStamp) {
    Pictures p(10, 10, 200, 100);
    EXPECT_EQ(DrawSignature(p.main, p.pristine, p.signature, p.undo, {"8", "5", spBottomRight}), TStampResult::Stamped);
    EXPECT_EQ(ChangedArea(p.main, kGrey), TRect{});
}

TEST(Stamping, AbsurdNumbersStayInsideThePicture) {
    // Widths and margins at the ends of the integer range: the sanitisers
    // catch any overflow, and the picture keeps its size and format.
    for (auto [width, margin] : {std::pair{"99999999", "5"}, std::pair{"8", "2147483647"},
                                 std::pair{"8", "-2147483648"}, std::pair{"-2147483648", "0"}}) {
        Pictures p(100, 80, 20, 10);
        for (int position = 0; position < 4; ++position) {
            DrawSignature(p.main, p.pristine, p.signature, p.undo, {width, margin, position});
            EXPECT_EQ(p.main.Width(), 100);
            EXPECT_EQ(p.main.Height(), 80);
            EXPECT_EQ(ChangedArea(p.pristine, kGrey), TRect{});
        }
    }
}

TEST(Stamping, PositionOutsideTheListDrawsNothing) {
    for (int position : {-1, 4, 1000}) {
        Pictures p(100, 80, 20, 10);
        DrawSignature(p.main, p.pristine, p.signature, p.undo, {"8", "5", position});
        EXPECT_EQ(ChangedArea(p.main, kGrey), TRect{}) << position;
    }
}

TEST(Stamping, StampingAgainLeavesOnlyTheLastSignature) {
    Pictures p(1000, 800, 200, 100);
    DrawSignature(p.main, p.pristine, p.signature, p.undo, {"8", "5", spBottomRight});
    DrawSignature(p.main, p.pristine, p.signature, p.undo, {"8", "5", spTopLeft});
    EXPECT_EQ(ChangedArea(p.main, kGrey), (TRect{5, 5, 85, 45}));
    // The undo snapshot holds the restored picture taken before the drawing.
    EXPECT_EQ(ChangedArea(p.undo, kGrey), TRect{});
}

TEST(Stamping, EmptyTextsSkipEverythingBadNumbersRaiseAfterTheRestore) {
    Pictures p(100, 80, 20, 10);
    p.main.SetRGB(0, 0, kInk);  // a mark the restore would remove
    EXPECT_EQ(DrawSignature(p.main, p.pristine, p.signature, p.undo, {"", "5", 0}), TStampResult::Skipped);
    EXPECT_EQ(DrawSignature(p.main, p.pristine, p.signature, p.undo, {"8", "", 0}), TStampResult::Skipped);
    EXPECT_EQ(p.main.GetRGB(0, 0), kInk);

    try {
        DrawSignature(p.main, p.pristine, p.signature, p.undo, {"8", "abc", 0});
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
    EXPECT_EQ(p.main.GetRGB(0, 0), kGrey) << "restored before the margin was read";
    EXPECT_THROW(DrawSignature(p.main, p.pristine, p.signature, p.undo, {"8x", "5", 0}), EConvertError);
    EXPECT_EQ(ChangedArea(p.main, kGrey), TRect{});
}

TEST(Stamping, NoSignatureRestoresOnly) {
    Pictures p(100, 80, 20, 10);
    TDibGraphic none;
    p.main.SetRGB(3, 3, kInk);
    EXPECT_EQ(DrawSignature(p.main, p.pristine, none, p.undo, {"8", "5", 0}), TStampResult::Restored);
    EXPECT_EQ(ChangedArea(p.main, kGrey), TRect{});
}

TEST(Stamping, WhiteBackgroundIsLeftOutEverywhereNearWhiteIsDrawn) {
    // A logo on white with a white hole in the middle and a near-white pixel.
    TDibGraphic pristine, main, logo, undo;
    test::MakeSolid(pristine, 100, 100, MakeRgb(255, 0, 0));
    test::MakeSolid(logo, 10, 10, kWhite);
    for (int y = 2; y < 8; ++y)
        for (int x = 2; x < 8; ++x) logo.SetRGB(x, y, kInk);
    logo.SetRGB(4, 4, kWhite);                  // hole inside the logo
    logo.SetRGB(5, 5, MakeRgb(254, 255, 255));  // not the background colour
    logo.TransparentPixel = tpTopLeft;
    logo.SetTransparent(true);
    DrawSignature(main, pristine, logo, undo, {"0", "0", spTopLeft});
    EXPECT_EQ(main.GetRGB(0, 0), MakeRgb(255, 0, 0));
    EXPECT_EQ(main.GetRGB(4, 4), MakeRgb(255, 0, 0)) << "white inside the logo shows the picture";
    EXPECT_EQ(main.GetRGB(5, 5), MakeRgb(254, 255, 255));
    EXPECT_EQ(main.GetRGB(3, 3), kInk);
}

TEST(Stamping, PalettePicturesStoreTheNearestEntry) {
    constexpr TRgb kBlack = MakeRgb(0, 0, 0);
    // The background always differs from the expected colour, so a pixel the
    // drawing missed cannot pass.
    struct Case {
        TImageFormat format;
        TRgb background, ink, stored;
    };
    for (auto c : {Case{ifBlackWhite, kBlack, MakeRgb(128, 128, 128), kWhite},
                   Case{ifBlackWhite, kWhite, MakeRgb(127, 127, 127), kBlack},
                   Case{ifColor256, MakeRgb(0, 0, 0xAA), MakeRgb(250, 2, 3), MakeRgb(255, 0, 0)},
                   Case{ifColor256, MakeRgb(0, 0, 0xAA), MakeRgb(0x7D, 0x7D, 0xFF), MakeRgb(0x7D, 0x7D, 0xFF)}}) {
        TDibGraphic pristine, main, sig, undo;
        pristine.NewImage(40, 30, c.format, nullptr, 72, 72);
        pristine.Fill(c.background);
        test::MakeSolid(sig, 4, 4, c.ink);
        sig.SetRGB(0, 0, MakeRgb(1, 2, 3));
        sig.TransparentPixel = tpTopLeft;
        sig.SetTransparent(true);
        DrawSignature(main, pristine, sig, undo, {"0", "0", spTopLeft});
        EXPECT_EQ(main.ImageFormat(), c.format);
        EXPECT_EQ(main.GetRGB(2, 2), c.stored) << int(c.format);
    }
}

}  // namespace
}  // namespace sw
