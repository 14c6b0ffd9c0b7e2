/*
 * Builds EPS files with a binary preview in memory, loads them into TEPSGraphic and checks which
 * preview becomes the picture. A TIFF preview is taken before a metafile one, and a file with
 * neither is an error. The failure tests go through LoadError, which turns the outcome of a load
 * into text, and start from a small red picture to show that a failed load leaves it in place. One
 * fixture file is also compared pixel by pixel with Pillow.
 */
#include "formats/metafile/eps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/tiff/tiff.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "formats/metafile/metafile_test_data.h"
#include "run_python.h"
#include "test_support.h"

namespace sw {
namespace {

constexpr TRgb kRed = MakeRgb(255, 0, 0);

// The exception's type is put before its message, so a case can tell a wrong format
// (EInvalidGraphic) from data that ran out (EReadError). An exception of another type is not
// turned into text and fails the test.
std::string LoadError(TDibGraphic& img, const std::vector<uint8_t>& bytes) {
    TMemoryStream stream(bytes);
    try {
        img.SingleLoadFromStream(stream, 1);
    } catch (const EInvalidGraphic& e) {
        return std::string("EInvalidGraphic: ") + e.what();
    } catch (const EReadError& e) {
        return std::string("EReadError: ") + e.what();
    }
    return "(loaded)";
}

TEST(EPSGraphic, IsInTheFormatTable) {
    EXPECT_EQ(FindGraphicFormat("figure.eps"), GraphicClassOf<TEPSGraphic>());
    // Starts as false so that a table without an EPS entry fails too, not only one with another
    // description.
    bool described = false;
    for (const TFormatEntry& e : RegisteredFormats())
        if (e.Extension == "EPS") described = e.Description == "Encapsulated postscript";
    EXPECT_TRUE(described);
}

TEST(EPSGraphic, MetafilePreviewLoadsAtItsPixelSizeWithTheDecodersProgress) {
    TEPSGraphic eps;
    std::vector<int> progress;
    eps.OnReadWriteProgress = [&](void*, uint8_t p) { progress.push_back(p); };
    // The metafile colour has red in its lowest byte, as GDI has it, so 0x0000FF is the kRed
    // expected below. The rectangle covers x from 0 to 10 of 30, which puts (5, 10) inside it and
    // (25, 10) on the untouched white.
    TMemoryStream stream(test::Eps(test::RectangleWmf(30, 20, 0, 0, 10, 20, 0x0000FF), {}));
    eps.LoadFromStream(stream);
    ASSERT_EQ(eps.Width(), 30);
    ASSERT_EQ(eps.Height(), 20);
    EXPECT_EQ(eps.ImageFormat(), ifTrueColor);
    EXPECT_EQ(eps.GetRGB(5, 10), kRed);
    EXPECT_EQ(eps.GetRGB(25, 10), MakeRgb(255, 255, 255));
    // The whole list is compared: a second 0 or 100, from the EPS loader and the preview's decoder
    // both reporting, would fail here.
    EXPECT_EQ(progress, (std::vector<int>{0, 95, 100}));
}

// A TIFF file of a picture with a blue left half and a green right half.
std::vector<uint8_t> TiffOf(int width, int height) {
    TTiffGraphic tiff;
    tiff.NewImage(width, height, ifTrueColor, nullptr, 72, 72);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) tiff.SetRGB(x, y, x < width / 2 ? MakeRgb(0, 0, 255) : MakeRgb(0, 255, 0));
    TMemoryStream stream;
    tiff.SaveToStream(stream);
    return stream.Data();
}

// The previews differ in size, 12 x 5 against 30 x 20, so the size alone tells which one was
// loaded when the file has both.
TEST(EPSGraphic, TiffPreviewComesFirst) {
    for (bool withMetafile : {false, true}) {
        SCOPED_TRACE(withMetafile);
        TEPSGraphic eps;
        std::vector<int> progress;
        eps.OnReadWriteProgress = [&](void*, uint8_t p) { progress.push_back(p); };
        std::vector<uint8_t> wmf =
            withMetafile ? test::RectangleWmf(30, 20, 0, 0, 10, 20, 0x0000FF) : std::vector<uint8_t>{};
        TMemoryStream stream(test::Eps(wmf, TiffOf(12, 5)));
        eps.LoadFromStream(stream);
        ASSERT_EQ(eps.Width(), 12);
        ASSERT_EQ(eps.Height(), 5);
        EXPECT_EQ(eps.GetRGB(0, 0), MakeRgb(0, 0, 255));
        EXPECT_EQ(eps.GetRGB(11, 4), MakeRgb(0, 255, 0));
        // Only the ends of the progress are fixed here; an empty list is ruled out first because
        // front() and back() need an element.
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), 0);
        EXPECT_EQ(progress.back(), 100);
    }
}

