// A DCX file through the image view: every page as a frame, or one page.
#include <gtest/gtest.h>

#include "formats/pcx_dcx.h"
#include "image/stream.h"
#include "test_support.h"
#include "view/image_scroll_box.h"

namespace sw {
namespace {

TEST(DcxView, ImageNoZeroLoadsEveryPageAsAFrameAPositiveNumberOnePage) {
    test::TempDir dir;
    const std::string file = dir.File("fax.dcx");
    const TRgb colours[] = {MakeRgb(200, 10, 10), MakeRgb(10, 200, 10), MakeRgb(10, 10, 200)};
    for (int i = 0; i < 3; ++i) {
        TDcxGraphic page;
        test::MakeSolid(page, 20 + i, 10, colours[i]);
        if (i == 0) page.SaveToFile(file);
        else page.AppendToFile(file);
    }

    TImageScrollBox view;
    view.LoadFromFile(file, 0);
    ASSERT_STREQ(view.Graphic().ClassName(), "TDcxGraphic");
    ASSERT_EQ(view.Graphic().FrameCount(), 3);
    EXPECT_EQ(view.Graphic().CurrentFrame(), 1);
    EXPECT_EQ(view.Graphic().Width(), 20);
    EXPECT_EQ(view.Graphic().GetRGB(5, 5), colours[0]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(view.Graphic().Frames(i + 1).Width(), 20 + i);
        EXPECT_EQ(view.Graphic().Frames(i + 1).GetRGB(5, 5), colours[i]);
    }

    view.LoadFromFile(file, 2);
    EXPECT_EQ(view.Graphic().FrameCount(), 0);
    EXPECT_EQ(view.Graphic().Width(), 21);
    EXPECT_EQ(view.Graphic().GetRGB(5, 5), colours[1]);

    // A page past the end fails in the container's words, naming the file,
    // and leaves the view with the page it had.
    try {
        view.LoadFromFile(file, 4);
        ADD_FAILURE() << "page 4 loaded";
    } catch (const EDcxError& e) {
        EXPECT_EQ(std::string(e.what()), file + ": The DCX file header is not valid");
    }
    EXPECT_EQ(view.Graphic().Width(), 21);
    EXPECT_EQ(view.Graphic().GetRGB(5, 5), colours[1]);
}

}  // namespace
}  // namespace sw
