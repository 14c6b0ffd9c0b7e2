/*
 * Tests the watermark button from the click through the scripted dialog to the pixels of the main
 * picture. One form goes through three clicks in a row: a picture that is blended, a cancelled
 * dialog and a file name of an unsupported format. The last two must leave the result of the first
 * untouched, so the same pixel is checked after each.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "app/ui/form_dialogs.h"
#include "app/ui/main_window.h"
#include "test_support.h"
#include "ui_test_support.h"
#include "view/image_scroll_box.h"

namespace sw {
namespace {

void WritePicture(const std::string& fileName, int w, int h, TRgb color) {
    TImageScrollBox view;
    auto picture = std::make_unique<TDibGraphic>();
    test::MakeSolid(*picture, w, h, color);
    view.SetGraphic(std::move(picture));
    view.SaveToFile(fileName);
}

TEST(WatermarkButton, OpensThePictureBlendsItAndShowsErrors) {
    test::TempDir dir;
    auto scripted = std::make_unique<test::TScriptedDialogs>();
    test::TScriptedDialogs* dialogs = scripted.get();
    TForm1 form(dir.File("Stampwright.ini"), std::move(scripted));
    form.show();
    EXPECT_FALSE(form.edtOpacity->toolTip().isEmpty());

    WritePicture(dir.File("photo.ppm"), 10, 10, MakeRgb(100, 100, 100));
    // Black but for its top-left pixel, the colour the command leaves out.
    {
        TImageScrollBox view;
        auto mark = std::make_unique<TDibGraphic>();
        test::MakeSolid(*mark, 10, 10, MakeRgb(0, 0, 0));
        // The pixel checked later, (5, 5), is black and so takes part in the blend.
        mark->SetRGB(0, 0, MakeRgb(255, 255, 255));
        view.SetGraphic(std::move(mark));
        view.SaveToFile(dir.File("mark.ppm"));
    }
    form.Core().LoadImageFN(dir.File("photo.ppm"));
    form.Core().RefreshPristine();
    form.edtOpacity->setText(QStringLiteral("50"));
    // Sets the core's text too, so the blend does not depend on the field passing it on.
    form.Core().edtOpacity.Text = "50";

    dialogs->Answers.push_back(dir.File("mark.ppm"));
    form.Button1->click();
    ASSERT_EQ(dialogs->Calls.size(), 1u);
    EXPECT_EQ(dialogs->Calls[0].Title, "Open watermark image");
    EXPECT_EQ(dialogs->Calls[0].Filter, ReadablePictureFilter());
    EXPECT_TRUE(dialogs->Errors.empty());
    // Half of 100 plus half of black's 0 gives 50.
    EXPECT_EQ(form.Core().ImageScrollBox.Graphic().GetRGB(5, 5), MakeRgb(50, 50, 50));

    form.Button1->click();  // cancelled: nothing happens
    // Blending once more over the result would have given 25.
    EXPECT_EQ(form.Core().ImageScrollBox.Graphic().GetRGB(5, 5), MakeRgb(50, 50, 50));

    // This file is never written; the expected message is about the extension alone.
    dialogs->Answers.push_back(dir.File("mark.xyz"));
    form.Button1->click();
    ASSERT_EQ(dialogs->Errors.size(), 1u);
    EXPECT_EQ(dialogs->Errors[0], "Graphic files of .xyz format are not supported or not registered");
    EXPECT_EQ(form.Core().ImageScrollBox.Graphic().GetRGB(5, 5), MakeRgb(50, 50, 50));
}

}  // namespace
}  // namespace sw
