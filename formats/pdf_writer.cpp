// Writing PDF documents. Every line ends in CR LF; an object records the
// position of its first line so the cross-reference table can list it. The
// image data is encoded into memory first because its length must be written
// before it.
#include "formats/pdf_writer.h"

#include <cmath>
#include <ctime>
#include <stdexcept>
#include <string>

#include "formats/jpeg.h"
#include "formats/tiff.h"
#include "image/format_table.h"
#include "image/format_transform.h"
#include "image/stream.h"


namespace sw {

// ---------------------------------------------------------------------------
// TTiffDecoder

namespace {

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

// Takes the stream's current position as the start of the TIFF data. SelectPage adds that start to
// every directory offset, so the file may begin anywhere in the stream. The eight header bytes are
// put together by hand, low byte first.
TTiffDecoder::TTiffDecoder(TStream& sourceStream) : FStream(sourceStream), FStartPosition(sourceStream.Position()) {
    uint8_t bytes[8];
    FStream.ReadBuffer(bytes, sizeof bytes);
    FHeader.Signature = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    // 0x4D4D is the same number in either byte order, so it can be tested before the order is
    // known. The signature itself therefore needs no swap below.
    FNeedToSwap = FHeader.Signature == 0x4D4D;
    // Read as stored on a little-endian machine, then swapped for Motorola files.
    FHeader.Version = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
    FHeader.IFD = static_cast<uint32_t>(bytes[4]) | static_cast<uint32_t>(bytes[5]) << 8 |
                  static_cast<uint32_t>(bytes[6]) << 16 | static_cast<uint32_t>(bytes[7]) << 24;
    if (FNeedToSwap) {
        FHeader.Version = Swap16(FHeader.Version);
        FHeader.IFD = Swap32(FHeader.IFD);
    }
}

// Follows the chain of directories from the header's offset: a 16-bit entry count, 12 bytes per
// entry, then the 32-bit offset of the next directory, where 0 ends the chain. The old entries are
// dropped first, so a page that is not found does not leave the tags of an earlier selection
// behind. An index that is negative or past the last directory ends in the exception.
void TTiffDecoder::SelectPage(int pageIndex) {
    FCurrentIFD.clear();
    FCurrentTagCounter = 0;
    auto read16 = [&]() {
        uint8_t b[2];
        FStream.ReadBuffer(b, 2);
        uint16_t v = static_cast<uint16_t>(b[0] | b[1] << 8);
        return FNeedToSwap ? Swap16(v) : v;
    };
    auto read32 = [&]() {
        uint8_t b[4];
        FStream.ReadBuffer(b, 4);
        uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                     static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
        return FNeedToSwap ? Swap32(v) : v;
    };
    std::vector<uint32_t> visited;
    uint32_t offset = FHeader.IFD;
    for (int index = 0; offset != 0; ++index) {
        // A chain that comes back to a directory already seen ends the walk.
        for (uint32_t seen : visited)
            if (seen == offset) throw Exception("Invalid TIFF Page Number");
        visited.push_back(offset);
        FStream.SetPosition(FStartPosition + offset);
        uint16_t count = read16();
        if (index == pageIndex) {
            FCurrentIFD.resize(count);
            for (TTIFFTag& tag : FCurrentIFD) {
                tag.TagId = read16();
                tag.TagType = read16();
                tag.TagSize = read32();
                // A SHORT value sits in the first two bytes of the field.
                if (tag.TagType == 3 && tag.TagSize == 1 && FNeedToSwap) {
                    // The value 5 is stored here as 00 05 00 00. Reading all four bytes and
                    // swapping them would give 0x00050000, or 327680, so only the first half is
                    // taken. The second read skips the padding and keeps the stream on the 12-byte
                    // grid of entries. In a little-endian file the bytes are 05 00 00 00 and the
                    // 32-bit read already gives 5.
                    tag.TagPosition = read16();
                    read16();
                } else {
                    tag.TagPosition = read32();
                }
            }
            FCurrentTagCounter = count;
            return;
        }
        // The count has been read, so skipping 12 bytes per entry lands exactly on the offset of
        // the next directory.
        FStream.Seek(int64_t{count} * 12, SeekOrigin::Current);
        offset = read32();
    }
    throw Exception("Invalid TIFF Page Number");
}

// Returns the field as stored: the value itself when it fits in four bytes, otherwise the offset
// of the values. The caller must know which of the two to expect. The first entry wins if a tag
// occurs twice, and before SelectPage has succeeded there are no entries to find.
uint32_t TTiffDecoder::GetTagPosition(uint16_t tagId) const {
    for (const TTIFFTag& tag : FCurrentIFD)
        if (tag.TagId == tagId) return tag.TagPosition;
    throw Exception(Format("TIFF Tag Not Found: %d", tagId));
}

// ---------------------------------------------------------------------------
// Document writing

namespace {

// The cross-reference table holds positions in ten digits.
constexpr int64_t kMaxOffset = 9999999999;

// Prepares text for a PDF literal string, which is delimited by parentheses: a(b) becomes a\(b\).
// A carriage return is written as a backslash and the letter r, because a PDF reader turns a bare
// one inside a string into a line feed.
std::string EscapeString(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\r') {
            out += "\\r";
            continue;
        }
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Local time in the PDF date form, without a zone suffix. The result has 16 characters, such as
// D:20010203040506, so the 32-byte array has room to spare.
std::string CreationDate() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "D:%Y%m%d%H%M%S", &local);
    return text;
}

// Points for a pixel extent at a resolution, halves to the even neighbour.
int64_t PageExtent(int pixels, uint16_t dotsPerInch) {
    // Floating-point division by zero would raise nothing and give infinity, which has no valid
    // conversion to an integer.
    if (dotsPerInch == 0) throw EZeroDivide("Floating point division by zero");
    // There are 72 points to the inch: 1000 pixels at 300 dots per inch give 240. At 144 dots per
    // inch, 5 pixels give 2.5 and become 2, while 7 pixels give 3.5 and become 4.
    return static_cast<int64_t>(std::nearbyint(72.0 * pixels / dotsPerInch));
}

// The object numbers of one page's four parts. They are fixed before anything is written, so
// objects can refer to others that come later in the document. Initialisers must follow this field
// order, with content before resources.
struct PageNumbers {
    int page, content, resources, image;
};

// Writes one document, object by object. Dictionary text collects in pending_ and reaches the
// stream through Flush, while position_ counts the bytes written. Objects may come in any order
// because offsets_ is indexed by object number, but every number from 1 to objectCount - 1 must be
// written before CrossReference, which comes last. objectCount includes the reserved entry 0.
class DocumentWriter {
public:
    DocumentWriter(TStream& stream, int objectCount, int64_t base)
        : stream_(stream), offsets_(static_cast<size_t>(objectCount), 0), base_(base) {}

