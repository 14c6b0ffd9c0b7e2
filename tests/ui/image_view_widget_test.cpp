/*
 * Checks that a TImageViewWidget follows the TImageScrollBox it is attached to: its display copy,
 * its fitted geometry and its rubber-band selection. Changes to the view reach the widget through
 * the view's notifications, while simulated mouse drags reach the test through OnRubberbandChange,
 * which collects the reported rectangles in changes.
 */
#include "app/ui/image_view_widget.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "ui_test_support.h"

namespace sw {
namespace {

// A view shown at exactly the picture's size, so view and picture pixels agree.
struct ImageViewWidgetTest : ::testing::Test {
    TImageScrollBox view;
    std::unique_ptr<TImageViewWidget> widget;
    std::vector<TRect> changes;

    void SetUp() override {
        widget = std::make_unique<TImageViewWidget>(view);
        widget->resize(400, 300);
        widget->show();
        widget->OnRubberbandChange = [this](const TRect& r) { changes.push_back(r); };
        auto picture = std::make_unique<TDibGraphic>();
        test::MakeSolid(*picture, 400, 300, MakeRgb(10, 20, 30));
        // The picture is set after the widget is attached, so the widget has to pick it up from
        // the view's notification.
        view.SetGraphic(std::move(picture));
    }
    void TearDown() override { widget->Unhook(); }
};

TEST_F(ImageViewWidgetTest, DisplayCopyFollowsEveryChange) {
    const TDisplayGeometry& g = widget->DisplayGeometry();
    EXPECT_EQ((std::vector<int>{g.Left, g.Top, g.Width, g.Height}), (std::vector<int>{0, 0, 400, 300}));
    EXPECT_EQ(widget->DisplayImage().Pixels[0], 0xFF0A141Eu);

    view.Graphic().SetRGB(0, 0, MakeRgb(255, 0, 0));
    // The pixel was written straight into the graphic, so Redraw is what tells the widget to renew
    // its copy.
    view.Redraw();
    EXPECT_EQ(widget->DisplayImage().Pixels[0], 0xFFFF0000u);

    widget->resize(200, 300);  // half the width: fitted again, centred vertically
    EXPECT_EQ(widget->DisplayGeometry().Width, 200);
    // A 400 x 300 picture fitted to a width of 200 is 150 high, which leaves (300 - 150) / 2 = 75
    // above it.
    EXPECT_EQ(widget->DisplayGeometry().Top, 75);
}

TEST_F(ImageViewWidgetTest, SelectionModeDragsRubberbandAndClickClearsIt) {
    test::Drag(widget.get(), {10, 20}, {110, 220});
    EXPECT_TRUE(changes.empty()) << "no selection outside selection mode";

    view.MouseMode = mmSelect;
    widget->SetRubberbandStyle(true, true);
    test::Drag(widget.get(), {110, 220}, {10, 20});  // dragged up and left: still left < right
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), (TRect{10, 20, 110, 220}));
    EXPECT_EQ(widget->Selection(), (TRect{10, 20, 110, 220}));

    test::Drag(widget.get(), {50, 50}, {50, 50});
    EXPECT_EQ(changes.back(), TRect{});
    EXPECT_EQ(widget->Selection(), TRect{});
}

TEST_F(ImageViewWidgetTest, LoadingClearsTheSelection) {
    view.MouseMode = mmSelect;
    test::Drag(widget.get(), {10, 20}, {110, 220});
    ASSERT_EQ(widget->Selection(), (TRect{10, 20, 110, 220}));
    test::TempDir dir;
    // The header promises 4 x 4 pixels of three bytes, 48 in total, but only two follow, so the
    // load fails partway.
    test::WriteFileBytes(dir.File("broken.ppm"), "P6\n4 4\n255\nxx");
    const auto shown = widget->DisplayImage().Pixels;
    EXPECT_THROW(view.LoadFromFile(dir.File("broken.ppm"), 0), std::exception);
    EXPECT_EQ(widget->Selection(), TRect{});
    EXPECT_EQ(changes.back(), TRect{});
    EXPECT_EQ(widget->DisplayImage().Pixels, shown) << "a failed load leaves the picture shown";
}

}  // namespace
}  // namespace sw
