// A photo's ICC profile and Exif block through PNG, and what travels when a
// photo is saved in another format than its own: the profile only.
#include <gtest/gtest.h>

#include <string>

#include "formats/jpeg/jpeg.h"
#include "formats/png/png.h"
#include "image/format_table.h"
#include "run_program.h"
#include "test_support.h"

namespace sw {
namespace {

using test::ExifToolTag;
using test::Fixture;
using test::RunTool;
using test::TempDir;

// GoogleTest builds a new fixture object for each test, so each has its own directory and the
// fixed file names cannot clash. Photo makes a tagged source file with the help of Icc, and Copy
// then sends it through the code under test.
class PngMetadata : public ::testing::Test {
protected:
    TempDir dir_;
    std::string Icc() {
        const std::string icc = dir_.File("profile.icc");
        auto r = RunTool("exiftool -b -ICC_Profile '" + Fixture("jpeg/monkey12.jpg") + "' > '" + icc + "'");
        // EXPECT is used in the helpers because ASSERT returns without a value and so does not
        // compile in a function that returns one.
        EXPECT_EQ(r.status, 0) << r.output;
        return icc;
    }
    // A 60 x 40 picture saved as `name`, then given an Exif block
    // (orientation 6, a camera) and the ICC profile by exiftool.
    std::string Photo(const std::string& name) {
        const std::string file = dir_.File(name);
        // The file name decides the graphic class, so the same helper makes PNG and JPEG photos.
        auto g = CreateGraphicForFile(file);
        test::MakeSolid(*g, 60, 40, MakeRgb(90, 120, 150));
        g->SaveToFile(file);
        // "#=" writes the orientation as the bare number 6, and "<=" takes the profile from a
        // file. Icc() runs while the command is being put together, so that file exists before
        // exiftool starts.
        auto r = RunTool(
            "exiftool -q -overwrite_original -Orientation#=6 -Make=ExampleCam "
            "'-DateTimeOriginal=2021:06:07 08:09:10' '-ICC_Profile<=" +
            Icc() + "' '" + file + "'");
        EXPECT_EQ(r.status, 0) << r.output;
        return file;
    }
    // Metadata can reach the new file only through Assign, since the output graphic never sees the
    // source file. The loaded source is returned so that a test can look at what loading itself
    // made of the metadata.
    std::unique_ptr<TDibGraphic> Copy(const std::string& from, const std::string& to) {
        auto in = CreateGraphicForFile(from);
        in->LoadFromFile(from);
        auto out = CreateGraphicForFile(to);
        out->Assign(in.get());
        out->SaveToFile(to);
        return in;
    }
};

TEST_F(PngMetadata, APngKeepsItsProfileAndExif) {
    const std::string in = Photo("photo.png"), out = dir_.File("out.png");
    auto loaded = Copy(in, out);
    EXPECT_EQ(loaded->Orientation(), 6);
    EXPECT_EQ(ExifToolTag(out, "Orientation", true), "6");
    EXPECT_EQ(ExifToolTag(out, "Make"), "ExampleCam");
    EXPECT_EQ(ExifToolTag(out, "DateTimeOriginal"), "2021:06:07 08:09:10");
    // Checked first, because two empty descriptions would also compare equal below.
    EXPECT_FALSE(ExifToolTag(out, "ProfileDescription").empty());
    EXPECT_EQ(ExifToolTag(out, "ProfileDescription"), ExifToolTag(in, "ProfileDescription"));
    EXPECT_EQ(ExifToolTag(out, "Warning"), "");
}

TEST_F(PngMetadata, AcrossFormatsOnlyTheProfileTravels) {
    for (auto [from, to] :
         {std::pair{"photo.png", "out.jpg"}, std::pair{"photo.jpg", "out.png"}, std::pair{"photo.jpg", "out.tif"}}) {
        SCOPED_TRACE(std::string(from) + " to " + to);
        const std::string in = Photo(from), out = dir_.File(to);
        Copy(in, out);
        EXPECT_EQ(ExifToolTag(out, "ProfileDescription"), ExifToolTag(in, "ProfileDescription"));
        EXPECT_EQ(ExifToolTag(out, "Make"), "");
        EXPECT_EQ(ExifToolTag(out, "Warning"), "");
    }
}

TEST_F(PngMetadata, AnExifBlockTooLargeForAnySegmentIsDropped) {
    const std::string file = Photo("photo.png"), out = dir_.File("out.png");
    // 70000 characters exceed the 65535 that the 16-bit length of a JPEG segment can express,
    // although a PNG chunk can hold them.
    auto r = RunTool("exiftool -q -overwrite_original -UserComment=" + std::string(70000, 'x') + " '" + file + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    // Confirms that the source still has its Exif block, so the empty tag found later is the work
    // of Copy.
    ASSERT_EQ(ExifToolTag(file, "Make"), "ExampleCam");
    auto loaded = Copy(file, out);
    EXPECT_EQ(loaded->Width(), 60);
    // The file says 6, so an orientation of 1 shows that the whole block was already dropped on
    // loading. The profile is separate and must survive.
    EXPECT_EQ(loaded->Orientation(), 1);
    EXPECT_EQ(ExifToolTag(out, "Make"), "");
    EXPECT_EQ(ExifToolTag(out, "ProfileDescription"), ExifToolTag(file, "ProfileDescription"));
}

}  // namespace
}  // namespace sw