// epstool's "TIFF 4" preview leaves BitsPerSample out, as the TIFF
// standard allows for bilevel pictures: every pixel as Pillow reads it.
TEST(EPSGraphic, BilevelTiffPreviewWithoutBitsPerSample) {
    const std::string file = test::Fixture("tiff/doseps-tiff4-preview.eps");
    TEPSGraphic eps;
    eps.LoadFromFile(file);
    ASSERT_EQ(eps.Width(), 150);
    ASSERT_EQ(eps.Height(), 103);
    EXPECT_EQ(eps.ImageFormat(), ifBlackWhite);
    std::string ours;
    // Row by row from the top left, the order of Pillow's getdata(), so that the two strings can
    // be compared directly.
    for (int y = 0; y < eps.Height(); ++y)
        for (int x = 0; x < eps.Width(); ++x) ours += eps.GetRGB(x, y).Red ? '#' : '.';
    // The script finds the TIFF by itself: bytes 20 to 27 of the EPS header hold its offset and
    // length as little-endian 32-bit numbers.
    const std::string pillow = test::RunPython(R"(
import io, struct, sys
from PIL import Image
data = open(sys.argv[1], 'rb').read()
at, length = struct.unpack('<II', data[20:28])
im = Image.open(io.BytesIO(data[at:at + length])).convert('L')
print(''.join('#' if v else '.' for v in im.getdata()), end='')
)",
                                               {file});
    EXPECT_EQ(ours, pillow);
    // Both colours must occur, or two pictures of a single colour would pass as equal.
    EXPECT_NE(ours.find('#'), std::string::npos);
    EXPECT_NE(ours.find('.'), std::string::npos);
}

TEST(EPSGraphic, FilesWithoutABinaryPreviewFailAndKeepThePicture) {
    const std::string plain = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 8\nshowpage\n%%EOF\n";
    // The preview here is hexadecimal text inside PostScript comments, which counts as no preview.
    const std::string epsi =
        "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 1\n%%BeginPreview: 8 1 1 1\n% FF\n%%EndPreview\n";
    // A binary header whose previews are both empty. Cut to 20 bytes, it ends inside the header
    // and becomes a read error instead of a missing preview.
    std::vector<uint8_t> noPreviews = test::Eps({}, {});
    std::vector<uint8_t> shortCopy = test::Eps(test::RectangleWmf(4, 4, 0, 0, 2, 2, 0), {});
    const struct {
        std::vector<uint8_t> bytes;
        const char* expected;
    } cases[] = {
        {std::vector<uint8_t>(plain.begin(), plain.end()), "EInvalidGraphic: EPS file does not have a preview"},
        {std::vector<uint8_t>(epsi.begin(), epsi.end()), "EInvalidGraphic: EPS file does not have a preview"},
        {noPreviews, "EInvalidGraphic: EPS file does not have a preview"},
        {std::vector<uint8_t>(noPreviews.begin(), noPreviews.begin() + 20), "EReadError: Stream read error"},
        // The preview claims more bytes than the file holds.
        {std::vector<uint8_t>(shortCopy.begin(), shortCopy.end() - 1), "EReadError: Stream read error"},
    };
    for (const auto& c : cases) {
        TEPSGraphic eps;
        // Each case starts with a fresh 3 x 2 red picture, and its size and last pixel must
        // survive the failed load.
        test::MakeSolid(eps, 3, 2, kRed);
        EXPECT_EQ(LoadError(eps, c.bytes), c.expected);
        EXPECT_EQ(eps.Width(), 3);
        EXPECT_EQ(eps.GetRGB(2, 1), kRed);
    }
}

TEST(EPSGraphic, BrokenMetafilePreviewReportsTheRenderersError) {
    TEPSGraphic eps;
    EXPECT_EQ(LoadError(eps, test::Eps({1, 2, 3, 4, 5, 6}, {})), "EInvalidGraphic: Metafile is not valid");
    // A preview of a few bytes that asks for a 20000 x 20000 picture is
    // refused by the renderer's limit before anything is played.
    const std::vector<uint8_t> huge = test::Eps(test::EmptyPlaceableWmf(20000, 20000, ScreenDotsPerInch()), {});
    // Guards the point of the case: the file stays tiny, and only its header claims the large
    // picture.
    EXPECT_LT(huge.size(), 150u);
    test::MakeSolid(eps, 3, 2, kRed);
    // The units per inch equal the screen's resolution, so one unit is one pixel and the box of
    // 20000 units shows up unchanged in the message.
    EXPECT_EQ(LoadError(eps, huge), "EInvalidGraphic: Metafile is too large, 20000 x 20000 pixels");
    EXPECT_EQ(eps.Width(), 3);
}

TEST(EPSGraphic, SignatureTest) {
    TEPSGraphic eps;
    TMemoryStream withPreview(test::Eps(test::RectangleWmf(4, 4, 0, 0, 2, 2, 0), {}));
    withPreview.SetPosition(0);
    EXPECT_TRUE(eps.HasFormatSignature(withPreview));
    // The check must put the position back, so that a load from the same stream afterwards starts
    // at the first byte.
    EXPECT_EQ(withPreview.Position(), 0);
    // A plain PostScript start is not recognised, in line with the loader, which refuses such
    // files for want of a preview.
    TMemoryStream text(std::vector<uint8_t>{'%', '!', 'P', 'S'});
    EXPECT_FALSE(eps.HasFormatSignature(text));
}

TEST(EPSGraphic, HasNoWriter) {
    EXPECT_FALSE(GraphicClassWrites(GraphicClassOf<TEPSGraphic>()));
    // The PNG line shows that the query can answer true, so the false above means something.
    EXPECT_TRUE(GraphicClassWrites(FindGraphicFormat("x.png")));
}

}  // namespace
}  // namespace sw
