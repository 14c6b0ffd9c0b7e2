// A phone's HEIC photo stamped from the command line: the signature stands
// upright in the chosen corner of the photo as shown, the photo's Exif
// block (GPS and all) and colour profile travel into the stamped copy, and
// where HEIC cannot be written the copy is a JPEG, said in a warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "app/output_naming.h"
#include "app/stamping.h"
#include "image/format_table.h"
#include "photo_formats_support.h"

namespace sw {
namespace {

using test::ExifTool;
using test::RunTool;
using test::Shell;
using test::TempDir;

constexpr int kMargin = 4;
constexpr int kPercent = 20;

// A 30 x 12 red signature with a green mark in its top-left quarter; its
// top-left pixel, white, is the colour left out.
void SaveMarkedSignature(const std::string& fileName) {
    auto g = CreateGraphicForFile(fileName);
    test::MakeSolid(*g, 30, 12, MakeRgb(255, 0, 0));
    for (int y = 2; y < 6; ++y)
        for (int x = 3; x < 11; ++x) g->SetRGB(x, y, MakeRgb(0, 255, 0));
    g->SetRGB(0, 0, MakeRgb(255, 255, 255));
    g->SaveToFile(fileName);
}

// The displayed picture's size, the signature's box and its mark's centre,
// from a PNG of the photo as shown.
struct TSeen {
    int Width = 0, Height = 0;
    TRect Box;
    double MarkX = -1, MarkY = -1;
};
TSeen SeenIn(const std::string& png) {
    const std::string script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGB')
w, h = im.size
px = im.load()
box = [w, h, -1, -1]
gx = gy = n = 0
for y in range(h):
    for x in range(w):
        r, g, b = px[x, y]
        red = r > 160 and g < 110 and b < 110
        green = g > 160 and r < 110 and b < 110
        if red or green:
            box = [min(box[0], x), min(box[1], y), max(box[2], x + 1), max(box[3], y + 1)]
        if green:
            gx, gy, n = gx + x, gy + y, n + 1
print(w, h, *box, gx / n if n else -1, gy / n if n else -1)
)";
    std::istringstream out(test::RunPython(script, {png}));
    TSeen s;
    out >> s.Width >> s.Height >> s.Box.Left >> s.Box.Top >> s.Box.Right >> s.Box.Bottom >> s.MarkX >> s.MarkY;
    return s;
}

void ExpectUprightInCorner(const TSeen& seen, int position) {
    SCOPED_TRACE("position " + std::to_string(position));
    // Stored 224 x 144, shown turned a quarter.
    ASSERT_EQ(seen.Width, 144);
    ASSERT_EQ(seen.Height, 224);
    int w, h;
    SignatureSize(seen.Width, kPercent, 30, 12, w, h);
    const TRect want = *SignatureRect(seen.Width, seen.Height, w, h, kMargin, position);
    // The codecs blur the edges by a pixel or two.
    EXPECT_NEAR(seen.Box.Left, want.Left, 2);
    EXPECT_NEAR(seen.Box.Top, want.Top, 2);
    EXPECT_NEAR(seen.Box.Right, want.Right, 2);
    EXPECT_NEAR(seen.Box.Bottom, want.Bottom, 2);
    EXPECT_LT(seen.MarkX, (seen.Box.Left + seen.Box.Right) / 2.0);
    EXPECT_LT(seen.MarkY, (seen.Box.Top + seen.Box.Bottom) / 2.0);
    EXPECT_GE(seen.MarkX, seen.Box.Left);
    EXPECT_GE(seen.MarkY, seen.Box.Top);
}

class PhonePhotoStamping : public ::testing::Test {
protected:
    void SetUp() override {
        SaveMarkedSignature(dir.File("sig.png"));
        auto grey = CreateGraphicForFile(dir.File("stored.png"));
        test::MakeSolid(*grey, 224, 144, MakeRgb(128, 128, 128));
        grey->SaveToFile(dir.File("stored.png"));
        test::MakePhoneHeic(dir.File("stored.png"), dir.File("IMG_0001.heic"), dir.File("srgb.icc"));
        // The program reads its settings beside itself: a copy of its own.
        std::filesystem::copy_file(STAMPWRIGHT_EXE, Exe());
    }
    std::string Exe() const { return dir.File("stampwright"); }

