// The view's TIFF side: every page as a frame, and the annotation text
// that travels in tag 40000.
#include <gtest/gtest.h>

#include "formats/tiff/tiff.h"
#include "image/stream.h"
#include "test_support.h"
#include "view/image_scroll_box.h"

namespace sw {
namespace {

using test::TempDir;

const TRgb kColours[] = {MakeRgb(200, 0, 0), MakeRgb(0, 200, 0), MakeRgb(0, 0, 200)};

// Three pages of different sizes and colours.
std::string ThreePages(const TempDir& dir) {
    std::string file = dir.File("three.tif");
    for (int i = 0; i < 3; ++i) {
        TTiffGraphic page;
        // Pages measure 10x5, 11x6 and 12x7, so width alone tells which page was read.
        test::MakeSolid(page, 10 + i, 5 + i, kColours[i]);
        if (i == 0)
            page.SaveToFile(file);
        else
            page.AppendToFile(file);
    }
    return file;
}

TEST(TiffView, EveryPageBecomesAFrameAndTheFirstIsShown) {
    TempDir dir;
    std::string file = ThreePages(dir);
    TImageScrollBox view;
    // Image number 0 makes LoadFromStream set MultiLoad, which brings in all pages as frames.
    view.LoadFromFile(file, 0);
    TDibGraphic& g = view.Graphic();
    EXPECT_STREQ(g.ClassName(), "TTiffGraphic");
    ASSERT_EQ(g.FrameCount(), 3);
    EXPECT_EQ(g.CurrentFrame(), 1);
    EXPECT_EQ(g.Width(), 10);
    EXPECT_EQ(g.GetRGB(0, 0), kColours[0]);
    for (int i = 0; i < 3; ++i) {
        // Frames are numbered from 1, while the colour table starts at 0.
        EXPECT_EQ(g.GetFrame(i + 1).Width(), 10 + i);
        EXPECT_EQ(g.GetFrame(i + 1).GetRGB(1, 1), kColours[i]);
    }

    view.LoadFromFile(file, 2);
    // A page loaded alone has no frames, even though the file holds three; page 2 is 10 + 1 = 11
    // wide.
    EXPECT_EQ(view.Graphic().FrameCount(), 0);
    EXPECT_EQ(view.Graphic().Width(), 11);
    EXPECT_EQ(view.Graphic().GetRGB(0, 0), kColours[1]);
}

TEST(TiffView, AnnotationTextComesFromTheFileAndGoesIntoSavedTiffs) {
    TempDir dir;
    TTiffGraphic noted;
    test::MakeSolid(noted, 8, 8, kColours[0]);
    noted.SetAnnotationTag("checked by A.");
    noted.SaveToFile(dir.File("noted.tif"));

    TImageScrollBox view;
    view.LoadFromFile(dir.File("noted.tif"), 1);
    // NewGraphicStep copies the text out of each newly loaded picture.
    EXPECT_EQ(view.AnnotationText, "checked by A.");

    // SaveToStream writes the view's text, not the one the loaded picture came with, so this edit
    // must replace "checked by A." in the file.
    view.AnnotationText = "signed";
    view.SaveToFile(dir.File("out.tiff"));
    TTiffGraphic back;
    back.LoadFromFile(dir.File("out.tiff"));
    EXPECT_EQ(back.AnnotationTag(), "signed");
    EXPECT_EQ(back.GetRGB(3, 3), kColours[0]);

    // Another kind of picture has no annotations.
    view.SaveToFile(dir.File("plain.ppm"));
    // The view still holds "signed" here, so the load itself has to clear it; otherwise the old
    // note would end up in the next TIFF saved.
    view.LoadFromFile(dir.File("plain.ppm"), 1);
    EXPECT_EQ(view.AnnotationText, "");
}

}  // namespace
}  // namespace sw
