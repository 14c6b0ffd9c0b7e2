// A photo's metadata through a JPEG load and save, judged by exiftool: what a
// camera wrote comes out again, what is damaged or points at data the new
// file does not hold is left out, and the picture loads whatever its
// metadata holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/exif/exif.h"
#include "formats/jpeg/jpeg.h"
#include "image/stream.h"
#include "run_program.h"
#include "test_support.h"

namespace sw {
namespace {

using test::Fixture;
using test::ReadFileBytes;
using test::RunTool;
using test::TempDir;
using test::WriteFileBytes;

std::string Tag(const std::string& file, const std::string& tag, bool numeric = false) {
    return test::ExifToolTag(file, tag, numeric);
}

// Loads `in` and saves it again as `out` through the JPEG format class.
std::unique_ptr<TJpegGraphic> LoadAndSave(const std::string& in, const std::string& out) {
    auto g = std::make_unique<TJpegGraphic>();
    g->LoadFromFile(in);
    auto copy = std::make_unique<TJpegGraphic>();
    copy->Assign(g.get());
    copy->SaveToFile(out);
    return g;
}

// A JPEG segment: marker, big-endian length, data.
std::string Segment(int marker, const std::string& data) {
    const size_t n = data.size() + 2;
    return std::string{char(0xFF), char(marker), char(n >> 8), char(n & 0xFF)} + data;
}

// `jpeg` with `segments` put right after its SOI.
std::string WithSegments(const std::string& jpeg, const std::string& segments) {
    return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// A little-endian TIFF structure of one directory holding `entries`
// (tag, type SHORT, value) and the offset of the next directory.
std::string TiffBlock(const std::vector<std::pair<int, int>>& entries, uint32_t next = 0) {
    std::string b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto le16 = [&](int v) { b += char(v & 0xFF), b += char((v >> 8) & 0xFF); };
    auto le32 = [&](uint32_t v) { le16(int(v & 0xFFFF)), le16(int(v >> 16)); };
    le16(int(entries.size()));
    for (auto [tag, value] : entries) le16(tag), le16(3), le32(1), le16(value), le16(0);
    le32(next);
    return b;
}

const std::string kExifId("Exif\0\0", 6);

class JpegMetadata : public ::testing::Test {
protected:
    TempDir dir_;
    // A camera-like photo: orientation 6, camera fields, GPS, XMP, IPTC,
    // a comment and the ICC profile of monkey12.jpg, written by exiftool.
    std::string CameraPhoto() {
        const std::string icc = dir_.File("profile.icc"), photo = dir_.File("camera.jpg");
        auto r = RunTool("exiftool -b -ICC_Profile '" + Fixture("jpeg/monkey12.jpg") + "' > '" + icc + "'");
        EXPECT_EQ(r.status, 0) << r.output;
        r = RunTool("exiftool -q -o '" + photo + "' -n -Orientation=6 -Make=ExampleCam -Model='Example 7' " +
                    "'-DateTimeOriginal=2021:06:07 08:09:10' -GPSLatitude=48.5 -GPSLatitudeRef=N " +
                    "-GPSLongitude=9.25 -GPSLongitudeRef=E -XMP-dc:Title='Harbour at noon' " +
                    "-IPTC:Caption-Abstract='Boats' -Comment='kept comment' '-ICC_Profile<=" + icc + "' '" +
                    Fixture("jpeg/orientation-6.jpg") + "'");
        EXPECT_EQ(r.status, 0) << r.output;
        return photo;
    }
};

TEST_F(JpegMetadata, ACameraPhotoKeepsItsMetadataAndOrientation) {
    const std::string photo = CameraPhoto(), out = dir_.File("out.jpg");
    auto loaded = LoadAndSave(photo, out);
    ASSERT_TRUE(loaded->Metadata);
    EXPECT_EQ(loaded->Orientation(), 6);
    EXPECT_EQ(loaded->Width(), 144);  // stored pixels, not turned
    EXPECT_EQ(Tag(out, "Orientation", true), "6");
    EXPECT_EQ(Tag(out, "Make"), "ExampleCam");
    EXPECT_EQ(Tag(out, "Model"), "Example 7");
    EXPECT_EQ(Tag(out, "DateTimeOriginal"), "2021:06:07 08:09:10");
    EXPECT_EQ(Tag(out, "GPSLatitude", true), "48.5");
    EXPECT_EQ(Tag(out, "Title"), "Harbour at noon");
    EXPECT_EQ(Tag(out, "Caption-Abstract"), "Boats");
    EXPECT_EQ(Tag(out, "Comment"), "kept comment");
    EXPECT_EQ(Tag(out, "ProfileDescription"), Tag(photo, "ProfileDescription"));
    EXPECT_FALSE(Tag(out, "ProfileDescription").empty());
    // JFIF with the density as before, and a file exiftool finds no fault in.
    EXPECT_EQ(Tag(out, "JFIFVersion"), "1.01");
    EXPECT_EQ(Tag(out, "Warning"), "");
}

TEST_F(JpegMetadata, AThumbnailOfTheOldPictureIsRemovedTheRestStays) {
    const std::string in = Fixture("jpeg/exif-big-endian-thumbnail.jpg"), out = dir_.File("out.jpg");
    ASSERT_FALSE(Tag(in, "ThumbnailLength").empty());
    LoadAndSave(in, out);
    EXPECT_EQ(Tag(out, "ThumbnailLength"), "");
    EXPECT_EQ(Tag(out, "Make"), "ExampleMaker");
    EXPECT_EQ(Tag(out, "DateTimeOriginal"), "2020:01:02 03:04:05");
    EXPECT_EQ(Tag(out, "ExifByteOrder"), "Big-endian (Motorola, MM)");
    EXPECT_EQ(Tag(out, "Warning"), "");
}

TEST_F(JpegMetadata, HostileMetadataIsDroppedAndThePictureStillLoads) {
    const std::string base = ReadFileBytes(Fixture("jpeg/testorig.jpg"));
    const std::string xmp = Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x/>");
    std::string icc = ReadFileBytes(Fixture("jpeg/monkey12.jpg"));
    auto iccChunk = [](int number, int count, const std::string& part) {
        return Segment(0xE2, std::string("ICC_PROFILE\0", 12) + char(number) + char(count) + part);
    };
    struct Case {
        const char* what;
        std::string segments;
        int orientation;
        bool exifKept;
    } cases[] = {
        {"an orientation outside 1..8 counts as 1", Segment(0xE1, kExifId + TiffBlock({{0x112, 9}})), 1, true},
        {"orientation 0", Segment(0xE1, kExifId + TiffBlock({{0x112, 0}})), 1, true},
        {"a sound block", Segment(0xE1, kExifId + TiffBlock({{0x112, 8}})), 8, true},
        {"a directory past the end", Segment(0xE1, kExifId + TiffBlock({{0x112, 6}}).substr(0, 16)), 1, false},
        {"a next directory past the end", Segment(0xE1, kExifId + TiffBlock({{0x112, 6}}, 5000)), 1, false},
        {"no TIFF header", Segment(0xE1, kExifId + "JUNKJUNKJUNK"), 1, false},
        {"ICC chunk 2 of 2 alone", iccChunk(2, 2, std::string(200, 'x')), 1, false},
        {"ICC chunks numbered twice", iccChunk(1, 2, std::string(100, 'x')) + iccChunk(1, 2, std::string(100, 'y')), 1,
         false},
        {"an ICC profile that is no profile", iccChunk(1, 1, std::string(300, 'x')), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = dir_.File("in.jpg"), out = dir_.File("out.jpg");
        WriteFileBytes(in, WithSegments(base, c.segments + xmp));
        auto loaded = LoadAndSave(in, out);
        EXPECT_EQ(loaded->Width(), 227);
        EXPECT_EQ(loaded->Orientation(), c.orientation);
        const std::string written = ReadFileBytes(out);
        EXPECT_EQ(written.find(kExifId) != std::string::npos, c.exifKept);
        EXPECT_EQ(written.find("ICC_PROFILE"), std::string::npos);
        // What is sound beside it travels.
        EXPECT_NE(written.find("http://ns.adobe.com/xap/1.0/"), std::string::npos);
    }
}

TEST_F(JpegMetadata, WhatBelongsToTheOldEncodingIsDropped) {
    // A phone's layout: an MPF index in APP2 and a second JPEG after EOI;
    // beside it a JFIF thumbnail, JPEG XT's residual image and a JUMBF box.
    const std::string base = ReadFileBytes(Fixture("jpeg/testorig.jpg"));
    const std::string mpf = Segment(0xE2, std::string("MPF\0MM\0*\0\0\0\x08\0\0", 14));
    const std::string jfxx = Segment(0xE0, std::string("JFXX\0\x10", 6) + "thumbnail");
    const std::string residual = Segment(0xEB, "HDR_RI ver=1 residual");
    const std::string jumbf = Segment(0xEB, std::string("JP\0\x01\0\0\0\x01", 8) + "jumb");
    const std::string kept = Segment(0xFE, "kept comment");
    const std::string in = dir_.File("in.jpg"), out = dir_.File("out.jpg");
    WriteFileBytes(in,
                   WithSegments(base, mpf + jfxx + residual + jumbf + kept) + ReadFileBytes(Fixture("jpeg/grey.jpg")));
    LoadAndSave(in, out);
    const std::string written = ReadFileBytes(out);
    for (const char* gone : {"MPF", "JFXX", "HDR_RI", "jumb"}) EXPECT_EQ(written.find(gone), std::string::npos) << gone;
    EXPECT_EQ(Tag(out, "Comment"), "kept comment");
    // One picture: the file ends with its EOI and holds one SOI.
    EXPECT_EQ(written.substr(written.size() - 2), "\xFF\xD9");
    EXPECT_EQ(written.find("\xFF\xD8", 2), std::string::npos);
    EXPECT_EQ(Tag(out, "Warning"), "");
}

// A new size is set in the Exif's own entries where they hold it, and by
// libexiv2 writing the block anew where a 16-bit entry cannot.
TEST_F(JpegMetadata, ANewSizeReachesTheExifPixelDimensions) {
    const std::string photo = dir_.File("photo.jpg");
    auto r = RunTool("exiftool -q -o '" + photo + "' -Make=ExampleCam -ExifImageWidth#=227 -ExifImageHeight#=149 '" +
                     Fixture("jpeg/testorig.jpg") + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    TJpegGraphic loaded;
    loaded.LoadFromFile(photo);
    ASSERT_TRUE(loaded.Metadata);
    const std::string base = ReadFileBytes(Fixture("jpeg/testorig.jpg"));
    for (auto [width, height] : {std::pair{100, 60}, std::pair{70000, 80000}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const std::vector<uint8_t> block = exif::ExifForPicture(*loaded.Metadata, width, height);
        const std::string out = dir_.File("out.jpg");
        WriteFileBytes(out, WithSegments(base, Segment(0xE1, kExifId + std::string(block.begin(), block.end()))));
        EXPECT_EQ(Tag(out, "ExifImageWidth"), std::to_string(width));
        EXPECT_EQ(Tag(out, "ExifImageHeight"), std::to_string(height));
        EXPECT_EQ(Tag(out, "Make"), "ExampleCam");
        EXPECT_EQ(Tag(out, "Warning"), "");
    }
}

}  // namespace
}  // namespace sw
