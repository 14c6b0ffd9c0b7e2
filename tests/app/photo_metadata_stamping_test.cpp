// Camera photos through the application: the signature lands in the corner
// the viewer shows, and the photo's metadata travels into the stamped copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/app_core.h"
#include "image/format_table.h"
#include "test_support.h"

namespace sw {
namespace {

using test::Fixture;
using test::TempDir;

uint64_t Fnv1a(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// A 30 x 12 signature: a white frame, its background, round a red core.
void SaveSignature(const std::string& fileName) {
    auto g = CreateGraphicForFile(fileName);
    test::MakeSolid(*g, 30, 12, MakeRgb(255, 255, 255));
    for (int y = 2; y < 10; ++y)
        for (int x = 2; x < 28; ++x) g->SetRGB(x, y, MakeRgb(255, 0, 0));
    g->SaveToFile(fileName);
}

// The photo `source` stamped by the core at the bottom right and saved under
// its _new name; the stamped file's bytes.
std::string StampWithCore(const TempDir& dir, const std::string& source, const std::string& name, int position = 0) {
    const std::string photo = dir.File(name);
    test::WriteFileBytes(photo, test::ReadFileBytes(source));
    SaveSignature(dir.File("sig.png"));
    TAppCore core;
    core.LoadSignatureFN(dir.File("sig.png"));
    core.LoadImageFN(photo);
    core.RefreshPristine();
    core.edtWidthPercent.Text = "20";
    core.edtPadding.Text = "4";
    core.ComboBox1.ItemIndex = position;
    EXPECT_EQ(core.DrawSignature(), TStampResult::Stamped);
    core.SaveImageFN("");
    return test::ReadFileBytes(NewFormName(photo));
}

// Photos that carry no orientation and no metadata to keep are written as
// they were before metadata was kept: the figures are the outputs of the
// program before that change.
TEST(PhotoMetadataStamping, PhotosWithoutMetadataGiveTheBytesTheyGaveBefore) {
    struct Case {
        const char* fixture;
        const char* name;
        uint64_t hash;
    } cases[] = {
        {"jpeg/testorig.jpg", "a.jpg", 0x9397cb3d13bae793ull},
        {"jpeg/grey.jpg", "b.jpg", 0x7aa20f44a63140a1ull},
        {"jpeg/rgb-no-transform.jpg", "c.jpg", 0x519ecfdf596cbbbdull},
        {"jpeg/ycck-im.jpg", "d.jpg", 0x7a1402e64fd07baaull},
        {"pngsuite/basn2c08.png", "e.png", 0xca8e03bc0d82d124ull},
        {"pngsuite/basn0g08.png", "f.png", 0x42f6a6fddeed7e29ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        const std::string out = StampWithCore(dir, Fixture(c.fixture), c.name);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(Fnv1a(out), c.hash);
    }
}

}  // namespace
}  // namespace sw