    void Header() {
        // The three bytes above 127 tell transfer programs that the file is binary. The header is
        // 13 bytes long without the terminator, so with a base of 0 object 1 starts at offset 13.
        static const char header[] = "%PDF-1.3\xFF\xFE\xFD\r\n";
        Raw(header, sizeof header - 1);
    }

    // Must be object 1, because the trailer written by CrossReference refers to it by that number.
    void Information() {
        BeginObject(1);
        Line("/Creator (TPdfGraphic)");
        Line("/CreationDate (" + EscapeString(CreationDate()) + ")");
        Line("/Producer (Ormelin Image Library)");
        Line("/Author ()");
        Line("/Title ()");
        Line("/Subject ()");
        Line("/Keywords ()");
        EndObject();
    }

    // Must be object 2: Page names it as the parent and Catalog as the page tree. The kids are
    // only references, so the tree can be written before its pages exist.
    void PageTree(const std::vector<int>& kids) {
        BeginObject(2);
        Line("/Type /Pages");
        Line("/Kids [");
        for (int kid : kids) Line(std::to_string(kid) + " 0 R");
        Line("]");
        Line("/Count " + std::to_string(kids.size()));
        EndObject();
    }

    void Page(const PageNumbers& n, int64_t w, int64_t h) {
        BeginObject(n.page);
        Line("/Type /Page");
        Line("/Parent 2 0 R");
        Line("/Resources " + std::to_string(n.resources) + " 0 R");
        Line("/Contents [" + std::to_string(n.content) + " 0 R]");
        Line("/MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) + "]");
        EndObject();
    }

    void Resources(const PageNumbers& n) {
        BeginObject(n.resources);
        std::string im = std::to_string(n.image);
        // The name, for example /Im7, must match the one drawn in Content.
        Line(" /XObject << /Im" + im + " " + im + " 0 R >>");
        Line("/Font << >>");
        EndObject();
    }

