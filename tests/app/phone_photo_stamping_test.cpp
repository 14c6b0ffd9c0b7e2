// A phone's HEIC photo stamped from the command line: the signature stands
// upright in the chosen corner of the photo as shown, the photo's Exif
// block (GPS and all) and colour profile travel into the stamped copy, and
// where HEIC cannot be written the copy is a JPEG, said in a warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "app/marked_signature.h"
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

constexpr int kMargin = test::kMarkedMargin;
constexpr int kPercent = test::kMarkedPercent;
using test::SaveMarkedSignature;
using test::TSeen;

// The picture in a PNG of the photo as shown.
TSeen SeenIn(const std::string& png) { return test::SeenByViewer({png}).front(); }

// Stored 224 x 144, shown turned a quarter.
void ExpectUprightInCorner(const TSeen& seen, int position) {
    SCOPED_TRACE("position " + std::to_string(position));
    test::ExpectMarkedSignatureAt(seen, 144, 224, position);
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
