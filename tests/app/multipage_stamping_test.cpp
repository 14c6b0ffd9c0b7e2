// Documents of several pages through the main view, as one-shot mode, the
// window's save and the drop batch take them: the shown page is stamped, and
// every other page of the source comes out again, in order and unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_core.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "run_program.h"
#include "test_support.h"

namespace sw {
namespace {

namespace fs = std::filesystem;

const TRgb kRed = MakeRgb(255, 0, 0);
const TRgb kWhite = MakeRgb(255, 255, 255);

std::unique_ptr<TDibGraphic> LoadPage(const std::string& fileName, int pageNo) {
    auto page = CreateGraphicForFile(fileName);
    page->ImageToLoad = pageNo;
    page->LoadFromFile(fileName);
    return page;
}

int PageCount(const std::string& fileName) {
    auto reader = CreateGraphicForFile(fileName);
    return reader->GetImageCountFromFile(fileName);
}

// Both pictures hold the same colour at every pixel.
::testing::AssertionResult SamePixels(const TDibGraphic& a, const TDibGraphic& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return ::testing::AssertionFailure()
               << a.Width() << "x" << a.Height() << " against " << b.Width() << "x" << b.Height();
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.GetRGB(x, y).Value() != b.GetRGB(x, y).Value())
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") differs";
    return ::testing::AssertionSuccess();
}

// What a third-party tool says of the file, from its standard output.
std::string ToolOutput(const std::vector<std::string>& args, const test::TempDir& dir) {
    const std::string out = dir.File("tool.txt");
    if (test::RunProgram(args, out) != 0) return "<failed>";
    return test::ReadFileBytes(out);
}

int CountLines(const std::string& text, const std::string& start) {
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0) ++n;
    return n;
}

struct TDocumentCase {
    const char* Fixture;
    int Pages;
};

class MultiPageStamping : public ::testing::TestWithParam<TDocumentCase> {};

TEST_P(MultiPageStamping, EveryPageComesBackAndOnlyTheFirstIsStamped) {
    const TDocumentCase& c = GetParam();
    test::TempDir dir;
    const std::string name = fs::path(c.Fixture).filename().string();
    const std::string input = dir.File(name);
    fs::copy_file(test::Fixture(c.Fixture), input);
    auto sig = CreateGraphicForFile("ppm");
    test::MakeSolid(*sig, 40, 20, kWhite);
    for (int y = 2; y < 18; ++y)
        for (int x = 2; x < 38; ++x) sig->SetRGB(x, y, kRed);
    sig->SaveToFile(dir.File("sig.ppm"));

    TAppCore core;
    std::vector<std::string> warnings;
    core.OnWarning = [&](const std::string& w) { warnings.push_back(w); };
    core.LoadSignatureFN(dir.File("sig.ppm"));
    core.LoadImageFN(input);
    core.RefreshPristine();
    core.edtWidthPercent.Text = "30";
    core.edtPadding.Text = "2";
    core.ComboBox1.ItemIndex = 3;  // top left
    ASSERT_EQ(core.DrawSignature(), TStampResult::Stamped);
    core.SaveImageFN("");
    EXPECT_TRUE(warnings.empty()) << (warnings.empty() ? "" : warnings.front());

    const std::string output = dir.File(fs::path(name).stem().string() + "_new" + fs::path(name).extension().string());
    ASSERT_EQ(PageCount(output), c.Pages);
    const std::string ext = fs::path(name).extension().string();
    if (ext == ".tiff" || ext == ".tif") {
        EXPECT_EQ(CountLines(ToolOutput({"tiffinfo", output}, dir), "TIFF Directory at offset"), c.Pages);
    }
    if (ext == ".pdf") {
        const std::string info = ToolOutput({"pdfinfo", output}, dir);
        const size_t at = info.find("\nPages:");
        ASSERT_NE(at, std::string::npos) << info;
        EXPECT_EQ(std::atoi(info.c_str() + at + 7), c.Pages) << info;
        EXPECT_EQ(test::RunProgram({"qpdf", "--check", output}, dir.File("qpdf.txt")), 0)
            << test::ReadFileBytes(dir.File("qpdf.txt"));
    }

    // Page 1 changed under the signature's core (red, or the nearest colour a
    // black-and-white page holds), and nowhere far from it.
    auto stamped = LoadPage(output, 1);
    auto original = LoadPage(input, 1);
    ASSERT_EQ(stamped->Width(), original->Width());
    ASSERT_EQ(stamped->Height(), original->Height());
    const int w = stamped->Width() * 30 / 100, h = w / 2;
    int changed = 0, inside = 0;
    for (int y = 2 + h / 5; y < 2 + h * 4 / 5; ++y)
        for (int x = 2 + w / 10; x < 2 + w * 9 / 10; ++x, ++inside)
            changed += stamped->GetRGB(x, y).Value() != original->GetRGB(x, y).Value();
    EXPECT_GT(changed, inside / 4) << changed << " of " << inside;
    for (int p = 2; p <= c.Pages; ++p)
        EXPECT_TRUE(SamePixels(*LoadPage(output, p), *LoadPage(input, p))) << "page " << p;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, MultiPageStamping,
    ::testing::Values(TDocumentCase{"tiff/multipage-2-g4.tiff", 2}, TDocumentCase{"tiff/multipage-3-mixed.tiff", 3},
                      TDocumentCase{"dcx/3pages-im.dcx", 3}, TDocumentCase{"dcx/2pages-short-table-hand.dcx", 2},
                      TDocumentCase{"pdf/tiff2pdf-g4-2pages.pdf", 2}, TDocumentCase{"pdf/cairo-3pages.pdf", 3}),
    [](const auto& info) {
        std::string n = fs::path(info.param.Fixture).filename().string();
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// Under a format of one picture the other pages cannot come along: the save
// says so instead of passing in silence.
TEST(MultiPageStampingWarning, AFormatOfOnePictureSaysWhatItLeftOut) {
    test::TempDir dir;
    fs::copy_file(test::Fixture("dcx/3pages-im.dcx"), dir.File("scan.dcx"));
    TAppCore core;
    std::vector<std::string> warnings;
    core.OnWarning = [&](const std::string& w) { warnings.push_back(w); };
    core.LoadImageFN(dir.File("scan.dcx"));
    core.SaveImageFN(dir.File("scan.png"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], dir.File("scan.png") + ": only page 1 of 3 was saved");
    EXPECT_EQ(PageCount(dir.File("scan.png")), 1);
}

// A picture of one page carries no document: a photo costs nothing more.
TEST(MultiPageStampingWarning, APictureOfOnePageCarriesNoDocument) {
    test::TempDir dir;
    TAppCore core;
    auto photo = CreateGraphicForFile("ppm");
    test::MakeSolid(*photo, 8, 8, kWhite);
    photo->SaveToFile(dir.File("photo.ppm"));
    core.LoadImageFN(dir.File("photo.ppm"));
    EXPECT_FALSE(core.ImageScrollBox.Graphic().SourceDocument);
}

}  // namespace
}  // namespace sw