    // PDF draws an image into a square of one unit, so the second matrix scales it to w by h
    // points and fills the page. The text is built first because its length goes into the
    // dictionary ahead of it.
    void Content(const PageNumbers& n, int64_t w, int64_t h) {
        std::string text = "q\r\n1 0 0 1 0 0 cm\r\n" + std::to_string(w) + " 0 0 " + std::to_string(h) +
                           " 0 0 cm\r\n/Im" + std::to_string(n.image) + " Do\r\nQ\r\n";
        BeginObject(n.content);
        Line("/Length " + std::to_string(text.size()));
        StreamData(text.data(), text.size());
    }

    // The picture as an image XObject; `progress` goes to the encoder.
    void Image(const PageNumbers& n, const TDibGraphic& picture, const TOrmelinProgressEvent& progress);

    void Catalog(int number) {
        BeginObject(number);
        Line("/Type /Catalog");
        Line("/Pages 2 0 R");
        Line("/PageLayout /SinglePage");
        Line("/PageMode /UseNone");
        EndObject();
    }

    // Lists the recorded offsets and ends the document. Each entry is exactly 20 bytes including
    // CR LF, as readers compute an entry's place from its number; offset 13 becomes "0000000013
    // 00000 n". Entry 0 is the customary head of the free list. The table is built in memory, so
    // an offset that is too large throws before any of it is written.
    void CrossReference(int root) {
        // startxref must point at the word xref, so the position is taken before the table goes
        // out.
        int64_t xref = position_;
        std::string table = "xref\r\n0 " + std::to_string(offsets_.size()) + "\r\n0000000000 65535 f\r\n";
        for (size_t i = 1; i < offsets_.size(); ++i) {
            if (offsets_[i] > kMaxOffset)
                throw EPdfError(Format("PDF document too large: object offset %lld does not fit the cross-reference "
                                       "table",
                                       static_cast<long long>(offsets_[i])));
            char entry[32];
            std::snprintf(entry, sizeof entry, "%010lld 00000 n\r\n", static_cast<long long>(offsets_[i]));
            table += entry;
        }
        table += "trailer\r\n<<\r\n/Size " + std::to_string(offsets_.size()) + "\r\n/Root " + std::to_string(root) +
                 " 0 R\r\n/Info 1 0 R\r\n>>\r\nstartxref\r\n" + std::to_string(xref) + "\r\n%%EOF\r\n";
        Raw(table.data(), table.size());
    }

private:
    // The one place that writes to the stream. Bytes written around it would not be counted, and
    // every later offset would be wrong.
    void Raw(const void* data, size_t size) {
        stream_.WriteBuffer(data, static_cast<int64_t>(size));
        position_ += static_cast<int64_t>(size);
    }
    void Line(const std::string& text) {
        pending_ += text;
        pending_ += "\r\n";
    }
    void Flush() {
        Raw(pending_.data(), pending_.size());
        pending_.clear();
    }
    // Records position_, which does not include pending text, so the previous object must have
    // been flushed. The assignment would also discard anything still pending. No line break
    // follows the opening brackets, so the first dictionary line continues on the same line.
    void BeginObject(int number) {
        offsets_[static_cast<size_t>(number)] = position_;
        pending_ = std::to_string(number) + " 0 obj\r\n<<";
    }
    void EndObject() {
        Line(">>");
        Line("endobj");
        Flush();
    }
    // Closes the dictionary and writes the data after it. The caller must already have added
    // /Length. The CR LF before endstream is not part of the data and is not counted in that
    // length.
    void StreamData(const void* data, size_t size) {
        Line(">>");
        Line("stream");
        // The dictionary has to leave pending_ before Raw writes straight to the stream, or the
        // data would come out ahead of it.
        Flush();
        Raw(data, size);
        Line("");
        Line("endstream");
        Line("endobj");
        Flush();
    }