    // Runs the program on the photo with the signature at `position`; what
    // it printed.
    std::string Stamp(int position, const std::string& environment = "") {
        test::WriteFileBytes(dir.File("Stampwright.ini"),
                             "[Form1]\nEdit2_Text=" + dir.File("sig.png") + "\nedtWidthPercent_Text=" +
                                 std::to_string(kPercent) + "\nedtPadding_Text=" + std::to_string(kMargin) +
                                 "\nComboBox1_ItemIndex=" + std::to_string(position) + "\n");
        auto r = RunTool("env -u DISPLAY -u WAYLAND_DISPLAY " + environment + " XDG_DATA_HOME='" + dir.File("data") +
                         "' '" + Exe() + "' '" + dir.File("IMG_0001.heic") + "'");
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }

    void ExpectMetadataKept(const std::string& file) {
        EXPECT_EQ(ExifTool(file, "GPSLatitude").substr(0, 7), "48.8566");
        EXPECT_EQ(ExifTool(file, "Make"), "Phone");
        const std::string orientation = ExifTool(file, "Orientation");
        EXPECT_TRUE(orientation.empty() || orientation == "1") << orientation;
        EXPECT_EQ(ExifTool(file, "ProfileDescription"), ExifTool(dir.File("srgb.icc"), "ProfileDescription"));
    }

    TempDir dir;
};

TEST_F(PhonePhotoStamping, TheStampedHeicShowsTheSignatureUprightInTheChosenCorner) {
    for (int position = 0; position < 4; ++position) {
        // Nothing to warn about (a sanitizer build adds its own report).
        EXPECT_EQ(Stamp(position).find("Warning"), std::string::npos);
        const std::string stamped = dir.File("IMG_0001_new.heic");
        Shell("heif-convert '" + stamped + "' " + dir.File("shown.png"));
        ExpectUprightInCorner(SeenIn(dir.File("shown.png")), position);
        if (position == 0) ExpectMetadataKept(stamped);
    }
}

TEST_F(PhonePhotoStamping, WithoutAnHeicEncoderTheCopyIsAJpegWithTheMetadata) {
    const std::string output = Stamp(0, "STAMPWRIGHT_HEIC=jpeg");
    const std::string stamped = dir.File("IMG_0001_new.jpg");
    EXPECT_NE(output.find(stamped + ": saved as JPEG, because .HEIC files cannot be written"), std::string::npos)
        << output;
    EXPECT_FALSE(std::filesystem::exists(dir.File("IMG_0001_new.heic")));
    ExpectMetadataKept(stamped);
    // Pillow turns the JPEG as its Exif says before looking.
    Shell(
        "/usr/bin/python3 -c \"import sys; from PIL import Image, ImageOps; "
        "ImageOps.exif_transpose(Image.open(sys.argv[1])).save(sys.argv[2])\" '" +
        stamped + "' " + dir.File("shown.png"));
    ExpectUprightInCorner(SeenIn(dir.File("shown.png")), 0);
}

TEST_F(PhonePhotoStamping, ACutFileOfEachFormatEndsInItsErrorNamingTheFile) {
    const std::string png = dir.File("stored.png");
    struct Case {
        const char* name;
        std::string make;
        const char* message;
    } cases[] = {
        {"cut.webp", "cwebp -quiet -q 80 " + png + " -o ", "WebP file is truncated"},
        {"cut.heic", "heif-enc -q 80 " + png + " -o ", "HEIF file is"},
        {"cut.avif", "avifenc -s 10 " + png + " ", "AVIF file is"},
        {"cut.jxl", "cjxl --quiet " + png + " ", "JPEG XL file is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File(c.name);
        Shell(c.make + file);
        const std::string whole = test::ReadFileBytes(file);
        test::WriteFileBytes(file, whole.substr(0, whole.size() / 2));
        auto r = RunTool("env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" + dir.File("data") + "' '" + Exe() +
                         "' '" + file + "'");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(file), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(NewFormName(file)));
    }
}

}  // namespace
}  // namespace sw
