/*
 * Checks the colour list's selection rules through the widget itself and its drawing through
 * single pixels of an off-screen image. DrawItem paints one item with a palette made by the test,
 * so the expected colours do not depend on the desktop's theme.
 */
#include "app/ui/color_box.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPalette>

namespace sw {
namespace {

QImage DrawItem(int index, bool selected, const QPalette& palette) {
    QImage image(100, 18, QImage::Format_RGB32);
    // Magenta is in none of the expected colours, so a spot left unpainted fails its check.
    image.fill(Qt::magenta);
    QPainter painter(&image);
    DrawColorItem(painter, QRect(0, 0, 100, 18), index, selected, palette);
    return image;
}

TEST(ColorBox, SixteenNumberedItemsAndNoneSelected) {
    TColorBox box;
    ASSERT_EQ(box.count(), 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(box.itemText(i), QString::number(i));
    EXPECT_EQ(box.ItemIndex(), -1);
    EXPECT_EQ(box.SelectedColor(), clNone);
    box.SetItemIndex(12);
    // The lowest byte is red and the third is blue, the reverse of the usual web order; 0x000080
    // below is therefore a red of 128.
    EXPECT_EQ(box.SelectedColor(), 0xFF0000);  // Blue, as a class-library colour
    // One past the last item clears the selection instead of keeping 12.
    box.SetItemIndex(16);
    EXPECT_EQ(box.ItemIndex(), -1);
    EXPECT_EQ(ColorBoxColor(1), 0x000080);  // Maroon
    EXPECT_EQ(ColorBoxColor(-1), clNone);
}

TEST(ColorBox, ItemShowsNameAndOutlinedSwatch) {
    QPalette palette;
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0, 0, 128));
    palette.setColor(QPalette::HighlightedText, Qt::yellow);
    struct Case {
        int index;
        bool selected;
        QColor swatch, outline, background;
    } cases[] = {
        {9, false, QColor(255, 0, 0), Qt::black, Qt::white},          // Red: 0x0000FF is red
        {4, true, QColor(0, 0, 128), Qt::yellow, QColor(0, 0, 128)},  // Navy, highlighted
        {16, false, Qt::white, Qt::black, Qt::white},                 // unknown: "???" on white
    };
    for (const Case& c : cases) {
        QImage img = DrawItem(c.index, c.selected, palette);
        SCOPED_TRACE(c.index);
        // The outline runs through columns 51 and 98 and rows 1 and 16, which leaves a one-pixel
        // margin of background inside the 100 x 18 item.
        EXPECT_EQ(img.pixelColor(75, 9), c.swatch);
        EXPECT_EQ(img.pixelColor(51, 9), c.outline);   // left edge of the swatch
        EXPECT_EQ(img.pixelColor(98, 9), c.outline);   // right edge, one pixel in
        EXPECT_EQ(img.pixelColor(75, 1), c.outline);   // top edge, one pixel in
        EXPECT_EQ(img.pixelColor(75, 16), c.outline);  // bottom edge, one pixel in
        EXPECT_EQ(img.pixelColor(50, 9), c.background);
        EXPECT_EQ(img.pixelColor(99, 9), c.background);
        EXPECT_EQ(img.pixelColor(75, 0), c.background);
        // Some text in the name column.
        int ink = 0;
        // Counts pixels that differ from the background, so the check holds for whatever font
        // draws the name. Column 50 onwards is left out because the swatch would count as ink.
        for (int y = 0; y < 18; ++y)
            for (int x = 1; x < 50; ++x) ink += img.pixelColor(x, y) != c.background;
        EXPECT_GT(ink, 0);
    }
}

}  // namespace
}  // namespace sw