    TStream& stream_;
    std::vector<int64_t> offsets_;
    // The value offsets start from: 0 counts from the document's first byte, a stream position
    // counts from the beginning of the stream.
    int64_t base_;
    // Initialised from base_, so it must stay declared after it.
    int64_t position_ = base_;
    std::string pending_;
};

// A copy of the picture in the pixel format its encoder takes.
std::unique_ptr<TDibGraphic> ConvertedCopy(const TDibGraphic& picture, TImageFormat target) {
    auto copy = std::make_unique<TDibGraphic>();
    TImageFormatTransform transform;
    transform.ImageFormat = target;
    transform.ApplyOnDest(picture, *copy);
    return copy;
}

// The dictionary stays in pending_ while the picture is encoded into data, since length and filter
// are known only afterwards. If the encoder throws, nothing of this object has reached the stream.
void DocumentWriter::Image(const PageNumbers& n, const TDibGraphic& picture, const TOrmelinProgressEvent& progress) {
    const TImageFormat format = picture.ImageFormat();
    TMemoryStream data;
    std::string filter;
    BeginObject(n.image);
    Line("/Type /XObject");
    Line("/Subtype /Image");
    Line("/Name /Im" + std::to_string(n.image));
    Line("/Width " + std::to_string(picture.Width()));
    Line("/Height " + std::to_string(picture.Height()));
    if (format == ifBlackWhite) {
        Line("/BitsPerComponent 1");
        Line("/ColorSpace /DeviceGray");
        TTiffGraphic tiff;
        tiff.Assign(&picture);
        tiff.SetCompression(tcGroup4);
        // All rows go into one strip, so the strip tags each hold a single value in their entry.
        // With several strips they would hold offsets of lists, and the data would be in pieces.
        tiff.SetRowsPerStrip(picture.Height());
        tiff.OnReadWriteProgress = progress;
        TMemoryStream file;
        tiff.SaveToStream(file);
        // The decoder takes the current position as the file's start, so the stream must be
        // rewound after saving.
        file.SetPosition(0);
        TTiffDecoder decoder(file);
        decoder.SelectPage(0);
        // Tags 273 and 279 are the strip's offset and its byte count.
        uint32_t offset = decoder.GetTagPosition(273);
        uint32_t count = decoder.GetTagPosition(279);
        file.SetPosition(offset);
        data.CopyFrom(file, count);
        // The bare strip carries no dimensions, so the decoder must be given them here. A negative
        // K selects Group 4 coding.
        filter = "[/CCITTFaxDecode] /DecodeParms[<< /Columns " + std::to_string(picture.Width()) + " /Rows " +
                 std::to_string(picture.Height()) + " /K -1 >>]";
    } else {
        // Sixteen-level grey is widened to 256 levels below, so both grey formats have one 8-bit
        // component. Every other format that gets here is written as RGB.
        bool gray = format == ifGray16 || format == ifGray256;
        Line("/BitsPerComponent 8");
        Line(gray ? "/ColorSpace /DeviceGray" : "/ColorSpace /DeviceRGB");
        TJpegGraphic jpeg;
        if (format == ifGray256 || format == ifTrueColor) {
            jpeg.Assign(&picture);
            jpeg.OnReadWriteProgress = progress;
        } else {
            // A converted copy is the writer's own affair: its encoding
            // reports no progress.
            jpeg.Assign(ConvertedCopy(picture, gray ? ifGray256 : ifTrueColor).get());
        }
        jpeg.SaveToStream(data);
        filter = "/DCTDecode";
    }
    Line("/Length " + std::to_string(data.Size()));
    Line("/Filter " + filter);
    StreamData(data.Data().data(), data.Data().size());
}

// Objects 1 to 3 are the information, the page tree and the catalog, so page 0 takes 4 to 7 and
// page 1 takes 8 to 11. A document of two pages thus needs 4 + 4 * 2 = 12 table entries, counting
// entry 0.
PageNumbers MultiPageNumbers(int i) { return {4 + 4 * i, 5 + 4 * i, 6 + 4 * i, 7 + 4 * i}; }

std::vector<int> MultiPageKids(int pages) {
    std::vector<int> kids;
    for (int i = 0; i < pages; ++i) kids.push_back(MultiPageNumbers(i).page);
    return kids;
}

void CopyBuffer(const TMemoryStream& buffer, TStream& stream) {
    stream.WriteBuffer(buffer.Data().data(), static_cast<int64_t>(buffer.Data().size()));
}

}  // namespace

// ---------------------------------------------------------------------------
// TPdfGraphic: writing

TPdfGraphic::TPdfGraphic() = default;

