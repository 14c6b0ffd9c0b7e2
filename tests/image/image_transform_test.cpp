/*
 * Checks how TImageTransform builds the in-place Apply on ApplyOnDest, and how TNegativeTransform
 * complements pixels. Apply takes over a result only if it is not empty, so a refused or empty
 * conversion leaves the image as it was. The negative is tested through both entry points, in
 * palette, grey and true-colour formats.
 */
#include "image/image_transform.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

namespace sw {
namespace {

// A transform that leaves its result empty.
class TEmptyResult : public TImageTransform {
public:
    void ApplyOnDest(const TDibGraphic&, TDibGraphic& dest) override { dest.Clear(); }
};

TEST(ImageTransform, BaseRefusesApplyOnDestWithItsClassName) {
    TImageTransform t;
    TDibGraphic a, b;
    test::MakeSolid(a, 2, 2, MakeRgb(1, 2, 3));
    try {
        t.ApplyOnDest(a, b);
        FAIL() << "no error";
    } catch (const EOrmelinError& e) {
        EXPECT_STREQ(e.what(), "Method \"ApplyOnDest\" not implemented for TImageTransform class");
    }
    // Apply meets the same refusal through ApplyOnDest, and the image must come out of the
    // exception intact.
    EXPECT_THROW(t.Apply(a), EOrmelinError);
    EXPECT_EQ(a.GetRGB(1, 1), MakeRgb(1, 2, 3));
}

TEST(ImageTransform, EmptyResultLeavesThePixels) {
    TEmptyResult t;
    TDibGraphic a;
    test::MakeSolid(a, 3, 2, MakeRgb(9, 8, 7));
    t.Apply(a);
    ASSERT_FALSE(a.IsEmpty());
    EXPECT_EQ(a.Width(), 3);
    EXPECT_EQ(a.GetRGB(2, 1), MakeRgb(9, 8, 7));
}

TEST(NegativeTransform, ComplementsByFormat) {
    struct Case {
        TImageFormat format;
        int value;     // pixel value (index) written
        int expected;  // pixel value after
    };
    // Grey formats complement the bits of the value; palette formats keep it.
    for (auto c : {Case{ifBlackWhite, 1, 0}, Case{ifGray16, 3, 12}, Case{ifGray256, 200, 55}, Case{ifColor16, 5, 5},
                   Case{ifColor256, 77, 77}}) {
        TDibGraphic img;
        img.NewImage(5, 3, c.format, nullptr, 72, 72);
        img.SetPaletteIndex(4, 2, uint8_t(c.value));
        // Read first, because Apply replaces the pixels in place.
        TRgb before = img.GetRGB(4, 2);
        TNegativeTransform().Apply(img);
        EXPECT_EQ(img.GetPaletteIndex(4, 2), c.expected) << int(c.format);
        // The colour is complemented in either kind of format. Grey formats change the value, 3 to
        // 15 - 3 = 12, while palette formats keep the index and complement the entry it points to.
        EXPECT_EQ(img.GetRGB(4, 2), MakeRgb(255 - before.Red, 255 - before.Green, 255 - before.Blue)) << int(c.format);
        EXPECT_EQ(img.ImageFormat(), c.format);
        EXPECT_EQ(img.XDotsPerInch(), 72);
    }
    TDibGraphic tc;
    test::MakeSolid(tc, 3, 2, MakeRgb(10, 200, 255));
    TNegativeTransform().Apply(tc);
    EXPECT_EQ(tc.GetRGB(2, 1), MakeRgb(245, 55, 0));
}

TEST(NegativeTransform, ApplyOnDestLeavesTheSourceAndReportsProgress) {
    TDibGraphic src, dst;
    // The picture is all 0, so a negative written through to src or to its shared copy would show
    // there as 255.
    test::MakeSolid(src, 4, 50, MakeRgb(0, 0, 0), ifGray256);
    TDibGraphic shared;
    shared.Assign(&src);  // a shared copy must not see the negative
    TNegativeTransform t;
    std::vector<int> reports;
    t.OnProgress = [&](void* sender, uint8_t p) {
        EXPECT_EQ(sender, &t);
        reports.push_back(p);
    };
    t.ApplyOnDest(src, dst);
    EXPECT_EQ(src.GetPaletteIndex(0, 0), 0);
    EXPECT_EQ(shared.GetPaletteIndex(0, 0), 0);
    EXPECT_EQ(dst.GetPaletteIndex(3, 49), 255);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), 0);
    EXPECT_EQ(reports.back(), 100);
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i], reports[i - 1]);
}

}  // namespace
}  // namespace sw
