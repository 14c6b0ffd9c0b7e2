/*
 * Checks reading and writing of image PDFs, plus a small TIFF encoder and decoder tested beside
 * them. Documents come from fixture files, from PDF text put together here by BuildPdf and its
 * callers, or from the writer's own output. Reading tests count pages, load one and compare size,
 * resolution, pixels or error text. Writing tests look at exact bytes, then load the result again
 * or hand it to qpdf and the poppler tools, which must be installed. A stream is rewound between
 * two reads of the same document, and hand-edited documents keep their byte offsets valid unless
 * damage is the point.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "formats/jpeg/jpeg.h"
#include "formats/pdf/pdf_reader.h"
#include "formats/pdf/pdf_writer.h"
#include "formats/png/png.h"
#include "formats/pnm/pnm.h"
#include "formats/tiff/tiff.h"
#include "image/source_document.h"
#include "image/stream.h"
#include "run_program.h"
#include "test_support.h"

namespace sw {
namespace {

using test::Fixture;
using test::RunTool;
using test::ToolResult;

std::string Bytes(const TMemoryStream& s) { return std::string(s.Data().begin(), s.Data().end()); }

// Makes a fresh stream over a copy of the bytes, so a test can build a document as a string and
// edit it there before any reader sees it.
TMemoryStream StreamOf(const std::string& bytes) {
    return TMemoryStream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Runs of blanks as one, so tool output compares as words.
std::string Squeezed(const std::string& text) {
    std::string out;
    // A blank is dropped when the last kept character is a blank too. Newlines stay, which lets
    // searches such as "Pages: 1\n" pin the end of a line and not match "Pages: 12".
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
}

// The fourteen digits of the creation date taken out.
std::string WithoutDate(std::string doc) {
    size_t at = doc.find("/CreationDate (D:");
    // The searched text is 17 characters long, so at + 17 is the first digit. A document without
    // the entry comes back unchanged.
    if (at != std::string::npos) doc.erase(at + 17, 14);
    return doc;
}

// The name is relative to the pdf fixture folder; the whole file comes back as a string, ready to
// be cut or patched.
std::string FixtureBytes(const std::string& name) { return test::ReadFileBytes(Fixture("pdf/" + name)); }

// A picture with something to see in every channel: a diagonal gradient.
void MakeGradient(TDibGraphic& img, int w, int h, TImageFormat format = ifTrueColor, uint16_t dpi = 72) {
    img.NewImage(w, h, format, nullptr, dpi, dpi);
    // Red grows from 0 to 255 left to right and green from top to bottom, while blue stays 0x40.
    // With w = 100, x = 50 gives 50 * 255 / 99 = 128. The max(1, ...) keeps a side of one pixel
    // from dividing by zero.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.SetRGB(x, y,
                       TRgb::FromValue(static_cast<uint32_t>((x * 255 / std::max(1, w - 1)) << 16 |
                                                             (y * 255 / std::max(1, h - 1)) << 8 | 0x40)));
}

// Flat 16 x 16 blocks of colour, which JPEG keeps almost exactly even where
// a palette picture's neighbours differ a lot.
void MakeBlocks(TDibGraphic& img, int w, int h, TImageFormat format, uint16_t dpi = 72) {
    static const uint32_t colors[] = {0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0xFFFF00, 0x00FFFF};
    img.NewImage(w, h, format, nullptr, dpi, dpi);
    // One block to the right moves one colour on, one block down moves three, so touching blocks
    // differ. Pixel (16, 16) has index 1 + 3 = 4, which is 0x0000FF.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.SetRGB(x, y, TRgb::FromValue(colors[(x / 16 + 3 * (y / 16)) % 8]));
}

// The same blocks within JPEG's loss: every block's middle keeps its colour
// (edges blur where the decoder smooths the colour planes).
void ExpectSameBlocks(const TDibGraphic& a, const TDibGraphic& b) {
    // A failed ASSERT leaves this helper but not the test that called it. Here it keeps the loops
    // below from reading past the smaller picture.
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    // Samples start at 8 and step by 16, which is the middle of each block MakeBlocks draws and
    // the point farthest from its blurred edges.
    for (int y = 8; y < a.Height(); y += 16)
        for (int x = 8; x < a.Width(); x += 16) {
            TRgb p = a.GetRGB(x, y), q = b.GetRGB(x, y);
            EXPECT_NEAR(p.Red, q.Red, 16) << x << "," << y;
            EXPECT_NEAR(p.Green, q.Green, 16) << x << "," << y;
            EXPECT_NEAR(p.Blue, q.Blue, 16) << x << "," << y;
        }
}

// Saves into an empty stream, so the document's first byte is index 0 of the string and the
// offsets in its table can be used as string positions directly.
std::string SavePdf(TPdfGraphic& pdf) {
    TMemoryStream s;
    pdf.SaveToStream(s);
    return Bytes(s);
}

// Gives a real JPEG file to embed. Callers must pass the same width and height on to
// JpegImageObject, because nothing here ties the two together.
std::string JpegBytes(int w, int h) {
    TJpegGraphic jpeg;
    MakeGradient(jpeg, w, h);
    TMemoryStream s;
    jpeg.SaveToStream(s);
    return Bytes(s);
}

// A classic PDF from object bodies: numbers are the map's keys, the table
// covers 0 .. highest, absent numbers are free entries.
std::string BuildPdf(const std::map<int, std::string>& objects, const std::string& trailerEntries) {
    std::string doc = "%PDF-1.4\n";
    // Needs at least one object: rbegin of an empty map has no element. The table runs from object
    // 0, so its size is the highest number plus one.
    int size = objects.rbegin()->first + 1;
    // An offset of 0 marks a number without an object. That cannot clash with a real one, since
    // the header already fills the first nine bytes.
    std::vector<size_t> offsets(static_cast<size_t>(size), 0);
    for (const auto& [n, body] : objects) {
        // The offset is noted before the object's text is added, so it points at the first digit
        // of "n 0 obj", where the table entry has to point.
        offsets[static_cast<size_t>(n)] = doc.size();
        doc += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    }
    size_t xref = doc.size();
    doc += "xref\n0 " + std::to_string(size) + "\n";
    char line[32];
    for (int i = 0; i < size; ++i) {
        // Each entry must be exactly 20 bytes, 10 + 1 + 5 + 1 + 1 + 2, because readers find entry
        // i by multiplication. Object 0 becomes "0000000000 65535 f", an absent number "0000000000
        // 00000 f".
        std::snprintf(line, sizeof line, "%010zu %05d %c\r\n", offsets[static_cast<size_t>(i)], i ? 0 : 65535,
                      offsets[static_cast<size_t>(i)] ? 'n' : 'f');
        doc += line;
    }
    // The number after startxref is the position of the word xref, taken before the table was
    // written.
    doc += "trailer\n<< /Size " + std::to_string(size) + " " + trailerEntries + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return doc;
}

std::string JpegImageObject(const std::string& jpeg, int w, int h, const std::string& extra = "/Filter /DCTDecode") {
    // The length counts the JPEG bytes alone; the newline ahead of endstream is not part of the
    // data. A caller that passes its own extra text must name the filter in it, since the default
    // is replaced as a whole.
    return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
           " /ColorSpace /DeviceRGB /BitsPerComponent 8 " + extra + " /Length " + std::to_string(jpeg.size()) +
           " >>\nstream\n" + jpeg + "\nendstream";
}

// Catalog 1, tree 2, one page 3 with `pageEntries`, image 4.
std::string OnePageDoc(const std::string& pageEntries, const std::string& image) {
    // Objects 1 to 4 give a table that begins "xref\n0 5\n" and a trailer holding "/Root 1 0 R".
    // Tests further down search for these very strings to patch the document, so a change here
    // breaks them.
    return BuildPdf(
        {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
         {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
         {3, "<< /Type /Page /Parent 2 0 R " + pageEntries + " /Resources << /XObject << /Im1 4 0 R >> >> >>"},
         {4, image}},
        "/Root 1 0 R");
}

// Compares the size and two opposite corners. Used after a load that must not touch the picture: a
// test first fills it with a known colour, then checks here that size and colour survived.
void ExpectSolid(const TDibGraphic& img, int w, int h, TRgb color) {
    ASSERT_EQ(img.Width(), w);
    ASSERT_EQ(img.Height(), h);
    EXPECT_EQ(img.GetRGB(0, 0).Value(), color.Value());
    EXPECT_EQ(img.GetRGB(w - 1, h - 1).Value(), color.Value());
}

// ---------------------------------------------------------------------------
// Reading

struct FixturePage {
    const char* file;
    // Pages in the whole document, as GetImageCount must report them, while the next field is the
    // page to load, counted from 1.
    int pages;
    int page;
    int width, height;
    TImageFormat format;
    // Expected in both directions.
    uint16_t dpi;
};

TEST(PdfReader, LoadsTheFirstImageOfAPageFromThirdPartyDocuments) {
    // Several files appear twice with different pages, which shows that the page number picks the
    // image. The CMYK JPEG on page 2 is expected as a true colour picture, the grey one on page 1
    // as 256 greys. A resolution of 5184 means that one point, 1/72 inch, holds 72 pixels.
    const FixturePage cases[] = {
        {"img2pdf-jpeg-1page.pdf", 1, 1, 227, 149, ifTrueColor, 96},
        {"img2pdf-3pages-jpeg-png-palette.pdf", 3, 1, 227, 149, ifTrueColor, 96},
        {"img2pdf-pikepdf-linearized-3pages.pdf", 3, 1, 227, 149, ifTrueColor, 96},
        {"qpdf-xref-stream.pdf", 3, 1, 227, 149, ifTrueColor, 96},  // through libqpdf
        {"qpdf-xref-stream.pdf", 3, 2, 32, 32, ifTrueColor, 96},
        {"img2pdf-grey-cmyk-jpeg.pdf", 2, 1, 227, 149, ifGray256, 96},
        {"img2pdf-grey-cmyk-jpeg.pdf", 2, 2, 227, 149, ifTrueColor, 96},
        {"exiftool-incremental-update.pdf", 1, 1, 227, 149, ifTrueColor, 96},
        {"gs-pdfwrite-3pages.pdf", 3, 1, 227, 149, ifTrueColor, 96},
        {"cairo-3pages.pdf", 3, 1, 227, 149, ifTrueColor, 96},
        {"cairo-3pages.pdf", 3, 2, 32, 32, ifTrueColor, 96},
        {"im-rgba-smask.pdf", 1, 1, 32, 32, ifTrueColor, 72},
        {"img2pdf-g4-tiff.pdf", 1, 1, 153, 55, ifBlackWhite, 72},
        {"tiff2pdf-g4-2pages.pdf", 2, 2, 157, 151, ifBlackWhite, 300},
        {"tiff2pdf-flate-tiff-predictor2.pdf", 1, 1, 150, 103, ifTrueColor, 5184},
    };
    for (const FixturePage& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " page " + std::to_string(c.page));
        TFileStream file(Fixture(std::string("pdf/") + c.file), FileMode::OpenRead);
        TPdfGraphic pdf;
        EXPECT_EQ(pdf.GetImageCount(file), c.pages);
        // Counting has read through the file, so it goes back to the start before the page is
        // loaded.
        file.SetPosition(0);
        pdf.SingleLoadFromStream(file, c.page);
        EXPECT_EQ(pdf.Width(), c.width);
        EXPECT_EQ(pdf.Height(), c.height);
        EXPECT_EQ(pdf.ImageFormat(), c.format);
        EXPECT_EQ(pdf.XDotsPerInch(), c.dpi);
        EXPECT_EQ(pdf.YDotsPerInch(), c.dpi);
    }
}

// Loads the same photo twice, once out of the PDF and once from its JPEG file, and wants equal
// values with no tolerance. Any extra colour conversion or recompression on the PDF path would
// show.
TEST(PdfReader, JpegPageHasTheJpegsOwnPixels) {
    TFileStream file(Fixture("pdf/img2pdf-jpeg-1page.pdf"), FileMode::OpenRead);
    TPdfGraphic pdf;
    pdf.SingleLoadFromStream(file, 1);
    TJpegGraphic jpeg;
    jpeg.LoadFromFile(Fixture("jpeg/testorig.jpg"));
    ASSERT_EQ(pdf.Width(), jpeg.Width());
    // Steps of 7 and 5 share no factor with JPEG's 8 x 8 blocks, so the samples fall on changing
    // places inside the blocks while far fewer pixels are compared than the picture has.
    for (int y = 0; y < jpeg.Height(); y += 7)
        for (int x = 0; x < jpeg.Width(); x += 5) ASSERT_EQ(pdf.GetRGB(x, y).Value(), jpeg.GetRGB(x, y).Value());
}

// Other producers' coding: each page decodes to exactly the samples poppler's
// pdfimages extracts from it.
TEST(PdfReader, NonJpegDataDecodesAsPopplerDecodesIt) {
    struct {
        const char* pdf;
        int page;
    } cases[] = {
        {"im-default.pdf", 1},                      // Flate; /Length and /ColorSpace by reference
        {"im-runlength.pdf", 1},                    // RunLengthDecode
        {"im-lzw.pdf", 1},                          // LZWDecode
        {"im-g4.pdf", 1},                           // CCITT Group 4
        {"tiff2pdf-g4-2pages.pdf", 2},              // Group 4, second page
        {"tiff2pdf-uncompressed-grey.pdf", 1},      // no filter
        {"tiff2pdf-flate-tiff-predictor2.pdf", 1},  // Flate with the TIFF predictor
        {"cairo-3pages.pdf", 3},
        {"img2pdf-3pages-jpeg-png-palette.pdf", 2},  // Flate with PNG predictors
    };
    // All cases write their reference picture into this folder under the same name, each replacing
    // the one before.
    test::TempDir dir;
    for (auto& c : cases) {
        SCOPED_TRACE(c.pdf);
        std::string page = std::to_string(c.page);
        std::string file = Fixture(std::string("pdf/") + c.pdf);
        // With the first and last page both set to the wanted one, pdfimages numbers its output
        // from 000, whichever page that is. Paths stand in single quotes for the shell, so they
        // may hold blanks but no single quote.
        ToolResult extract =
            RunTool("pdfimages -f " + page + " -l " + page + " -png '" + file + "' '" + dir.File("ref") + "'");
        // Must stop the test on failure: otherwise ref-000.png from the previous case could still
        // be there and be compared with the wrong page.
        ASSERT_EQ(extract.status, 0) << extract.output;
        TPngGraphic reference;
        reference.LoadFromFile(dir.File("ref-000.png"));
        TFileStream stream(file, FileMode::OpenRead);
        TPdfGraphic pdf;
        pdf.SingleLoadFromStream(stream, c.page);
        ASSERT_EQ(pdf.Width(), reference.Width());
        ASSERT_EQ(pdf.Height(), reference.Height());
        for (int y = 0; y < pdf.Height(); ++y)
            for (int x = 0; x < pdf.Width(); ++x)
                ASSERT_EQ(pdf.GetRGB(x, y).Value(), reference.GetRGB(x, y).Value()) << x << "," << y;
    }
}

// Samples as they stand, described in the letter case and shapes that the
// plain search must still get right.
TEST(PdfReader, PlainSamplesInTheirColourSpace) {
    struct {
        const char* entries;
        // Built with an explicit length, because samples may hold a zero byte, which would end a
        // plain string literal early.
        std::string samples;
        // The left and right pixel as 0xRRGGBB. In the one-bit cases the byte 0x40 is 01 followed
        // by six unused bits, so the pixels are black then white, and /Decode [1 0] swaps them.
        // The CalRGB samples are expected unconverted, as if they were device colours.
        uint32_t first, last;
    } cases[] = {
        {"/ColorSpace /devicergb /BitsPerComponent 8", std::string("\x10\x20\x30\x40\x50\x60", 6), 0x102030, 0x405060},
        {"/ColorSpace/DeviceGray/BitsPerComponent 8", std::string("\x00\xff", 2), 0x000000, 0xFFFFFF},
        {"/ColorSpace /DeviceGray /BitsPerComponent 1", std::string("\x40", 1), 0x000000, 0xFFFFFF},
        {"/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]", std::string("\x40", 1), 0xFFFFFF, 0x000000},
        {"/ColorSpace [/CalRGB << /WhitePoint [0.9505 1 1.089] >>] /BitsPerComponent 8",
         std::string("\x10\x20\x30\x40\x50\x60", 6), 0x102030, 0x405060},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.entries);
        // The picture is always 2 x 1, and the length is taken from the samples, so a new case
        // needs just its entries, its bytes and its two colours.
        std::string image = "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 " + std::string(c.entries) +
                            " /Length " + std::to_string(c.samples.size()) + " >>\nstream\n" + c.samples +
                            "\nendstream";
        TMemoryStream s = StreamOf(OnePageDoc("/MediaBox [0 0 2 1]", image));
        TPdfGraphic pdf;
        pdf.SingleLoadFromStream(s, 1);
        ASSERT_EQ(pdf.Width(), 2);
        EXPECT_EQ(pdf.GetRGB(0, 0).Value(), c.first);
        EXPECT_EQ(pdf.GetRGB(1, 0).Value(), c.last);
    }
}

// Data the reader would otherwise pass on as if it were plain samples.
TEST(PdfReader, RefusesCodingItWouldShowAsNoise) {
    struct {
        const char* entries;
        // Compared in full, including the filter list exactly as the document spells it.
        const char* message;
    } cases[] = {
        {"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter [/ASCIIHexDecode /FlateDecode]",
         "Unsupported PDF image filter: [/ASCIIHexDecode /FlateDecode]"},
        {"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 5 >>",
         "Unsupported PDF image: predictor 5"},
        {"/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 2 >>",
         "Unsupported PDF image: CCITT Group 3 data"},
        {"/ColorSpace /DeviceCMYK /BitsPerComponent 8", "Unsupported PDF color space: /DeviceCMYK"},
        {"/ColorSpace /DeviceGray /BitsPerComponent 16", "Unsupported PDF image: 16 bits per component"},
        {"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode [1 0 1 0 1 0]",
         "Unsupported PDF image: inverted color samples"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.entries);
        // Eight bytes are enough for every case here without a filter: two CMYK pixels take 2 * 4
        // = 8. The refusal can therefore not come from short data and has to come from the
        // dictionary.
        std::string image = "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 " + std::string(c.entries) +
                            " /Length 8 >>\nstream\n12345678\nendstream";
        TMemoryStream s = StreamOf(OnePageDoc("/MediaBox [0 0 2 1]", image));
        TPdfGraphic pdf;
        try {
            pdf.SingleLoadFromStream(s, 1);
            // Reached when the load returns normally. Without it a reader that accepted the data
            // would pass the test unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const EPdfError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

struct Refusal {
    const char* file;
    int page;
    const char* message;  // the start of it
};

TEST(PdfReader, RefusesWhatItCannotShowAndKeepsThePicture) {
    // The fixtures fail at different depths: a table not found at its offset, a filter, a colour
    // space, and a page without an image object. The Indexed colour space is tried in a plain and
    // in a packed document and must give the same message.
    const Refusal cases[] = {
        {"xref-offsets-off-by-2.pdf", 1, "Invalid PDF stream: \"xref\" not found !"},
        {"im-compress-none-ascii85.pdf", 1, "Unsupported PDF image filter: /ASCII85Decode"},
        {"img2pdf-3pages-jpeg-png-palette.pdf", 3, "Unsupported PDF color space: /Indexed"},
        {"qpdf-xref-stream.pdf", 3, "Unsupported PDF color space: /Indexed"},
        // The system's text, then what it means for this file.
        {"gs-pdfwrite-3pages.pdf", 2,
         "Parameter not found ! (page 2 holds no image object: its resources have no /XObject entry)"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " page " + std::to_string(c.page));
        TFileStream file(Fixture(std::string("pdf/") + c.file), FileMode::OpenRead);
        TPdfGraphic pdf;
        // A picture is put in place first so that the check after the failed load has something to
        // lose.
        test::MakeSolid(pdf, 3, 2, TRgb::FromValue(0x123456));
        try {
            pdf.SingleLoadFromStream(file, c.page);
            ADD_FAILURE() << "no error";
        } catch (const EPdfError& e) {
            // Searching backwards from position 0 can match at the very start or not at all, so
            // this is a test for a prefix. The full text is printed if it fails.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
        ExpectSolid(pdf, 3, 2, TRgb::FromValue(0x123456));
    }
}

TEST(PdfReader, StructuralErrorsOfTheTextItself) {
    // The first case is no PDF at all. The others damage the end of this good document: the last
    // ten bytes cut off, the startxref part removed, and an offset of 0, which has to be reported
    // like a missing one.
    std::string good = FixtureBytes("img2pdf-jpeg-1page.pdf");
    struct Case {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"GIF89a" + std::string(100, 'x'), "Invalid PDF stream: header not found !"},
        {good.substr(0, good.size() - 10), "Invalid PDF stream: EOF not found !"},
        {good.substr(0, good.rfind("startxref")) + "%%EOF\n", "Invalid PDF stream: XREF offset not found !"},
        {good.substr(0, good.rfind("startxref")) + "startxref\n0\n%%EOF\n",
         "Invalid PDF stream: XREF offset not found !"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.message);
        TMemoryStream s = StreamOf(c.bytes);
        TPdfGraphic pdf;
        try {
            // Counting pages is enough to run into these errors; no image has to be decoded.
            pdf.GetImageCount(s);
            ADD_FAILURE() << "no error";
        } catch (const EPdfError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(PdfReader, PagePastTheLastLeavesThePictureAsItWas) {
    TPdfGraphic three;
    TFileStream file(Fixture("pdf/cairo-3pages.pdf"), FileMode::OpenRead);
    test::MakeSolid(three, 4, 4, TRgb::FromValue(0xABCDEF));
    // Page 5 of 3 is not an error: the call has to return normally, since an exception would fail
    // the test, and the 4 x 4 picture has to remain.
    three.SingleLoadFromStream(file, 5);
    ExpectSolid(three, 4, 4, TRgb::FromValue(0xABCDEF));
}

TEST(PdfReader, BoxesReadWithTheirDecimalsAndInheritedOneLevel) {
    std::string jpeg = JpegBytes(100, 50);
    // 100 pixels on 75 points is 96 dpi; 50 on 37.5 too.
    TPdfGraphic pdf;
    // The height is the part that proves decimals are read: 50 * 72 / 37.5 = 96, while a box cut
    // to 37 points would give 97.
    TMemoryStream own = StreamOf(OnePageDoc("/MediaBox [0 0 75 37.5]", JpegImageObject(jpeg, 100, 50)));
    pdf.SingleLoadFromStream(own, 1);
    EXPECT_EQ(pdf.XDotsPerInch(), 96);
    EXPECT_EQ(pdf.YDotsPerInch(), 96);

    // The page takes its parent's box.
    TMemoryStream inherited =
        StreamOf(BuildPdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 36 18] >>"},
                           {3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im1 4 0 R >> >> >>"},
                           {4, JpegImageObject(jpeg, 100, 50)}},
                          "/Root 1 0 R"));
    // The same object is used again, so the values of the first load must be replaced: 100 * 72 /
    // 36 = 200 and 50 * 72 / 18 = 200.
    pdf.SingleLoadFromStream(inherited, 1);
    EXPECT_EQ(pdf.XDotsPerInch(), 200);
    EXPECT_EQ(pdf.YDotsPerInch(), 200);
}

TEST(PdfReader, AZeroBoxEndsInTheDivisionErrorBeforeDecoding) {
    std::string jpeg = JpegBytes(10, 10);
    // Own box with x2 0; and a page two levels below the only box.
    std::string zeroBox = OnePageDoc("/MediaBox [0 0 0 10]", JpegImageObject(jpeg, 10, 10));
    // The page's parent, object 5, has no box, and the search goes no further up to object 2. The
    // page size stays zero, as in the first document.
    std::string tooDeep = BuildPdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Kids [5 0 R] /Count 1 /MediaBox [0 0 10 10] >>"},
                                    {5, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>"},
                                    {3, "<< /Type /Page /Parent 5 0 R /Resources << /XObject << /Im1 4 0 R >> >> >>"},
                                    {4, JpegImageObject(jpeg, 10, 10)}},
                                   "/Root 1 0 R");
    for (const std::string& doc : {zeroBox, tooDeep}) {
        TMemoryStream s = StreamOf(doc);
        TPdfGraphic pdf;
        test::MakeSolid(pdf, 2, 2, TRgb::FromValue(0x010203));
        // The resolution is pixels * 72 / points, so a width of 0 points divides by zero. This has
        // to happen before the old picture is given up, which the next check confirms.
        EXPECT_THROW(pdf.SingleLoadFromStream(s, 1), EZeroDivide);
        ExpectSolid(pdf, 2, 2, TRgb::FromValue(0x010203));
    }
}

TEST(PdfReader, NamesMatchInAnyLetterCase) {
    std::string jpeg = JpegBytes(8, 8);
    // The filter name in small letters must still lead to the JPEG decoder. Eight pixels on eight
    // points then give 72 dpi.
    TMemoryStream s = StreamOf(OnePageDoc("/MediaBox [0 0 8 8]", JpegImageObject(jpeg, 8, 8, "/Filter /dctdecode")));
    TPdfGraphic pdf;
    pdf.SingleLoadFromStream(s, 1);
    EXPECT_EQ(pdf.Width(), 8);
    EXPECT_EQ(pdf.XDotsPerInch(), 72);
}

TEST(PdfReader, AnIncrementalUpdateUsesTheNewestSection) {
    TPdfGraphic original;
    MakeGradient(original, 20, 10);
    std::string doc = SavePdf(original);
    // The writer ends lines with CR LF, so the number starts 9 + 2 = 11 characters after the start
    // of "startxref". The conversion stops at the first character that is not a digit.
    size_t oldXref = std::stoul(doc.substr(doc.rfind("startxref") + 11));
    // Replace image 7 with a 30 x 15 one, once with "/Prev" followed by a
    // blank and once on a line of its own.
    std::string jpeg = JpegBytes(30, 15);
    // Each text is used as a format and must hold exactly one %zu, which takes the old table's
    // position.
    for (const char* prevLayout : {"/Prev %zu /Root 5 0 R", "/Root 5 0 R\n/Prev %zu\n"}) {
        std::string updated = doc;
        // Nothing in the old document is changed. The new object goes behind it, and this position
        // is what the new table lists for it.
        size_t at = updated.size();
        updated += "7 0 obj\n" + JpegImageObject(jpeg, 30, 15) + "\nendobj\n";
        size_t xref = updated.size();
        char entry[64], trailer[96];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", at);
        std::snprintf(trailer, sizeof trailer, prevLayout, oldXref);
        // The new table has a single subsection, "7 1", one entry starting at object 7. Objects 1
        // to 6 can be found just by following /Prev to the old table, and object 7 is now listed
        // in both.
        updated += "xref\n7 1\n" + std::string(entry) + "trailer\n<< /Size 8 " + trailer + " >>\nstartxref\n" +
                   std::to_string(xref) + "\n%%EOF\n";
        TMemoryStream s = StreamOf(updated);
        TPdfGraphic pdf;
        pdf.SingleLoadFromStream(s, 1);
        // The old image is 20 x 10, so a width of 30 shows that the entry of the newest table won.
        EXPECT_EQ(pdf.Width(), 30) << prevLayout;
        EXPECT_EQ(pdf.Height(), 15);
    }
}

TEST(PdfReader, DocumentsThatPointBackIntoThemselvesEndInAnError) {
    std::string jpeg = JpegBytes(8, 8);
    // A /Prev naming its own section.
    std::string selfPrev = OnePageDoc("/MediaBox [0 0 8 8]", JpegImageObject(jpeg, 8, 8));
    // BuildPdf ends lines with LF alone, hence 10 characters here and not the 11 needed for the
    // writer's documents.
    size_t xref = std::stoul(selfPrev.substr(selfPrev.rfind("startxref") + 10));
    // The replaced text is 11 characters long and stands in the trailer, behind the objects and
    // the table. The longer text therefore moves no byte that an offset points to.
    selfPrev.replace(selfPrev.find("/Root 1 0 R"), 11, "/Root 1 0 R /Prev " + std::to_string(xref));
    // A page-tree node that is its own kid, and two that are each other's.
    std::string selfKid = BuildPdf(
        {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}}, "/Root 1 0 R");
    std::string cycle = BuildPdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                  {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                  {3, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}},
                                 "/Root 1 0 R");
    // Followed blindly, these documents would never end: a table whose predecessor is itself, and
    // page trees that lead back to a node already visited.
    for (const std::string& doc : {selfPrev, selfKid, cycle}) {
        auto start = std::chrono::steady_clock::now();
        TMemoryStream s = StreamOf(doc);
        TPdfGraphic pdf;
        EXPECT_THROW(pdf.GetImageCount(s), EPdfError);
        // The time limit catches a reader that does give up in the end, but only after a very
        // large number of rounds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

// Peak resident memory of this process, in MiB.
long PeakMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux reports this value in KiB, hence the division. It is a peak and never falls, so the
    // difference of two calls shows growth beyond whatever the process had already reached.
    return usage.ru_maxrss / 1024;
}

// The caller's entries must describe the samples, including a filter if they are coded. The length
// is the byte count as given, so size and data may disagree on purpose.
std::string PlainImageObject(const std::string& entries, const std::string& samples) {
    return "<< /Type /XObject /Subtype /Image " + entries + " /Length " + std::to_string(samples.size()) +
           " >>\nstream\n" + samples + "\nendstream";
}

// Small documents made to hurt: each ends in a clean error or a correct
// picture, without claiming the memory or the time their numbers ask for.
TEST(PdfReader, HostileDocumentsEndCleanly) {
    const std::string rgb = PlainImageObject("/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                             std::string("\x10\x20\x30\x40\x50\x60", 6));
    std::string good = OnePageDoc("/MediaBox [0 0 2 1]", rgb);

    // An xref subsection numbered up to the largest int and past it.
    std::string overflow = good;
    // Five entries numbered from 2147483647 end at 2147483651, the number the expected message
    // names. It does not fit a signed 32-bit integer.
    overflow.replace(overflow.find("xref\n0 5\n"), 10, "xref\n2147483647 5\n");

    // Ten levels of /Pages nodes, each listing the next node ten times: one
    // page, reached 10^10 ways.
    std::map<int, std::string> tree{
        {1, "<< /Type /Catalog /Pages 10 0 R >>"},
        {3, "<< /Type /Page /MediaBox [0 0 2 1] /Resources << /XObject << /Im1 4 0 R >> >> >>"},
        {4, rgb}};
    // Nodes 10 to 18 each list the next node, and node 19 lists page 3. The page has a box of its
    // own because it names no parent to take one from.
    for (int level = 10; level < 20; ++level) {
        std::string kids;
        for (int i = 0; i < 10; ++i) kids += (level == 19 ? "3" : std::to_string(level + 1)) + " 0 R ";
        tree[level] = "<< /Type /Pages /Kids [" + kids + "] /Count 1000 >>";
    }
    std::string shared = BuildPdf(tree, "/Root 1 0 R");

    // A colour space named in small letters, whose profile is looked up.
    std::string iccLower =
        BuildPdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                  {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                  {3, "<< /Type /Page /MediaBox [0 0 2 1] /Resources << /XObject << /Im1 4 0 R >> >> >>"},
                  {4, PlainImageObject("/Width 2 /Height 1 /ColorSpace [/iccbased 5 0 R] /BitsPerComponent 8",
                                       std::string("\x10\x20\x30\x40\x50\x60", 6))},
                  {5, "<< /N 3 /Length 0 >>\nstream\n\nendstream"}},
                 "/Root 1 0 R");

    // No page at all.
    std::string noPage = BuildPdf(
        {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}}, "/Root 1 0 R");

    // Object streams whose compressed data is damaged: libqpdf's word for
    // it, as the reader's error.
    std::string packed = FixtureBytes("qpdf-xref-stream.pdf");
    // Finds the first object stream, then the keyword that opens its data; the 7 added characters
    // are "stream" and its newline, so this is the first compressed byte.
    const size_t objectStream = packed.find("stream\n", packed.find("/Type /ObjStm")) + 7;
    // Nine bytes replace nine, so everything behind them keeps its position and the damage is
    // limited to the packed data.
    packed.replace(objectStream, 9, "garbage!!");

    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // the start of it; null: page 1 is the picture
        // Expected from GetImageCount where it returns. The tree of shared nodes must count its
        // page once, although each node claims 1000.
        int pages;
    } cases[] = {
        {"damaged object stream", packed, "Invalid PDF stream: ", 0},
        {"xref subsection past the largest object number", overflow,
         "Invalid PDF stream: object number 2147483651 of the cross-reference table is out of range !", 0},
        {"shared page-tree nodes", shared, nullptr, 1},
        {"colour space in small letters", iccLower, nullptr, 1},
        {"no page", noPage, "Invalid PDF stream: the document holds no page !", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream s = StreamOf(c.bytes);
        TPdfGraphic pdf;
        // One block covers both the count and the load, because a case may fail in either. For a
        // case with an expected error the page count of 0 is never reached if the count itself
        // throws.
        try {
            EXPECT_EQ(pdf.GetImageCount(s), c.pages);
            s.SetPosition(0);
            pdf.SingleLoadFromStream(s, 1);
            // Getting here means nothing was thrown, which is right just for the cases without an
            // expected message. Those all show the same two pixels.
            EXPECT_EQ(c.error, nullptr) << "no error";
            ASSERT_EQ(pdf.Width(), 2);
            EXPECT_EQ(pdf.GetRGB(0, 0).Value(), 0x102030u);
            EXPECT_EQ(pdf.GetRGB(1, 0).Value(), 0x405060u);
        } catch (const Exception& e) {
            // Has to come before the comparison below, since a null pointer must not be searched
            // for as a string.
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
    }
}

// PNG-predicted Flate data claiming a 36000-row picture of 108000-byte rows
// (3.9 GB) from a few bytes: refused once the data run out, with no more
// memory taken than the data yield.
TEST(PdfReader, PredictorRowsAreCheckedBeforeTheirMemoryIsTaken) {
    const std::string flate = std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);  // one zero byte
    std::string image = PlainImageObject(
        "/Width 36000 /Height 36000 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode "
        "/DecodeParms << /Predictor 15 /Colors 3 /Columns 36000 >>",
        flate);
    TMemoryStream s = StreamOf(OnePageDoc("/MediaBox [0 0 36000 36000]", image));
    // Taken after the document has been built, so that its own memory does not count towards the
    // load.
    const long before = PeakMiB();
    TPdfGraphic pdf;
    try {
        pdf.SingleLoadFromStream(s, 1);
        ADD_FAILURE() << "no error";
    } catch (const EPdfError& e) {
        EXPECT_STREQ(e.what(), "Unsupported PDF image: Flate data too short");
    }
    // Far above the 108000 bytes of one row and far below the 3.9 GB of the whole picture. A
    // reader that reserved the full size and touched it would be caught.
    EXPECT_LT(PeakMiB() - before, 100);
    EXPECT_TRUE(pdf.IsEmpty());
}

// A 4 x 4 picture filling a Letter page is well under one dot per inch: it
// still gets a resolution of 1, and saves again.
TEST(PdfReader, TinyPictureOnALargePageKeepsAResolution) {
    // 4 x 4 pixels of three bytes each, 48 bytes, all with the same value.
    std::string samples(16 * 3, '\x80');
    TMemoryStream s = StreamOf(
        OnePageDoc("/MediaBox [0 0 612 792]",
                   PlainImageObject("/Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8", samples)));
    TPdfGraphic pdf;
    pdf.SingleLoadFromStream(s, 1);
    // 4 * 72 / 612 is about 0.47 and 4 * 72 / 792 about 0.36, so plain rounding would give 0. A
    // picture with 0 dpi cannot be saved, because the page size is divided by it.
    EXPECT_EQ(pdf.XDotsPerInch(), 1);
    EXPECT_EQ(pdf.YDotsPerInch(), 1);
    TMemoryStream saved;
    pdf.SaveToStream(saved);
    // At 1 dpi the four pixels become 4 * 72 / 1 = 288 points each way. The page is now square and
    // no longer the Letter page it came from.
    EXPECT_NE(Bytes(saved).find("/MediaBox [0 0 288 288]"), std::string::npos);
}

// A table of many pages is read once and looked up by number: every page of
// a 1,200-page document is found, the last as well as the first.
TEST(PdfReader, LargeDocumentsAreReadOnce) {
    std::map<int, std::string> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
    std::string kids;
    for (int i = 0; i < 1200; ++i) {
        // Pages take the odd numbers from 3 and images the even ones from 4, so no two objects
        // collide: the last pair, for i = 1199, is 2401 and 2402.
        const int page = 3 + 2 * i, image = 4 + 2 * i;
        kids += std::to_string(page) + " 0 R ";
        objects[page] = "<< /Type /Page /MediaBox [0 0 1 1] /Resources << /XObject << /Im " + std::to_string(image) +
                        " 0 R >> >> >>";
        // Each page's single pixel carries its index modulo 251, which fits a byte and differs
        // between neighbours, so a page mistaken for the next one is noticed.
        objects[image] = PlainImageObject("/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                                          std::string(1, static_cast<char>(i % 251)));
    }
    objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count 1200 >>";
    TMemoryStream s = StreamOf(BuildPdf(objects, "/Root 1 0 R"));
    TPdfGraphic pdf;
    // Must be set before loading: it makes the load keep every page as a frame and not just one.
    pdf.MultiLoad = true;
    pdf.LoadFromStream(s);
    ASSERT_EQ(pdf.FrameCount(), 1200);
    for (int n : {1, 2, 600, 1200}) {
        pdf.SetCurrentFrame(n);
        // Frames count from 1 and the index from 0, hence n - 1. Frame 600 has 599 % 251 = 97 and
        // frame 1200 has 1199 % 251 = 195.
        const uint32_t grey = static_cast<uint32_t>((n - 1) % 251);
        EXPECT_EQ(pdf.GetRGB(0, 0).Value(), grey << 16 | grey << 8 | grey) << n;
    }
}

// The system's text stays; what it means for the file follows it.
TEST(PdfReader, MessagesSayWhatIsMissingOrDamaged) {
    const std::string image = PlainImageObject("/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "ab");
    // Lines ending in CR alone: the table's first line swallows the rest.
    std::string crOnly = OnePageDoc("/MediaBox [0 0 2 1]", image);
    // A lone LF becomes CR, and of a CR LF pair the LF is dropped. After an erase p stays, since
    // the next character has moved to it. The pairs occur only in the table's entries, so the
    // objects and the table's start keep their positions.
    for (size_t p = 0; (p = crOnly.find('\n', p)) != std::string::npos;) {
        if (p > 0 && crOnly[p - 1] == '\r')
            crOnly.erase(p, 1);
        else
            crOnly[p++] = '\r';
    }
    std::string noHeight = OnePageDoc("/MediaBox [0 0 2 1]", image);
    // Nine characters replace nine, the trailing blank making up for the lost letter, so the table
    // still fits the document.
    noHeight.replace(noHeight.find("/Height 1"), 9, "/Hight 1 ");
    struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {crOnly, "'' is not a valid integer value (the cross-reference entry of object 1 is missing or damaged)"},
        {noHeight, "Parameter not found ! (the image object 4 of page 1: no /Height entry)"},
    };
    for (auto& c : cases) {
        TMemoryStream s = StreamOf(c.bytes);
        TPdfGraphic pdf;
        try {
            pdf.SingleLoadFromStream(s, 1);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Documents as most programs have written them since PDF 1.5: the same
// document with its cross-reference table and most objects packed in
// compressed streams (made by qpdf) gives the same pixels, page by page.
TEST(PdfReader, ObjectStreamFormsLoadToTheSamePixels) {
    // Holds the repacked copies under their original names; the fixtures themselves are only read.
    test::TempDir dir;
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Fixture("pdf"))) {
        if (entry.path().extension() != ".pdf") continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const std::string packed = dir.File(name);
        ToolResult made = RunTool("qpdf --object-streams=generate '" + entry.path().string() + "' '" + packed + "'");
        // The status is in the form wait gives it, with the exit code in the second byte. Codes 0
        // to 3 are let through.
        ASSERT_LE(made.status >> 8, 3) << made.output;  // 3: written, with warnings
        // Proves that the copy really uses object streams. Without them both documents would be
        // read the same way and the comparison would say nothing.
        ASSERT_NE(test::ReadFileBytes(packed).find("/ObjStm"), std::string::npos);
        TFileStream original(entry.path().string(), FileMode::OpenRead), repacked(packed, FileMode::OpenRead);
        TPdfGraphic a, b;
        int pages = 0;
        try {
            pages = a.GetImageCount(original);
        } catch (const EPdfError&) {
            continue;  // not a document read today
        }
        EXPECT_EQ(b.GetImageCount(repacked), pages);
        for (int page = 1; page <= pages; ++page) {
            original.SetPosition(0);
            repacked.SetPosition(0);
            try {
                // A page the reader refuses in the original is skipped. The load of the copy below
                // stands outside the try, so a page that fails only in its packed form fails the
                // test.
                a.SingleLoadFromStream(original, page);
            } catch (const Exception&) {
                continue;
            }
            b.SingleLoadFromStream(repacked, page);
            ASSERT_EQ(b.Width(), a.Width()) << page;
            ASSERT_EQ(b.Height(), a.Height()) << page;
            EXPECT_EQ(b.ImageFormat(), a.ImageFormat());
            EXPECT_EQ(b.XDotsPerInch(), a.XDotsPerInch());
            for (int y = 0; y < a.Height(); ++y)
                for (int x = 0; x < a.Width(); ++x)
                    ASSERT_EQ(b.GetRGB(x, y).Value(), a.GetRGB(x, y).Value()) << page << ": " << x << "," << y;
            ++compared;
        }
    }
    // Both skips above could hide everything, so a minimum number of pages must really have been
    // compared.
    EXPECT_GE(compared, 20);
}

TEST(TiffEncoder, BuildsALittleEndianFileWithTheDirectoryAfterTheData) {
    TMemoryStream s;
    // The encoder writes the 8-byte header at once, so the data written straight to the stream
    // next begin at offset 8.
    TTiffEncoder encoder(s);
    s.WriteBuffer("abc", 3);  // odd length: a pad byte follows
    encoder.PageBegin();
    // Given in descending order on purpose: TIFF wants a directory sorted by tag, and the expected
    // bytes have 256 first.
    encoder.WriteTagAsLong(257, 0x01020304);
    encoder.WriteTagAsWord(256, 7);
    encoder.PageEnd();
    // The directory offset is 0x0c = 12: 8 bytes of header, 3 of data and 1 pad byte to make it
    // even. Then come the count 2, two 12-byte entries with type 3 for a word and 4 for a long,
    // and four zero bytes for no further directory.
    const std::string expected =
        std::string("II\x2a\x00\x0c\x00\x00\x00", 8) + "abc" + std::string(1, '\0') + std::string("\x02\x00", 2) +
        std::string("\x00\x01\x03\x00\x01\x00\x00\x00\x07\x00\x00\x00", 12) +
        std::string("\x01\x01\x04\x00\x01\x00\x00\x00\x04\x03\x02\x01", 12) + std::string(4, '\0');
    EXPECT_EQ(Bytes(s), expected);
    EXPECT_EQ(encoder.PagesCount(), 1);

    // The strip finder reads it back.
    s.SetPosition(0);
    TTiffDecoder decoder(s);
    // TIFF pages count from 0 here, unlike PDF pages, which count from 1. A page has to be
    // selected before its tags are asked for.
    decoder.SelectPage(0);
    // The call returns the number stored in the entry, whatever it means. It is a position just
    // for tags such as StripOffsets.
    EXPECT_EQ(decoder.GetTagPosition(256), 7u);
    EXPECT_EQ(decoder.GetTagPosition(257), 0x01020304u);
}

TEST(TiffDecoder, ReadsMotorolaFilesAndRaisesPlainErrors) {
    // Big-endian: header, a directory at 8 with StripOffsets (LONG) and
    // StripByteCounts (SHORT).
    const std::string file = std::string("MM\x00\x2a\x00\x00\x00\x08", 8) + std::string("\x00\x02", 2) +
                             std::string("\x01\x11\x00\x04\x00\x00\x00\x01\x00\x00\x01\x00", 12) +
                             std::string("\x01\x17\x00\x03\x00\x00\x00\x01\x00\x2a\x00\x00", 12) + std::string(4, '\0');
    TMemoryStream s = StreamOf(file);
    TTiffDecoder decoder(s);
    EXPECT_TRUE(decoder.NeedToSwap());
    decoder.SelectPage(0);
    EXPECT_EQ(decoder.GetTagPosition(273), 256u);
    // A SHORT fills the first two bytes of the four-byte value field, so 00 2a 00 00 is 42. Read
    // as a LONG it would be 2752512.
    EXPECT_EQ(decoder.GetTagPosition(279), 42u);
    try {
        decoder.GetTagPosition(259);
        ADD_FAILURE();
    } catch (const EPdfError&) {
        // This handler stands before the one for Exception because handlers are tried in order;
        // behind it, an EPdfError would already have been taken as a plain exception.
        ADD_FAILURE() << "not a plain exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TIFF Tag Not Found: 259");
    }
    try {
        decoder.SelectPage(1);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid TIFF Page Number");
    }
}

// ---------------------------------------------------------------------------
// Writing

// The byte positions the table lists must be where each object begins.
void ExpectConsistentTable(const std::string& doc, int size, int root) {
    // The line break in front keeps this search from matching the end of "startxref"; adding 2
    // steps over it to the x. All positions count from the start of doc, so a caller must first
    // cut off anything ahead of the document.
    size_t xref = doc.rfind("\r\nxref\r\n") + 2;
    EXPECT_EQ(doc.substr(doc.rfind("startxref\r\n") + 11, std::to_string(xref).size()), std::to_string(xref));
    EXPECT_EQ(doc.substr(xref, 8 + std::to_string(size).size()), "xref\r\n0 " + std::to_string(size));
    // From behind "xref" and its line break, the next line break ends the "0 size" line, so this
    // is the first byte of the entry for object 0.
    size_t first = doc.find("\r\n", xref + 6) + 2;
    EXPECT_EQ(doc.substr(first, 20), "0000000000 65535 f\r\n");
    for (int i = 1; i < size; ++i) {
        // Entries are 20 bytes each, so entry i is found by multiplication. One entry of another
        // length would shift all that follow and fail here.
        std::string entry = doc.substr(first + 20 * static_cast<size_t>(i), 20);
        ASSERT_EQ(entry.substr(10), " 00000 n\r\n") << i;
        size_t at = std::stoul(entry.substr(0, 10));
        // The 8 characters after the number are " 0 obj" and CR LF. Comparing from the number's
        // first digit also catches an offset that is off by one.
        EXPECT_EQ(doc.substr(at, std::to_string(i).size() + 8), std::to_string(i) + " 0 obj\r\n") << i;
    }
    // Object 1 holds the document information in both layouts, so it is fixed here, while the
    // catalog's number is passed in.
    EXPECT_NE(doc.find("trailer\r\n<<\r\n/Size " + std::to_string(size) + "\r\n/Root " + std::to_string(root) +
                       " 0 R\r\n/Info 1 0 R\r\n>>\r\nstartxref\r\n"),
              std::string::npos);
    EXPECT_EQ(doc.substr(doc.size() - 7), "%%EOF\r\n");
}

TEST(PdfWriter, SinglePageLayout) {
    TPdfGraphic pdf;
    // At 96 dpi the 100 pixels are 75 points and the 50 rows 37.5, which is written as 38. Both
    // numbers return in the page box and in the content.
    MakeGradient(pdf, 100, 50, ifTrueColor, 96);
    std::string doc = SavePdf(pdf);
    EXPECT_EQ(doc.substr(0, 13), "%PDF-1.3\xFF\xFE\xFD\r\n");
    EXPECT_NE(doc.find("2 0 obj\r\n<</Type /Pages\r\n/Kids [\r\n3 0 R\r\n]\r\n/Count 1\r\n>>\r\nendobj\r\n"),
              std::string::npos);
    EXPECT_NE(doc.find("3 0 obj\r\n<</Type /Page\r\n/Parent 2 0 R\r\n/Resources 4 0 R\r\n/Contents [6 0 R]\r\n"
                       "/MediaBox [0 0 75 38]\r\n>>"),
              std::string::npos);
    EXPECT_NE(doc.find("4 0 obj\r\n<< /XObject << /Im7 7 0 R >>\r\n/Font << >>\r\n>>"), std::string::npos);
    // The length 49 is the sum of the five lines with their breaks: 3 + 16 + 18 + 9 + 3. The line
    // break before endstream is not counted. The second cm scales the unit square, in which PDF
    // draws an image, to the page size.
    EXPECT_NE(doc.find("6 0 obj\r\n<</Length 49\r\n>>\r\nstream\r\nq\r\n1 0 0 1 0 0 cm\r\n75 0 0 38 0 0 cm\r\n"
                       "/Im7 Do\r\nQ\r\n\r\nendstream\r\nendobj\r\n"),
              std::string::npos);
    EXPECT_NE(doc.find("5 0 obj\r\n<</Type /Catalog\r\n/Pages 2 0 R\r\n/PageLayout /SinglePage\r\n"
                       "/PageMode /UseNone\r\n>>"),
              std::string::npos);
    const std::string info = "1 0 obj\r\n<</Creator (TPdfGraphic)\r\n/CreationDate (D:";
    size_t date = doc.find(info);
    ASSERT_NE(date, std::string::npos);
    std::string digits = doc.substr(date + info.size(), 14);
    // The value depends on the clock, so just its form is checked: fourteen digits.
    EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), ::isdigit)) << digits;
    EXPECT_EQ(doc.substr(date + info.size() + 14, 50), ")\r\n/Producer (Ormelin Image Library)\r\n/Author ()\r\n");
    // Writing order: 1 2 3 4 7 6 5.
    std::vector<size_t> at;
    for (int n : {1, 2, 3, 4, 7, 6, 5}) at.push_back(doc.find("\r\n" + std::to_string(n) + " 0 obj\r\n"));
    // An object that is missing gives the largest position and breaks the order unless it is the
    // last one; the table check below covers that case as well.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    ExpectConsistentTable(doc, 8, 5);
}

TEST(PdfWriter, PageSizeRoundsHalvesToEven) {
    // Points are pixels * 72 / dpi: 100 at 96 is exactly 75, 101 gives 75.75 and becomes 76, 1 at
    // 300 gives 0.24 and becomes 0, and 3 at 48 gives 4.5 and becomes the even 4.
    struct {
        int pixels;
        uint16_t dpi;
        const char* box;
    } cases[] = {{100, 96, "[0 0 75 "}, {101, 96, "[0 0 76 "}, {1, 300, "[0 0 0 "}, {3, 48, "[0 0 4 "}};
    for (auto& c : cases) {
        TPdfGraphic pdf;
        MakeGradient(pdf, c.pixels, 10, ifTrueColor, c.dpi);
        EXPECT_NE(SavePdf(pdf).find(std::string("/MediaBox ") + c.box), std::string::npos) << c.pixels;
    }
}

// The image object's dictionary and its JPEG data, read back.
struct ImageObject {
    std::string dictionary;
    std::string data;
};

ImageObject ImageObjectOf(const std::string& doc, int n) {
    // The line break in front keeps object 7 from being found inside 17.
    size_t at = doc.find("\r\n" + std::to_string(n) + " 0 obj\r\n");
    // The whole sequence is searched for, so a dictionary nested inside this one, such as the
    // decode parameters, does not end it early.
    size_t stream = doc.find(">>\r\nstream\r\n", at);
    ImageObject obj;
    obj.dictionary = doc.substr(at, stream - at);
    size_t length = std::stoul(obj.dictionary.substr(obj.dictionary.find("/Length ") + 8));
    obj.data = doc.substr(stream + 12, length);
    // The data must be followed at once by the end of the stream, which proves that the stated
    // length is exact.
    EXPECT_EQ(doc.substr(stream + 12 + length, 21), "\r\nendstream\r\nendobj\r\n");
    return obj;
}

TEST(PdfWriter, GreyAndColourPicturesBecomeJpegOfTheirKind) {
    // The format saved, the colour space the dictionary must name, and the format the JPEG loads
    // as. Grey pictures of 16 levels widen to 256, and palette pictures become true colour, since
    // JPEG holds no palette.
    struct {
        TImageFormat format;
        const char* space;
        TImageFormat jpegFormat;
    } cases[] = {{ifGray16, "/ColorSpace /DeviceGray", ifGray256},
                 {ifGray256, "/ColorSpace /DeviceGray", ifGray256},
                 {ifColor16, "/ColorSpace /DeviceRGB", ifTrueColor},
                 {ifColor256, "/ColorSpace /DeviceRGB", ifTrueColor},
                 {ifTrueColor, "/ColorSpace /DeviceRGB", ifTrueColor}};
    for (auto& c : cases) {
        SCOPED_TRACE(ImageFormatName(c.format));
        TPdfGraphic pdf;
        MakeBlocks(pdf, 48, 32, c.format);
        std::string doc = SavePdf(pdf);
        ImageObject image = ImageObjectOf(doc, 7);
        EXPECT_NE(image.dictionary.find("<</Type /XObject\r\n/Subtype /Image\r\n/Name /Im7\r\n/Width 48\r\n"
                                        "/Height 32\r\n/BitsPerComponent 8\r\n" +
                                        std::string(c.space) + "\r\n/Length "),
                  std::string::npos);
        EXPECT_NE(image.dictionary.find("\r\n/Filter /DCTDecode\r\n"), std::string::npos);
        // The extracted bytes must load as a JPEG file on their own, without the PDF around them.
        TMemoryStream jpegData = StreamOf(image.data);
        TJpegGraphic jpeg;
        jpeg.SingleLoadFromStream(jpegData, 1);
        EXPECT_EQ(jpeg.ImageFormat(), c.jpegFormat);
        // The picture read back is the one saved, within JPEG's loss.
        ExpectSameBlocks(pdf, jpeg);
    }
}

TEST(PdfWriter, BlackAndWhiteBecomesTheGroup4StripOfATiff) {
    TPdfGraphic pdf;
    pdf.NewImage(200, 100, ifBlackWhite, nullptr, 100, 100);
    pdf.Fill(TRgb::FromValue(0xFFFFFF));
    // Black pixels stand three apart in rows 10 to 59 and start one further right in each row,
    // which gives slanted lines. The rows above and below stay white, so both empty and busy rows
    // get coded.
    for (int y = 10; y < 60; ++y)
        for (int x = y; x < 150; x += 3) pdf.SetRGB(x, y, TRgb::FromValue(0));
    std::string doc = SavePdf(pdf);
    ImageObject image = ImageObjectOf(doc, 7);
    EXPECT_NE(image.dictionary.find("/Width 200\r\n/Height 100\r\n/BitsPerComponent 1\r\n/ColorSpace /DeviceGray\r\n"),
              std::string::npos);
    EXPECT_NE(
        image.dictionary.find("\r\n/Filter [/CCITTFaxDecode] /DecodeParms[<< /Columns 200 /Rows 100 /K -1 >>]\r\n"),
        std::string::npos);

    // The data are exactly the strip of the TIFF format's own one-strip file.
    TTiffGraphic tiff;
    tiff.Assign(&pdf);
    tiff.SetCompression(tcGroup4);
    // The picture has 100 rows, so this puts all of them into one strip; with more strips the
    // entries read below would not be the data's position and length.
    tiff.SetRowsPerStrip(100);
    TMemoryStream file;
    tiff.SaveToStream(file);
    file.SetPosition(0);
    TTiffDecoder decoder(file);
    decoder.SelectPage(0);
    // Tag 273 is where the strip starts and 279 how many bytes it has, which are exactly the two
    // arguments substr takes.
    EXPECT_EQ(image.data, Bytes(file).substr(decoder.GetTagPosition(273), decoder.GetTagPosition(279)));

    // And it reads back as the same picture.
    TMemoryStream s = StreamOf(doc);
    TPdfGraphic back;
    back.SingleLoadFromStream(s, 1);
    ASSERT_EQ(back.ImageFormat(), ifBlackWhite);
    EXPECT_EQ(back.XDotsPerInch(), 100);
    // Group 4 coding loses nothing, so every pixel is compared exactly, unlike the JPEG pictures.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) ASSERT_EQ(back.GetRGB(x, y).Value(), pdf.GetRGB(x, y).Value()) << x << "," << y;
}

TEST(PdfWriter, SingleSaveAtAnOffsetCountsFromTheDocumentsFirstByte) {
    TPdfGraphic pdf;
    MakeGradient(pdf, 16, 16);
    std::string alone = SavePdf(pdf);
    TMemoryStream s;
    std::string prefix(1000, 'p');
    s.WriteBuffer(prefix.data(), 1000);
    // The stream stands at 1000, behind the prefix, and the document begins there.
    pdf.SaveToStream(s);
    std::string all = Bytes(s);
    ASSERT_EQ(all.substr(0, 1000), prefix);
    std::string doc = all.substr(1000);
    // Passes only if the offsets are counted from the document's start; counted from the stream's
    // start, each would be 1000 too high.
    ExpectConsistentTable(doc, 8, 5);
    // The same document but for the date, which may have moved on a second.
    EXPECT_EQ(WithoutDate(doc), WithoutDate(alone));
}

TEST(PdfWriter, MultiPageLayoutAndReadingBack) {
    TPdfGraphic pdf;
    TMemoryStream s;
    // The saver asks for the pages one by one, counted from 1. Setting freeGraphic to true hands
    // the new picture over to it for deletion.
    pdf.MultiSaveToStream(s, 3, [](int n, bool& freeGraphic) {
        auto* page = new TDibGraphic;
        // Size and resolution grow together, so each page measures 10n * 72 / 36n = 20 by 10
        // points. Reading back gives 36n dpi, and a page mistaken for another is noticed by its
        // pixels and its dpi.
        MakeGradient(*page, 10 * n, 5 * n, n == 2 ? ifGray256 : ifTrueColor, static_cast<uint16_t>(36 * n));
        freeGraphic = true;
        return page;
    });
    std::string doc = Bytes(s);
    // Three objects come first, then four for each page, so page n has the number 4n.
    EXPECT_NE(doc.find("/Kids [\r\n4 0 R\r\n8 0 R\r\n12 0 R\r\n]\r\n/Count 3\r\n"), std::string::npos);
    EXPECT_NE(doc.find("3 0 obj\r\n<</Type /Catalog\r\n"), std::string::npos);
    // 1 for object 0, 3 shared objects and 3 * 4 for the pages make 16. The catalog is object 3
    // here but object 5 in a document saved as a single page.
    ExpectConsistentTable(doc, 16, 3);
    // Each page: page, resources, content, image.
    std::vector<size_t> at;
    for (int n : {4, 6, 5, 7, 8, 10, 9, 11}) at.push_back(doc.find("\r\n" + std::to_string(n) + " 0 obj\r\n"));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));

    TPdfGraphic back;
    s.SetPosition(0);
    ASSERT_EQ(back.GetImageCount(s), 3);
    for (int n = 1; n <= 3; ++n) {
        s.SetPosition(0);
        back.SingleLoadFromStream(s, n);
        EXPECT_EQ(back.Width(), 10 * n);
        EXPECT_EQ(back.Height(), 5 * n);
        EXPECT_EQ(back.XDotsPerInch(), 36 * n);
        EXPECT_EQ(back.ImageFormat(), n == 2 ? ifGray256 : ifTrueColor);
    }
}

TEST(PdfWriter, AppendAddsAPageAndRewritesTheDocument) {
    TPdfGraphic first;
    MakeGradient(first, 20, 10, ifTrueColor, 96);
    TMemoryStream s;
    first.SaveToStream(s);
    TPdfGraphic second;
    MakeGradient(second, 30, 12, ifGray256, 144);
    std::vector<int> progress;
    // Collects the reported percentages; the append has to begin with 0 and end with 100.
    second.OnReadWriteProgress = [&](void*, uint8_t p) { progress.push_back(p); };
    second.AppendToStream(s);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);

    std::string doc = Bytes(s);
    // 1 + 3 + 2 * 4 = 12 objects and the catalog at 3: the single-page document has been
    // renumbered to the layout for several pages.
    ExpectConsistentTable(doc, 12, 3);
    // The new last page writes its image before its content.
    EXPECT_LT(doc.find("\r\n11 0 obj\r\n"), doc.find("\r\n9 0 obj\r\n"));
    TPdfGraphic back;
    s.SetPosition(0);
    ASSERT_EQ(back.GetImageCount(s), 2);
    s.SetPosition(0);
    back.SingleLoadFromStream(s, 2);
    EXPECT_EQ(back.Width(), 30);
    EXPECT_EQ(back.XDotsPerInch(), 144);
    s.SetPosition(0);
    back.SingleLoadFromStream(s, 1);
    EXPECT_EQ(back.Width(), 20);
    // 20 pixels at 96 dpi are exactly 15 points, so the resolution comes back unchanged. The 10
    // rows make 7.5 points, stored as 8, and would not give 96 again.
    EXPECT_EQ(back.XDotsPerInch(), 96);
}

TEST(PdfWriter, AppendToWhatIsNoPdfLeavesTheStreamUnchanged) {
    const std::string notPdf = "P6\n2 2\n255\n" + std::string(12, '\x7f');
    TMemoryStream s = StreamOf(notPdf);
    s.SetPosition(5);
    TPdfGraphic pdf;
    MakeGradient(pdf, 4, 4);
    try {
        pdf.AppendToStream(s);
        ADD_FAILURE() << "no error";
    } catch (const EPdfError& e) {
        EXPECT_STREQ(e.what(), "Invalid PDF stream: header not found !");
    }
    // The error has to come before the first write: size and content are both compared with what
    // was there.
    EXPECT_EQ(Bytes(s), notPdf);
}

// A stream that keeps nothing, only its position: documents beyond what
// memory holds.
class TNullStream : public TStream {
public:
    // Position and size both begin at start, as if that many bytes had been written already, so
    // offsets near ten digits cost no memory.
    explicit TNullStream(int64_t start) : pos_(start), size_(start) {}
    int64_t Read(void*, int64_t) override { return 0; }
    // Reports every write as complete, moves the position and lets the size grow when the write
    // goes past the end.
    int64_t Write(const void*, int64_t count) override {
        pos_ += count;
        size_ = std::max(size_, pos_);
        return count;
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        // Any origin other than Begin and Current counts from the end.
        pos_ = (origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : size_) + offset;
        return pos_;
    }
    void SetSize(int64_t size) override { size_ = size; }

private:
    int64_t pos_, size_;
};

TEST(PdfWriter, ImpossiblePagesAndOffsetsEndInErrors) {
    TPdfGraphic pdf;
    MakeGradient(pdf, 10, 10, ifTrueColor, 72);
    pdf.SetYDotsPerInch(0);
    TMemoryStream s;
    // The page height is rows * 72 / dpi, so 0 dpi ends in a division by zero.
    EXPECT_THROW(pdf.SaveToStream(s), EZeroDivide);

    // Positions past ten digits do not fit the cross-reference table.
    pdf.SetYDotsPerInch(72);
    // The picture is a local variable that both saves below use, so freeGraphic must be false: the
    // saver must not delete it.
    auto one = [&](int, bool& freeGraphic) {
        freeGraphic = false;
        return static_cast<TDibGraphic*>(&pdf);
    };
    // Leaves 999 bytes up to 9999999999, the largest position with ten digits, and the document is
    // longer than that. The second stream leaves 9999 bytes, which is enough for this small page.
    TNullStream nearLimit(9999999000);
    EXPECT_THROW(pdf.MultiSaveToStream(nearLimit, 1, one), EPdfError);
    TNullStream belowLimit(9999990000);
    EXPECT_NO_THROW(pdf.MultiSaveToStream(belowLimit, 1, one));
}

TSourceDocument PdfSource(const std::string& bytes, int pageCount) {
    TSourceDocument document;
    document.ClassName = "TPdfGraphic";
    // A function and not a reader object: whoever uses the source can make itself a new reader
    // when it needs one.
    document.NewReader = [] { return std::make_unique<TPdfGraphic>(); };
    document.Bytes.assign(bytes.begin(), bytes.end());
    document.PageCount = pageCount;
    // The page the shown picture stands for. Saving puts the picture in its place and carries over
    // the others.
    document.PageNo = 1;
    return document;
}

// Saving a picture shown from a PDF of several pages: the other pages keep
// what they hold as stored, whether this reader could decode it or not.
TEST(PdfWriter, TheSourcesOtherPagesTravelAsStored) {
    const std::string palette = "\x01\x00\x01\x01";  // four indices into the palette below
    // The one-pixel picture is written inside the drawing commands, between BI and EI, so there is
    // no image object a reader could look up.
    const std::string content = "q 2 0 0 2 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q";
    std::map<int, std::string> objects{
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 5 0 R 8 0 R] /Count 3 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 2 1] /Resources << /XObject << /Im1 4 0 R >> >> >>"},
        {4, PlainImageObject("/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "ab")},
        // An indexed image whose palette is an object of its own.
        {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144.5 72] /Resources << /XObject << /Im2 6 0 R >> >> >>"},
        {6,
         PlainImageObject("/Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 1 7 0 R] /BitsPerComponent 8", palette)},
        {7, "<< /Length 6 >>\nstream\n\xff\x00\x00\x00\x00\xff\nendstream"},
        // A page drawn by an inline image, with no image object.
        {8,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 2 2] /Resources << /ProcSet [/PDF /ImageB] >> "
         "/Contents 9 0 R >>"},
        {9, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"}};
    const std::string source = BuildPdf(objects, "/Root 1 0 R");

    TPdfGraphic shown;
    MakeGradient(shown, 20, 10, ifTrueColor, 72);
    TMemoryStream out;
    // Page 1 of the source is replaced by the 20 x 10 gradient. Page 2 uses a colour space this
    // reader refuses and page 3 has no image object, so neither could be saved by decoding it
    // first.
    shown.SaveDocumentToStream(out, PdfSource(source, 3));
    const std::string doc = Bytes(out);
    // Page 2's image: its data and its palette's bytes as they were, on a
    // page of the source page's size.
    EXPECT_NE(doc.find("/ColorSpace [/Indexed /DeviceRGB 1 "), std::string::npos);
    EXPECT_NE(doc.find("stream\r\n" + palette + "\r\nendstream"), std::string::npos);
    EXPECT_NE(doc.find("stream\r\n\xff\x00\x00\x00\x00\xff\r\nendstream"), std::string::npos);
    // The half point shows that the box was copied. Pages the writer lays out itself have whole
    // points.
    EXPECT_NE(doc.find("/MediaBox [0 0 144.5 72]"), std::string::npos);
    EXPECT_NE(doc.find(content), std::string::npos);

    test::TempDir dir;
    const std::string file = dir.File("out.pdf");
    test::WriteFileBytes(file, doc);
    ToolResult check = RunTool("qpdf --check '" + file + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    ToolResult images = RunTool("pdfimages -list '" + file + "'");
    // The fields are page, image number counted from 0, kind, width, height, colour, components,
    // bits and coding. Page 2 must still list an indexed image of one 8-bit component and not a
    // converted one.
    EXPECT_NE(Squeezed(images.output).find(" 2 1 image 2 2 index 1 8 image"), std::string::npos) << images.output;
    EXPECT_NE(Squeezed(images.output).find(" 3 2 image 1 1 gray 1 8 image no [inline]"), std::string::npos)
        << images.output;
    TPdfGraphic back;
    out.SetPosition(0);
    ASSERT_EQ(back.GetImageCount(out), 3);
    out.SetPosition(0);
    back.SingleLoadFromStream(out, 1);
    // The source's first page was 2 pixels wide, so 20 means that the shown picture took its
    // place.
    EXPECT_EQ(back.Width(), 20);

    // A page that can be neither copied nor decoded stops the save, with the
    // reader's word for it.
    objects[8] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 2 2] /Contents 9 0 R >>";
    TMemoryStream failed;
    try {
        shown.SaveDocumentToStream(failed, PdfSource(BuildPdf(objects, "/Root 1 0 R"), 3));
        ADD_FAILURE() << "no error";
    } catch (const EPdfError& e) {
        EXPECT_STREQ(e.what(), "Parameter not found ! (page 3 (object 8) or its resources: no /Resources entry)");
    }
}

TEST(PdfWriter, AFailedSaveKeepsTheFileThatWasThere) {
    test::TempDir dir;
    std::string name = dir.File("old.pdf");
    test::WriteFileBytes(name, "what was there");
    TPdfGraphic pdf;
    MakeGradient(pdf, 10, 10);
    pdf.SetXDotsPerInch(0);
    // The save fails on the page size. A writer that emptied or replaced the file before the
    // document was complete would lose the old content, which the next check would show.
    EXPECT_THROW(pdf.SaveToFile(name), EZeroDivide);
    EXPECT_EQ(test::ReadFileBytes(name), "what was there");
}

// ---------------------------------------------------------------------------
// Third-party readers judge what we write.

TEST(PdfWriter, ThirdPartyReadersAcceptOurDocuments) {
    test::TempDir dir;
    struct {
        TImageFormat format;
        // Colour and components as pdfimages prints them: palette pictures arrive as three-part
        // rgb, both grey formats as one-part gray.
        const char* color;
        const char* components;
    } cases[] = {
        {ifTrueColor, "rgb", "3"}, {ifColor256, "rgb", "3"}, {ifGray16, "gray", "1"}, {ifGray256, "gray", "1"}};
    for (auto& c : cases) {
        SCOPED_TRACE(ImageFormatName(c.format));
        TPdfGraphic pdf;
        MakeBlocks(pdf, 64, 48, c.format);
        std::string file = dir.File("page.pdf");
        pdf.SaveToFile(file);

        ToolResult check = RunTool("qpdf --check '" + file + "'");
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_NE(check.output.find("No syntax or stream encoding errors"), std::string::npos) << check.output;
        ToolResult info = RunTool("pdfinfo '" + file + "'");
        EXPECT_EQ(info.status, 0) << info.output;
        EXPECT_NE(Squeezed(info.output).find("Pages: 1\n"), std::string::npos) << info.output;
        // At 72 dpi a pixel is a point, so the page measures the same 64 x 48 as the picture.
        EXPECT_NE(Squeezed(info.output).find("Page size: 64 x 48 pts"), std::string::npos) << info.output;
        ToolResult images = RunTool("pdfimages -list '" + file + "'");
        EXPECT_NE(Squeezed(images.output).find(std::string("image 64 48 ") + c.color + " " + c.components + " 8 jpeg"),
                  std::string::npos)
            << images.output;

        // Rendered at 72 dpi the page is the picture, pixel for pixel.
        ToolResult render = RunTool("pdftoppm -r 72 -singlefile '" + file + "' '" + dir.File("page") + "'");
        // Stops the test on failure; page.ppm from the case before would otherwise be compared.
        // With -singlefile the output name carries no page number.
        ASSERT_EQ(render.status, 0) << render.output;
        TPpmGraphic shown;
        shown.LoadFromFile(dir.File("page.ppm"));
        ASSERT_EQ(shown.Width(), 64);
        ASSERT_EQ(shown.Height(), 48);
        ExpectSameBlocks(pdf, shown);
    }

    // Black and white: a CCITT image that renders to exactly our pixels.
    TPdfGraphic bw;
    bw.NewImage(64, 48, ifBlackWhite, nullptr, 72, 72);
    bw.Fill(TRgb::FromValue(0xFFFFFF));
    // Every fifth pixel is black. The start moves with the row, 0, 2, 4, 1, 3 and again, so no row
    // repeats the one above it.
    for (int y = 0; y < 48; ++y)
        for (int x = (y * 7) % 5; x < 64; x += 5) bw.SetRGB(x, y, TRgb::FromValue(0));
    std::string bwFile = dir.File("bw.pdf");
    bw.SaveToFile(bwFile);
    EXPECT_EQ(RunTool("qpdf --check '" + bwFile + "'").status, 0);
    ToolResult bwImages = RunTool("pdfimages -list '" + bwFile + "'");
    EXPECT_NE(Squeezed(bwImages.output).find("image 64 48 gray 1 1 ccitt"), std::string::npos) << bwImages.output;
    // The CCITT data decode to exactly our pixels.
    ASSERT_EQ(RunTool("pdfimages -png '" + bwFile + "' '" + dir.File("bw") + "'").status, 0);
    TPngGraphic bwShown;
    bwShown.LoadFromFile(dir.File("bw-000.png"));
    ASSERT_EQ(bwShown.Width(), 64);
    ASSERT_EQ(bwShown.Height(), 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(bwShown.GetRGB(x, y).Value(), bw.GetRGB(x, y).Value()) << x << "," << y;

    // Three pages, and one more appended.
    TPdfGraphic pdf;
    std::string multi = dir.File("multi.pdf");
    // The pages come from the callback, and pdf only does the saving. At 72 dpi page n is 72n x 36
    // points, so page 3 must show as 216 x 36.
    pdf.MultiSaveToFile(multi, 3, [](int n, bool& freeGraphic) {
        auto* page = new TDibGraphic;
        MakeGradient(*page, 72 * n, 36, ifTrueColor, 72);
        freeGraphic = true;
        return page;
    });
    // Now pdf gets a picture of its own, which the append adds as the fourth page.
    MakeGradient(pdf, 50, 25, ifGray256, 72);
    pdf.AppendToFile(multi);
    ToolResult check = RunTool("qpdf --check '" + multi + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    // Given a page range, pdfinfo prints a size line for each page; without it there would be no
    // "Page 3 size" to look for.
    ToolResult info = RunTool("pdfinfo -f 1 -l 4 '" + multi + "'");
    EXPECT_NE(Squeezed(info.output).find("Pages: 4\n"), std::string::npos) << info.output;
    EXPECT_NE(Squeezed(info.output).find("Page 3 size: 216 x 36 pts"), std::string::npos) << info.output;
    EXPECT_NE(Squeezed(info.output).find("Page 4 size: 50 x 25 pts"), std::string::npos) << info.output;
}

}  // namespace
}  // namespace sw