void TPdfGraphic::SaveToStream(TStream& stream) {
    auto write = [this](TStream& target, int64_t base) {
        // Both extents are computed before the header is written, so a zero resolution throws
        // while the target is still untouched.
        int64_t w = PageExtent(Width(), XDotsPerInch());
        int64_t h = PageExtent(Height(), YDotsPerInch());
        const PageNumbers n{3, 6, 4, 7};
        // Eight entries: the reserved 0, information 1, page tree 2, page 3, resources 4, catalog
        // 5, content 6 and image 7.
        DocumentWriter doc(target, 8, base);
        doc.Header();
        doc.Information();
        doc.PageTree({n.page});
        doc.Page(n, w, h);
        doc.Resources(n);
        doc.Image(n, *this, OnReadWriteProgress);
        doc.Content(n, w, h);
        doc.Catalog(5);
        doc.CrossReference(5);
    };
    if (stream.Position() == 0) {
        write(stream, 0);
    } else {
        // Positions count from the document's first byte, and the stream
        // gets nothing unless the document is complete.
        TMemoryStream buffer;
        write(buffer, 0);
        CopyBuffer(buffer, stream);
    }
}

// Asks for the pictures one at a time, numbered from 1, and assigns each to this object before
// writing it, so the object's own picture is replaced. imageCount must be right from the start:
// the table size and the page tree depend on it and are settled before the first picture is
// fetched.
void TPdfGraphic::MultiSaveToStream(TStream& stream, int imageCount, const TGetGraphicMethod& onGetGraphic) {
    DocumentWriter doc(stream, 4 + 4 * imageCount, stream.Position());
    doc.Header();
    doc.Information();
    doc.PageTree(MultiPageKids(imageCount));
    for (int i = 0; i < imageCount; ++i) {
        // The callback sets this to hand the picture over. It is then deleted here whether or not
        // Assign succeeds.
        bool freeGraphic = false;
        TDibGraphic* graphic = onGetGraphic(i + 1, freeGraphic);
        try {
            Assign(graphic);
        } catch (...) {
            if (freeGraphic) delete graphic;
            throw;
        }
        if (freeGraphic) delete graphic;
        const PageNumbers n = MultiPageNumbers(i);
        int64_t w = PageExtent(Width(), XDotsPerInch());
        int64_t h = PageExtent(Height(), YDotsPerInch());
        doc.Page(n, w, h);
        doc.Resources(n);
        doc.Content(n, w, h);
        doc.Image(n, *this, nullptr);
    }
    doc.Catalog(3);
    doc.CrossReference(3);
}

// Builds the whole document anew in memory, with this picture as the last page. Existing pages are
// loaded as pictures and encoded again by Image. The stream is still being read during the loop,
// so it is overwritten only once the new document is complete; an earlier exception leaves its
// contents as they were.
void TPdfGraphic::AppendToStream(TStream& stream) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    TPdfGraphic page;
    stream.SetPosition(0);
    const int existing = page.GetImageCount(stream);

    TMemoryStream buffer;
    DocumentWriter doc(buffer, 4 + 4 * (existing + 1), 0);
    doc.Header();
    doc.Information();
    doc.PageTree(MultiPageKids(existing + 1));
    for (int i = 0; i < existing; ++i) {
        // Counting and loading move the stream, so each load starts again from the beginning.
        stream.SetPosition(0);
        page.SingleLoadFromStream(stream, i + 1);
        const PageNumbers n = MultiPageNumbers(i);
        int64_t w = PageExtent(page.Width(), page.XDotsPerInch());
        int64_t h = PageExtent(page.Height(), page.YDotsPerInch());
        doc.Page(n, w, h);
        doc.Resources(n);
        doc.Content(n, w, h);
        doc.Image(n, page, nullptr);
        lastPercent = ReportProgress(this, i, 0, existing, lastPercent, OnReadWriteProgress);
    }
    const PageNumbers n = MultiPageNumbers(existing);
    int64_t w = PageExtent(Width(), XDotsPerInch());
    int64_t h = PageExtent(Height(), YDotsPerInch());
    doc.Page(n, w, h);
    doc.Resources(n);
    doc.Image(n, *this, nullptr);
    doc.Content(n, w, h);
    doc.Catalog(3);
    doc.CrossReference(3);

    stream.SetPosition(0);
    CopyBuffer(buffer, stream);
    // Cuts off the tail of the old document when the new one is shorter.
    stream.SetSize(stream.Position());
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void RegisterPdfFormat() { RegisterGraphicFormat("PDF", "PDF file", GraphicClassOf<TPdfGraphic>()); }

}  // namespace sw
