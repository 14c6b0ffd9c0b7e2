// Files whose headers claim far more pixels than their data could ever
// hold are refused before anything large is allocated; pictures of normal
// size still load as far as their data go.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "formats/jpeg/jpeg.h"
#include "formats/metafile/metafile_graphic.h"
#include "formats/metafile/metafile_test_data.h"
#include "formats/png/png.h"
#include "image/format_table.h"
#include "image/limits.h"
#include "image/stream.h"
#include "test_support.h"

namespace sw {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TMemoryStream StreamOf(const std::string& bytes) {
    return TMemoryStream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

TEST(SizeLimits, ClaimsTheFileCannotHoldEndInTheFormatsError) {
    struct Case {
        const char* name;
        const char* extension;
        std::string bytes;
    } cases[] = {
        {"progressive JPEG claiming 40000 x 40000", "jpg", test::JpegClaiming(40000, 40000, true)},
        {"progressive JPEG claiming 30000 x 65500", "jpg", test::JpegClaiming(30000, 65500, true)},
        {"baseline JPEG claiming 20000 x 20000", "jpg", test::JpegClaiming(20000, 20000, false)},
        {"grey PNG claiming 1000000 x 1000", "png", test::GreyPngClaiming(1000000, 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), 6000u);
        auto g = CreateGraphicForFile(c.extension);
        TMemoryStream stream = StreamOf(c.bytes);
        auto start = std::chrono::steady_clock::now();
        try {
            g->LoadFromStream(stream);
            ADD_FAILURE() << "loaded " << g->Width() << " x " << g->Height();
        } catch (const EJpegError& e) {
            EXPECT_STREQ(c.extension, "jpg");
            EXPECT_NE(std::strstr(e.what(), "too short"), nullptr) << e.what();
        } catch (const EPNGError& e) {
            EXPECT_STREQ(c.extension, "png");
            EXPECT_NE(std::strstr(e.what(), "too short"), nullptr) << e.what();
        }
        // Refused from the header: no decoding happens at all.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_TRUE(g->IsEmpty());
    }
}

TEST(SizeLimits, HugeClaimsEndInAClearErrorWithinAFewMegabytes) {
    // Each file is a few kilobytes claiming 100,000 x 100,000 pixels (or
    // its format's largest size, when that is smaller); read in a child
    // whose memory may grow by 16 MiB at most, which would end the child
    // at the first allocation for the picture.
    struct Case {
        const char* name;
        const char* extension;
        std::string bytes;
    };
    const int dpi = ScreenDotsPerInch();
    const Case cases[] = {
        {"PNG", "png", test::GreyPngClaiming(100000, 100000)},
        {"JPEG (65500 x 65500, its largest)", "jpg", test::JpegClaiming(65500, 65500, false)},
        {"TIFF", "tif", test::TiffClaiming(100000, 100000)},
        {"PDF", "pdf", test::PdfClaiming(100000, 100000)},
        {"PCX (65534 x 65534, its largest)", "pcx", test::PcxClaiming(65534, 65534)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), 8000u);
        const std::string answer = test::WithinMemory(16 << 20, [&] {
            auto g = CreateGraphicForFile(c.extension);
            TMemoryStream stream = StreamOf(c.bytes);
            g->LoadFromStream(stream);
            return "loaded " + std::to_string(g->Width()) + " x " + std::to_string(g->Height());
        });
        EXPECT_NE(answer, "(child ended abnormally)");
        EXPECT_EQ(answer.rfind("loaded", 0), std::string::npos) << answer;
        EXPECT_FALSE(answer.empty());
    }
    // Metafiles: a 60-byte EMF whose frame is 100,000 pixels square, and a
    // placeable WMF of 32767 units at one unit an inch.
    const std::vector<uint8_t> metafiles[] = {
        test::EmptyEmf(100000 * 2540 / dpi + 1, 100000 * 2540 / dpi + 1),
        test::EmptyPlaceableWmf(32767, 32767, 1),
    };
    for (const std::vector<uint8_t>& bytes : metafiles) {
        const std::string answer = test::WithinMemory(16 << 20, [&] {
            TMetaFileGraphic meta;
            return test::LoadBytesError(meta, bytes);
        });
        EXPECT_EQ(answer.rfind("Metafile is too large", 0), 0u) << answer;
    }
}

TEST(SizeLimits, PicturesUpTo64MiBLoadAsFarAsTheirDataGo) {
    // 4000 x 4000 x 3 bytes is 48 MB: below the limit, so a 16 x 16 file
    // claiming it loads, filled in as the decoder fills a truncated file.
    TJpegGraphic jpeg;
    TMemoryStream stream = StreamOf(test::JpegClaiming(4000, 4000, false));
    jpeg.LoadFromStream(stream);
    EXPECT_EQ(jpeg.Width(), 4000);
    EXPECT_EQ(jpeg.Height(), 4000);
}

TEST(SizeLimits, ReadersHoldFilesToTheLimitsInForce) {
    struct TRestore {
        TImageLimits saved = ImageLimits();
        ~TRestore() { SetImageLimits(saved); }
    } restore;
    // The 48 MB claim that loads by default, and a 1 MB grey PNG claim of
    // a few bytes, are both checked once the threshold is lowered.
    TImageLimits limits;
    limits.UncheckedPixelBytes = 1 << 20;
    SetImageLimits(limits);
    TJpegGraphic jpeg;
    TMemoryStream jpegStream = StreamOf(test::JpegClaiming(4000, 4000, false));
    EXPECT_THROW(jpeg.LoadFromStream(jpegStream), EJpegError);
    TPngGraphic png;
    TMemoryStream pngStream = StreamOf(test::GreyPngClaiming(2000, 1000));
    EXPECT_THROW(png.LoadFromStream(pngStream), EPNGError);
    EXPECT_TRUE(jpeg.IsEmpty());

    SetImageLimits(TImageLimits{});
    TMemoryStream again = StreamOf(test::JpegClaiming(4000, 4000, false));
    jpeg.LoadFromStream(again);
    EXPECT_EQ(jpeg.Width(), 4000);
    TMemoryStream pngAgain = StreamOf(test::GreyPngClaiming(2000, 1000));
    png.LoadFromStream(pngAgain);
    EXPECT_EQ(png.Width(), 2000);
}

TEST(SizeLimits, AFaxPageIsBelievedUpToTheCodecsBound) {
    // A blank fax row takes one bit however wide it is: 3 KB of Group 4
    // claim a 222 MB page, which the data cannot disprove. Below that
    // bound it is refused; an ordinary fax page still loads.
    struct TRestore {
        TImageLimits saved = ImageLimits();
        ~TRestore() { SetImageLimits(saved); }
    } restore;
    TImageLimits limits;
    limits.CodecPixelBytes = 200u << 20;
    SetImageLimits(limits);
    auto wide = CreateGraphicForFile("page.tif");
    EXPECT_EQ(
        test::LoadBytesError(*wide, Bytes(test::ReadFileBytes(test::Fixture("fuzz/tiff/g4-page-526741-wide.tif")))),
        "ETiffError Image too large, 526741 x 3369");
    auto fax = CreateGraphicForFile("page.tif");
    EXPECT_EQ(test::LoadBytesError(*fax, Bytes(test::ReadFileBytes(test::Fixture("tiff/bw-g4-lsb2msb.tiff")))),
              "(loaded)");
}

TEST(SizeLimits, ALargePhotoCutInHalfStillLoadsItsTopHalf) {
    // 5000 x 4600 true colour needs 69 MB, above the limit: the check must
    // let a plausibly cut file through.
    TJpegGraphic jpeg;
    jpeg.NewImage(5000, 4600, ifTrueColor, nullptr, 72, 72);
    for (int y = 0; y < 4600; ++y) {
        uint8_t* row = jpeg.GetScanLine(y);
        for (int x = 0; x < 5000; ++x) {
            row[3 * x] = uint8_t(x * 7 + y * 3);
            row[3 * x + 1] = uint8_t(y / 18);
            row[3 * x + 2] = uint8_t(x / 20);
        }
    }
    TMemoryStream whole;
    jpeg.SaveToStream(whole);
    TMemoryStream cut(std::vector<uint8_t>(whole.Data().begin(), whole.Data().begin() + whole.Data().size() / 2));

    TJpegGraphic loaded;
    loaded.LoadFromStream(cut);
    ASSERT_EQ(loaded.Width(), 5000);
    ASSERT_EQ(loaded.Height(), 4600);
    for (int y : {0, 1000, 2000}) {
        TRgb want = jpeg.GetRGB(2500, y), got = loaded.GetRGB(2500, y);
        EXPECT_NEAR(got.Red, want.Red, 8) << y;
        EXPECT_NEAR(got.Green, want.Green, 8) << y;
        EXPECT_NEAR(got.Blue, want.Blue, 8) << y;
    }
}

TEST(SizeLimits, AProgressiveJpegWithEndlessScansIsRefused) {
    // The last scan of a small progressive file, repeated: each repeat is a
    // pass over the whole picture for the decoder.
    std::string bytes = test::JpegClaiming(16, 16, true);
    size_t lastScan = bytes.rfind("\xFF\xDA");
    size_t end = bytes.rfind("\xFF\xD9");
    ASSERT_NE(lastScan, std::string::npos);
    std::string scan = bytes.substr(lastScan, end - lastScan);
    std::string many = bytes.substr(0, end);
    for (int i = 0; i < 300; ++i) many += scan;
    many += "\xFF\xD9";

    TJpegGraphic jpeg;
    TMemoryStream stream = StreamOf(many);
    try {
        jpeg.LoadFromStream(stream);
        ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
        EXPECT_NE(std::strstr(e.what(), "scans"), nullptr) << e.what();
    }

    // A normal progressive file is far below the limit.
    TMemoryStream normal = StreamOf(test::JpegClaiming(16, 16, true));
    jpeg.LoadFromStream(normal);
    EXPECT_NEAR(jpeg.GetRGB(8, 8).Red, 200, 4);
}

}  // namespace
}  // namespace sw
