#include "app/app_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app/settings.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "run_python.h"
#include "test_support.h"

namespace sw {
namespace {

using test::TempDir;

void SavePicture(const std::string& fileName, int w, int h, TRgb color) {
    auto g = CreateGraphicForFile(fileName);
    test::MakeSolid(*g, w, h, color);
    g->SaveToFile(fileName);
}

// Solid apart from its white top-left pixel, the colour that is left out.
void SaveSignature(const std::string& fileName, int w, int h, TRgb color) {
    auto g = CreateGraphicForFile(fileName);
    test::MakeSolid(*g, w, h, color);
    g->SetRGB(0, 0, MakeRgb(255, 255, 255));
    g->SaveToFile(fileName);
}

TEST(AppCore, LoadStampSaveUsesTheControlValues) {
    TempDir dir;
    const TRgb blue = MakeRgb(0, 0, 200), red = MakeRgb(255, 0, 0), white = MakeRgb(255, 255, 255);
    SavePicture(dir.File("photo.ppm"), 100, 80, blue);
    // A 20 x 10 signature: a white frame (its background) round a red core.
    auto sig = CreateGraphicForFile("ppm");
    test::MakeSolid(*sig, 20, 10, white);
    for (int y = 2; y < 8; ++y)
        for (int x = 2; x < 18; ++x) sig->SetRGB(x, y, red);
    sig->SaveToFile(dir.File("sig.ppm"));

    TAppCore core;
    core.Edit2.Text = dir.File("sig.ppm");
    core.LoadSignatureFN();
    core.LoadImageFN(dir.File("photo.ppm"));
    EXPECT_EQ(core.Edit1.Text, dir.File("photo.ppm"));
    EXPECT_EQ(core.ImageScrollBox.MouseMode, mmSelect);
    core.RefreshPristine();

    int redraws = 0;
    core.ImageScrollBox.OnPictureChanged = [&] { ++redraws; };
    core.edtWidthPercent.Text = "20";  // 20 x 10 on a 100 wide picture: its own size
    core.edtPadding.Text = "3";
    core.ComboBox1.ItemIndex = 3;  // Top Left: (3, 3, 23, 13)
    EXPECT_EQ(core.DrawSignature(), TStampResult::Stamped);
    EXPECT_EQ(redraws, 1);
    const TDibGraphic& main = core.ImageScrollBox.Graphic();
    EXPECT_EQ(main.GetRGB(10, 8), red);
    EXPECT_EQ(main.GetRGB(4, 4), blue);  // the signature's background is left out
    EXPECT_EQ(core.FUndoGraphic.GetRGB(10, 8), blue);
    EXPECT_EQ(core.ImageScrollBox2.Graphic().GetRGB(10, 8), blue) << "the pristine copy was drawn into";

    // Moving the stamp leaves only the new one.
    core.ComboBox1.ItemIndex = 2;  // Top Right: (77, 3, 97, 13)
    core.DrawSignature();
    EXPECT_EQ(main.GetRGB(10, 8), blue);
    EXPECT_EQ(main.GetRGB(87, 8), red);

    core.SaveImageFN("");
    auto saved = CreateGraphicForFile("ppm");
    saved->LoadFromFile(dir.File("photo_new.ppm"));
    EXPECT_EQ(saved->GetRGB(87, 8), red);
    EXPECT_EQ(saved->GetRGB(10, 8), blue);
}

// Load photo.jpg and a signature, stamp, then a text file named
// notapicture.jpg: nothing of the first load may be lost or renamed.
TEST(AppCore, FailedLoadChangesNothing) {
    TempDir dir;
    const TRgb blue = MakeRgb(0, 0, 200), red = MakeRgb(255, 0, 0);
    SavePicture(dir.File("photo.ppm"), 40, 30, blue);
    SaveSignature(dir.File("sig.ppm"), 8, 8, red);
    TFormStorage storage(dir.File("Stampwright.ini"));
    TAppCore core;
    storage.Restore(core);
    core.LoadImageFN(dir.File("photo.ppm"));
    core.RefreshPristine();
    core.LoadSignatureFN(dir.File("sig.ppm"));
    core.edtWidthPercent.Text = "0";
    core.edtPadding.Text = "0";
    core.ComboBox1.ItemIndex = 3;
    core.DrawSignature();
    int redraws = 0;
    core.ImageScrollBox.OnPictureChanged = [&] { ++redraws; };

    test::WriteFileBytes(dir.File("notapicture.ppm"), "hello, this is text");
    for (const std::string& bad : {dir.File("notapicture.ppm"), dir.File("missing.ppm"), dir.Path()}) {
        SCOPED_TRACE(bad);
        try {
            core.LoadImageFN(bad);
            ADD_FAILURE() << "loaded";
        } catch (const Exception& e) {
            EXPECT_NE(e.Message().find(bad), std::string::npos) << "names the file: " << e.Message();
        }
        EXPECT_THROW(core.LoadSignatureFN(bad), Exception);
    }
    EXPECT_EQ(redraws, 0) << "the view keeps showing the stamped photo";
    EXPECT_EQ(core.Edit1.Text, dir.File("photo.ppm"));
    EXPECT_EQ(core.Edit2.Text, dir.File("sig.ppm"));
    EXPECT_EQ(core.ImageScrollBox.FileName, dir.File("photo.ppm"));
    EXPECT_EQ(core.ImageScrollBox.Graphic().GetRGB(2, 2), red);
    EXPECT_EQ(core.ImageScrollBox2.Graphic().GetRGB(2, 2), blue);
    EXPECT_EQ(core.ImageScrollBox1.Graphic().Width(), 8);

    // The next stamp stamps the photo; Save writes it under its own name.
    core.ComboBox1.ItemIndex = 0;
    core.DrawSignature();
    core.SaveImageFN("");
    EXPECT_FALSE(FileExists(dir.File("notapicture_new.ppm")));
    auto saved = CreateGraphicForFile("ppm");
    saved->LoadFromFile(dir.File("photo_new.ppm"));
    EXPECT_EQ(saved->GetRGB(2, 2), blue);
    EXPECT_EQ(saved->GetRGB(36, 26), red);
    storage.Save(core);
    TIniFile ini(dir.File("Stampwright.ini"));
    EXPECT_EQ(ini.ReadString("Form1", "Edit1_Text", ""), dir.File("photo.ppm"));
    EXPECT_EQ(ini.ReadString("Form1", "Edit2_Text", ""), dir.File("sig.ppm"));
}

TEST(AppCore, PreviewShowsThePictureAsStampingLeftIt) {
    TempDir dir;
    const TRgb blue = MakeRgb(0, 0, 200), red = MakeRgb(255, 0, 0);
    SavePicture(dir.File("photo.ppm"), 40, 30, blue);
    SaveSignature(dir.File("sig.ppm"), 8, 8, red);
    TAppCore core;
    core.LoadImageFN(dir.File("photo.ppm"));
    core.RefreshPristine();
    core.LoadSignatureFN(dir.File("sig.ppm"));
    core.edtWidthPercent.Text = "0";
    core.edtPadding.Text = "0";
    core.ComboBox1.ItemIndex = 3;
    core.DrawSignature();
    const TDibGraphic& main = core.ImageScrollBox.Graphic();
    ASSERT_EQ(main.GetRGB(2, 2), red);

    // The view is told after every restore: a bad margin (restored, then
    // refused), no signature (restored only), but not an empty field.
    std::vector<TRgb> shown;
    core.ImageScrollBox.OnPictureChanged = [&] { shown.push_back(main.GetRGB(2, 2)); };
    core.edtPadding.Text = "x";
    EXPECT_THROW(core.DrawSignature(), EConvertError);
    EXPECT_EQ(shown, std::vector<TRgb>{blue});
    core.edtPadding.Text = "";
    EXPECT_EQ(core.DrawSignature(), TStampResult::Skipped);
    EXPECT_EQ(shown.size(), 1u);
    core.edtPadding.Text = "0";
    core.ImageScrollBox1.SetGraphic(nullptr);
    EXPECT_EQ(core.DrawSignature(), TStampResult::Restored);
    EXPECT_EQ(shown, (std::vector<TRgb>{blue, blue}));
}

TEST(AppCore, InkStampedOntoATransparentPalettePngStaysOpaque) {
    // tbbn3p08: palette entry 0 is fully transparent and shows the file's
    // black background, as does the opaque entry 245. A black signature
    // saved with the picture must not turn into holes, and the picture's
    // own transparent pixels stay transparent.
    TempDir dir;
    const std::string photo = dir.File("photo.png");
    test::WriteFileBytes(photo, test::ReadFileBytes(test::Fixture("pngsuite/tbbn3p08.png")));
    SaveSignature(dir.File("sig.ppm"), 12, 12, MakeRgb(0, 0, 0));
    TAppCore core;
    core.LoadImageFN(photo);
    core.RefreshPristine();
    core.LoadSignatureFN(dir.File("sig.ppm"));
    core.edtWidthPercent.Text = "0";
    core.edtPadding.Text = "0";
    core.ComboBox1.ItemIndex = spTopLeft;
    ASSERT_EQ(core.DrawSignature(), TStampResult::Stamped);
    core.SaveImageFN("");

    // Pillow: the alpha of every pixel of the input and of the output.
    const std::string script = R"(
import sys
from PIL import Image
for name in sys.argv[1:]:
    print(' '.join(str(a) for a in Image.open(name).convert('RGBA').getchannel('A').getdata()))
)";
    std::istringstream lines(test::RunPython(script, {photo, dir.File("photo_new.png")}));
    std::vector<int> before, after;
    for (std::vector<int>* out : {&before, &after}) {
        std::string line;
        std::getline(lines, line);
        std::istringstream values(line);
        for (int a; values >> a;) out->push_back(a);
    }
    ASSERT_EQ(before.size(), 32u * 32u);
    ASSERT_EQ(after.size(), before.size());
    int holes = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool ink = x < 12 && y < 12 && (x || y);  // all but the signature's white corner
            const int expected = ink ? 255 : before[size_t(y * 32 + x)];
            if (after[size_t(y * 32 + x)] != expected) ++holes;
        }
    EXPECT_EQ(holes, 0);
    EXPECT_NE(std::count(after.begin(), after.end(), 0), 0) << "the picture's own transparency is kept";
}

}  // namespace
}  // namespace sw
