#include <gtest/gtest.h>

#include "image/dib_graphic.h"
#include "test_support.h"

namespace sw {
namespace {

TEST(DibGraphic, ScanLineSizeFollowsFormatAndWidth) {
    struct Case { int width; TImageFormat format; int expected; };
    for (auto c : {Case{1, ifBlackWhite, 4}, Case{33, ifBlackWhite, 8}, Case{3, ifTrueColor, 12},
                   Case{5, ifGray16, 4}, Case{5, ifColor256, 8}}) {
        TDibGraphic img;
        img.NewImage(c.width, 2, c.format, nullptr, 0, 0);
        EXPECT_EQ(img.ScanLineSize(), c.expected) << c.width << " " << int(c.format);
        EXPECT_EQ(img.BitmapInfo().BmpHeader.biSizeImage, uint32_t(2 * c.expected));
    }
}

}  // namespace
}  // namespace sw
