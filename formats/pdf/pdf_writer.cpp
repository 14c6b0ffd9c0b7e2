// Writing PDF documents. Every line ends in CR LF; an object records the
// position of its first line so the cross-reference table can list it. The
// image data is encoded into memory first because its length must be written
// before it. A picture shown from a PDF of several pages is saved with the
// source's other pages copied as stored: their image objects, or failing
// that their drawings, renumbered into the new document.
#include "formats/pdf/pdf_writer.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "formats/jpeg/jpeg.h"
#include "formats/tiff/tiff.h"
#include "image/byte_order.h"
#include "image/file_names.h"
#include "image/format_table.h"
#include "image/format_transform.h"
#include "image/source_document.h"
#include "image/stream.h"

namespace sw {

// ---------------------------------------------------------------------------
// TTiffDecoder

TTiffDecoder::TTiffDecoder(TStream& sourceStream) : FStream(sourceStream), FStartPosition(sourceStream.Position()) {
    uint8_t bytes[8];
    FStream.ReadBuffer(bytes, sizeof bytes);
    FHeader.Signature = LoadLe16(bytes);
    // "MM": Motorola order, most significant byte first.
    FNeedToSwap = FHeader.Signature == 0x4D4D;
    FHeader.Version = FNeedToSwap ? LoadBe16(bytes + 2) : LoadLe16(bytes + 2);
    FHeader.IFD = FNeedToSwap ? LoadBe32(bytes + 4) : LoadLe32(bytes + 4);
}

void TTiffDecoder::SelectPage(int pageIndex) {
    FCurrentIFD.clear();
    FCurrentTagCounter = 0;
    auto read16 = [&]() {
        uint8_t b[2];
        FStream.ReadBuffer(b, 2);
        return FNeedToSwap ? LoadBe16(b) : LoadLe16(b);
    };
    auto read32 = [&]() {
        uint8_t b[4];
        FStream.ReadBuffer(b, 4);
        return FNeedToSwap ? LoadBe32(b) : LoadLe32(b);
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
                    tag.TagPosition = read16();
                    read16();
                } else {
                    tag.TagPosition = read32();
                }
            }
            FCurrentTagCounter = count;
            return;
        }
        FStream.Seek(int64_t{count} * 12, SeekOrigin::Current);
        offset = read32();
    }
    throw Exception("Invalid TIFF Page Number");
}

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

std::string CreationDate() { return LocalTimeText("D:%Y%m%d%H%M%S"); }

// Points for a pixel extent at a resolution, halves to the even neighbour.
int64_t PageExtent(int pixels, uint16_t dotsPerInch) {
    if (dotsPerInch == 0) throw EZeroDivide("Floating point division by zero");
    return static_cast<int64_t>(std::nearbyint(72.0 * pixels / dotsPerInch));
}

struct PageNumbers {
    int page, content, resources, image;
};

// A picture's page in points, at the picture's resolution.
struct PageSize {
    int64_t width, height;
};
PageSize PageSizeOf(const TDibGraphic& picture) {
    return {PageExtent(picture.Width(), picture.XDotsPerInch()), PageExtent(picture.Height(), picture.YDotsPerInch())};
}

// Where a page's image object goes: before its content stream (the layout
// of a single-page document and of an appended page) or after it.
enum class ImagePlace { BeforeContent, AfterContent };

using TEntries = std::vector<std::pair<std::string, std::string>>;

class DocumentWriter {
public:
    DocumentWriter(TStream& stream, int objectCount, int64_t base)
        : stream_(stream), offsets_(static_cast<size_t>(objectCount), 0), position_(base) {}

    void Header() {
        static const char header[] = "%PDF-1.3\xFF\xFE\xFD\r\n";
        Raw(header, sizeof header - 1);
    }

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

    void PageTree(const std::vector<int>& kids) {
        BeginObject(2);
        Line("/Type /Pages");
        Line("/Kids [");
        for (int kid : kids) Line(std::to_string(kid) + " 0 R");
        Line("]");
        Line("/Count " + std::to_string(kids.size()));
        EndObject();
    }

    void Page(const PageNumbers& n, int64_t w, int64_t h) { Page(n, std::to_string(w), std::to_string(h)); }
    void Page(const PageNumbers& n, const std::string& w, const std::string& h) {
        BeginObject(n.page);
        Line("/Type /Page");
        Line("/Parent 2 0 R");
        Line("/Resources " + std::to_string(n.resources) + " 0 R");
        Line("/Contents [" + std::to_string(n.content) + " 0 R]");
        Line("/MediaBox [0 0 " + w + " " + h + "]");
        EndObject();
    }

    void Resources(const PageNumbers& n) {
        BeginObject(n.resources);
        std::string im = std::to_string(n.image);
        Line(" /XObject << /Im" + im + " " + im + " 0 R >>");
        Line("/Font << >>");
        EndObject();
    }

    void Content(const PageNumbers& n, int64_t w, int64_t h) { Content(n, std::to_string(w), std::to_string(h)); }
    void Content(const PageNumbers& n, const std::string& w, const std::string& h) {
        std::string text =
            "q\r\n1 0 0 1 0 0 cm\r\n" + w + " 0 0 " + h + " 0 0 cm\r\n/Im" + std::to_string(n.image) + " Do\r\nQ\r\n";
        BeginObject(n.content);
        Line("/Length " + std::to_string(text.size()));
        StreamData(text.data(), text.size());
    }

    // The picture as an image XObject; `progress` goes to the encoder.
    void Image(const PageNumbers& n, const TDibGraphic& picture, const TOrmelinProgressEvent& progress);

    // A page showing `picture` over the whole of `size`, its image coded
    // anew.
    void PictureOnPage(const PageNumbers& n, const TDibGraphic& picture, PageSize size,
                       const TOrmelinProgressEvent& progress, ImagePlace place) {
        Page(n, size.width, size.height);
        Resources(n);
        if (place == ImagePlace::BeforeContent) Image(n, picture, progress);
        Content(n, size.width, size.height);
        if (place == ImagePlace::AfterContent) Image(n, picture, progress);
    }

    // Every document's sequence: the header, the information and the page
    // tree of `kids`; the pages, written by `writePages`; the catalog as
    // object `catalog`, and the cross-reference table.
    template <typename F>
    void Document(const std::vector<int>& kids, int catalog, F&& writePages) {
        Header();
        Information();
        PageTree(kids);
        writePages();
        Catalog(catalog);
        CrossReference(catalog);
    }

    // An image XObject of another document, its entries and data as stored.
    void CopiedImage(const PageNumbers& n, const TEntries& entries, const std::string& data) {
        BeginObject(n.image);
        Line("/Type /XObject");
        Line("/Subtype /Image");
        Line("/Name /Im" + std::to_string(n.image));
        for (const auto& [key, value] : entries) Line(key + " " + value);
        Line("/Length " + std::to_string(data.size()));
        StreamData(data.data(), data.size());
    }
    // An object the copied image refers to: a value, or a stream when
    // `data` is set (its /Length written anew).
    void CopiedObject(int number, const std::string& value, const std::string* data) {
        if (!data) {
            offsets_[static_cast<size_t>(number)] = position_;
            pending_ = std::to_string(number) + " 0 obj\r\n";
            Line(value);
            Line("endobj");
            Flush();
            return;
        }
        BeginObject(number);
        Line(value);
        Line("/Length " + std::to_string(data->size()));
        StreamData(data->data(), data->size());
    }
    // A page of another document drawn by its own content and resources;
    // the numbers reserved for this page's own objects stay empty.
    void CopiedPage(const PageNumbers& n, const std::string& box, const TEntries& entries) {
        BeginObject(n.page);
        Line("/Type /Page");
        Line("/Parent 2 0 R");
        for (const auto& [key, value] : entries) Line(key + " " + value);
        Line("/MediaBox [" + box + "]");
        EndObject();
        for (int unused : {n.content, n.resources, n.image}) CopiedObject(unused, "null", nullptr);
    }
    // Object numbers past those reserved at the start.
    int NextNumber() const { return static_cast<int>(offsets_.size()); }
    void Reserve(int count) { offsets_.resize(offsets_.size() + static_cast<size_t>(count), 0); }

    void Catalog(int number) {
        BeginObject(number);
        Line("/Type /Catalog");
        Line("/Pages 2 0 R");
        Line("/PageLayout /SinglePage");
        Line("/PageMode /UseNone");
        EndObject();
    }

    void CrossReference(int root) {
        int64_t xref = position_;
        std::string table = "xref\r\n0 " + std::to_string(offsets_.size()) + "\r\n0000000000 65535 f\r\n";
        for (size_t i = 1; i < offsets_.size(); ++i) {
            if (offsets_[i] > kMaxOffset)
                throw EPdfError(
                    Format("PDF document too large: object offset %lld does not fit the cross-reference "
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
    void BeginObject(int number) {
        offsets_[static_cast<size_t>(number)] = position_;
        pending_ = std::to_string(number) + " 0 obj\r\n<<";
    }
    void EndObject() {
        Line(">>");
        Line("endobj");
        Flush();
    }
    void StreamData(const void* data, size_t size) {
        Line(">>");
        Line("stream");
        Flush();
        Raw(data, size);
        Line("");
        Line("endstream");
        Line("endobj");
        Flush();
    }

    TStream& stream_;
    std::vector<int64_t> offsets_;
    // Where the next byte goes, counted as the table counts positions.
    int64_t position_;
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
        tiff.SetRowsPerStrip(picture.Height());
        tiff.OnReadWriteProgress = progress;
        TMemoryStream file;
        tiff.SaveToStream(file);
        file.SetPosition(0);
        TTiffDecoder decoder(file);
        decoder.SelectPage(0);
        uint32_t offset = decoder.GetTagPosition(273);
        uint32_t count = decoder.GetTagPosition(279);
        file.SetPosition(offset);
        data.CopyFrom(file, count);
        filter = "[/CCITTFaxDecode] /DecodeParms[<< /Columns " + std::to_string(picture.Width()) + " /Rows " +
                 std::to_string(picture.Height()) + " /K -1 >>]";
    } else {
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
        // A page shows the stored pixels: no Exif orientation or other
        // segments of a photo go into its image.
        jpeg.Metadata.reset();
        jpeg.SaveToStream(data);
        filter = "/DCTDecode";
    }
    Line("/Length " + std::to_string(data.Size()));
    Line("/Filter " + filter);
    StreamData(data.Data().data(), data.Data().size());
}

PageNumbers MultiPageNumbers(int i) { return {4 + 4 * i, 5 + 4 * i, 6 + 4 * i, 7 + 4 * i}; }

std::vector<int> MultiPageKids(int pages) {
    std::vector<int> kids;
    for (int i = 0; i < pages; ++i) kids.push_back(MultiPageNumbers(i).page);
    return kids;
}

void CopyBuffer(const TMemoryStream& buffer, TStream& stream) {
    stream.WriteBuffer(buffer.Data().data(), static_cast<int64_t>(buffer.Data().size()));
}

// --- Copying a page's image object from a source document -------------------
// A small tokenizer of PDF values: enough to split a dictionary into its
// entries and to renumber the references inside a value.

// Raised when a page's image cannot be taken as stored; the page is then
// decoded and written again instead.
SW_DECLARE_EXCEPTION(ENotCopyable, EPdfError);

bool IsPdfWhite(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == '\0'; }
bool IsPdfDelimiter(char c) { return c && std::strchr("()<>[]{}/%", c); }

size_t SkipWhite(const std::string& t, size_t p) {
    while (p < t.size() && (IsPdfWhite(t[p]) || t[p] == '%')) {
        if (t[p] == '%')
            while (p < t.size() && t[p] != '\r' && t[p] != '\n') ++p;
        else
            ++p;
    }
    return p;
}

bool IsInteger(const std::string& t, size_t b, size_t e) {
    return e > b && std::all_of(t.begin() + static_cast<std::ptrdiff_t>(b), t.begin() + static_cast<std::ptrdiff_t>(e),
                                [](char c) { return c >= '0' && c <= '9'; });
}

// The end of the value that starts at `p`: a name, a string, an array or a
// dictionary as a whole, or one number or keyword.
size_t ValueEnd(const std::string& t, size_t p, int depth = 0) {
    if (depth > 32 || p >= t.size()) throw ENotCopyable("Invalid PDF value");
    const char c = t[p];
    if (c == '/') {
        ++p;
        while (p < t.size() && !IsPdfWhite(t[p]) && !IsPdfDelimiter(t[p])) ++p;
        return p;
    }
    if (c == '(') {
        int level = 0;
        for (; p < t.size(); ++p) {
            if (t[p] == '\\')
                ++p;
            else if (t[p] == '(')
                ++level;
            else if (t[p] == ')' && --level == 0)
                return p + 1;
        }
        throw ENotCopyable("Invalid PDF value");
    }
    if (c == '<' && t.compare(p, 2, "<<") == 0) {
        for (p += 2;;) {
            p = SkipWhite(t, p);
            if (t.compare(p, 2, ">>") == 0) return p + 2;
            p = ValueEnd(t, p, depth + 1);
        }
    }
    if (c == '<') {
        size_t e = t.find('>', p);
        if (e == std::string::npos) throw ENotCopyable("Invalid PDF value");
        return e + 1;
    }
    if (c == '[') {
        for (++p;;) {
            p = SkipWhite(t, p);
            if (p < t.size() && t[p] == ']') return p + 1;
            p = ValueEnd(t, p, depth + 1);
        }
    }
    size_t e = p;
    while (e < t.size() && !IsPdfWhite(t[e]) && !IsPdfDelimiter(t[e])) ++e;
    if (e == p) throw ENotCopyable("Invalid PDF value");
    return e;
}

// As ValueEnd, with "12 0 R" taken as one value.
size_t EntryValueEnd(const std::string& t, size_t p) {
    size_t e = ValueEnd(t, p);
    if (!IsInteger(t, p, e)) return e;
    size_t g = SkipWhite(t, e);
    if (g >= t.size() || !std::isdigit(static_cast<unsigned char>(t[g]))) return e;
    size_t ge = ValueEnd(t, g);
    size_t r = SkipWhite(t, ge);
    if (IsInteger(t, g, ge) && r < t.size() && t[r] == 'R' &&
        (r + 1 == t.size() || IsPdfWhite(t[r + 1]) || IsPdfDelimiter(t[r + 1])))
        return r + 1;
    return e;
}

TEntries DictionaryEntries(const std::string& t) {
    size_t p = SkipWhite(t, 0);
    if (t.compare(p, 2, "<<") != 0) throw ENotCopyable("Invalid PDF dictionary");
    TEntries entries;
    for (p += 2;;) {
        p = SkipWhite(t, p);
        if (p >= t.size()) throw ENotCopyable("Invalid PDF dictionary");
        if (t.compare(p, 2, ">>") == 0) return entries;
        if (t[p] != '/') throw ENotCopyable("Invalid PDF dictionary");
        size_t keyEnd = ValueEnd(t, p);
        size_t v = SkipWhite(t, keyEnd);
        size_t e = EntryValueEnd(t, v);
        entries.emplace_back(t.substr(p, keyEnd - p), t.substr(v, e - v));
        p = e;
    }
}

// The value's text with every reference "n g R" renumbered by `renumber`.
template <typename F>
std::string RenumberReferences(const std::string& t, F&& renumber) {
    struct Token {
        size_t b, e;
    };
    std::vector<Token> tokens;
    for (size_t p = SkipWhite(t, 0); p < t.size(); p = SkipWhite(t, p)) {
        size_t e;
        if (t.compare(p, 2, "<<") == 0 || t.compare(p, 2, ">>") == 0)
            e = p + 2;
        else if (t[p] == '[' || t[p] == ']')
            e = p + 1;
        else
            e = ValueEnd(t, p);  // a string, a name, a number or a keyword
        tokens.push_back({p, e});
        p = e;
    }
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i + 2 < tokens.size(); ++i) {
        const Token &n = tokens[i], &g = tokens[i + 1], &r = tokens[i + 2];
        if (IsInteger(t, n.b, n.e) && IsInteger(t, g.b, g.e) && r.e == r.b + 1 && t[r.b] == 'R') {
            out += t.substr(copied, n.b - copied);
            out += std::to_string(renumber(std::stoi(t.substr(n.b, std::min<size_t>(n.e - n.b, 9))))) + " 0 R";
            copied = r.e;
            i += 2;
        }
    }
    return out + t.substr(copied);
}

// Keys of an image dictionary that say how to read its data; the others
// (its name, its length, metadata) are the writer's own or not needed.
const char* const kImageKeys[] = {"/Width",       "/Height", "/BitsPerComponent", "/ColorSpace", "/Filter",
                                  "/DecodeParms", "/Decode", "/ImageMask",        "/Intent",     "/Interpolate",
                                  "/SMask",       "/Mask"};

struct TCopiedObject {
    int number;
    std::string value;  // a value, or a stream's dictionary entries
    bool isStream;
    std::string data;
};

// A page's image object and everything it refers to (a palette, an ICC
// profile, a soft mask), gathered before anything is written so that a page
// that cannot be copied leaves no trace.
class TPageImageCopy {
public:
    TPageImageCopy(TPDFParser& parser, int firstNumber, size_t objectLimit = 64)
        : parser_(parser), next_(firstNumber), objectLimit_(objectLimit) {}

    // The page as its own content draws it: for a page with no image object
    // of its own (inline images, drawings), which could not travel otherwise.
    void GatherPage(const TPDFPage& page) {
        std::string text = parser_.GetObjectAsString(page.Index);
        size_t v, e;
        SplitObject(text, v, e);
        bool resources = false;
        for (const auto& [key, value] : DictionaryEntries(text.substr(v, e - v)))
            if (key == "/Resources" || key == "/Contents" || key == "/Rotate" || key == "/CropBox") {
                Entries.emplace_back(key, Renumbered(value));
                resources |= key == "/Resources";
            }
        // Resources given by a parent node are not followed.
        if (!resources) throw ENotCopyable("No resources");
        for (size_t i = 0; i < pending_.size(); ++i) Objects.push_back(CopyObject(pending_[i]));
    }

    void Gather(const TPDFPage& page) {
        const int imageId = parser_.GetFirstPageImage(page.Index);
        std::string text = parser_.GetObjectAsString(imageId);
        size_t v, e;
        if (!SplitObject(text, v, e)) throw ENotCopyable("Not an image stream");
        for (const auto& [key, value] : DictionaryEntries(text.substr(v, e - v))) {
            if ((key == "/Subtype" && value != "/Image") || (key == "/Type" && value != "/XObject"))
                throw ENotCopyable("Not an image");
            for (const char* wanted : kImageKeys)
                if (key == wanted) Entries.emplace_back(key, Renumbered(value));
        }
        TMemoryStream data;
        parser_.GetStreamFromXObject(text, data);
        Data.assign(data.Data().begin(), data.Data().end());
        // Referred objects may refer to more; each is taken once.
        for (size_t i = 0; i < pending_.size(); ++i) Objects.push_back(CopyObject(pending_[i]));
    }

    TEntries Entries;
    std::string Data;
    std::vector<TCopiedObject> Objects;
    int Count() const { return static_cast<int>(numbers_.size()); }

private:
    // The value's bounds after "obj"; true when a stream follows it.
    static bool SplitObject(const std::string& text, size_t& v, size_t& e) {
        size_t obj = text.find("obj");
        if (obj == std::string::npos) throw ENotCopyable("Object not found");
        v = SkipWhite(text, obj + 3);
        e = EntryValueEnd(text, v);
        return text.compare(SkipWhite(text, e), 6, "stream") == 0;
    }

    std::string Renumbered(const std::string& value) {
        return RenumberReferences(value, [this](int old) {
            auto [it, added] = numbers_.emplace(old, next_);
            if (added) {
                // Images need a handful; hundreds would mean the references
                // lead out into the rest of the document.
                if (numbers_.size() > objectLimit_) throw ENotCopyable("Too many objects");
                ++next_;
                pending_.push_back(old);
            }
            return it->second;
        });
    }

    TCopiedObject CopyObject(int old) {
        TCopiedObject copy{numbers_.at(old), "null", false, {}};
        std::string text = parser_.GetObjectAsString(old);
        if (text.empty()) return copy;
        size_t v, e;
        copy.isStream = SplitObject(text, v, e);
        std::string value = text.substr(v, e - v);
        if (!copy.isStream) {
            // A page or the page tree is no part of a page's drawing.
            if (value.compare(0, 2, "<<") == 0)
                for (const auto& [key, item] : DictionaryEntries(value))
                    if (key == "/Type" && (item == "/Page" || item == "/Pages")) throw ENotCopyable("Refers to a page");
            copy.value = Renumbered(value);
            return copy;
        }
        std::string entries;
        for (const auto& [key, item] : DictionaryEntries(value)) {
            if (key == "/Length") continue;
            // A page or the page tree is no part of an image.
            if (key == "/Type" && (item == "/Page" || item == "/Pages")) throw ENotCopyable("Refers to a page");
            entries += (entries.empty() ? "" : "\r\n") + key + " " + Renumbered(item);
        }
        copy.value = entries;
        TMemoryStream data;
        parser_.GetStreamFromXObject(text, data);
        copy.data.assign(data.Data().begin(), data.Data().end());
        return copy;
    }

    TPDFParser& parser_;
    int next_;
    size_t objectLimit_;
    std::map<int, int> numbers_;
    std::vector<int> pending_;
};

// Points as the shortest decimal text of at most four decimals.
std::string PointsText(double points) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", points);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// TPdfGraphic: writing

TPdfGraphic::TPdfGraphic() = default;

void TPdfGraphic::SaveToStream(TStream& stream) {
    auto write = [this](TStream& target, int64_t base) {
        const PageSize size = PageSizeOf(*this);
        const PageNumbers n{3, 6, 4, 7};
        DocumentWriter doc(target, 8, base);
        doc.Document({n.page}, 5,
                     [&] { doc.PictureOnPage(n, *this, size, OnReadWriteProgress, ImagePlace::BeforeContent); });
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

void TPdfGraphic::MultiSaveToStream(TStream& stream, int imageCount, const TGetGraphicMethod& onGetGraphic) {
    DocumentWriter doc(stream, 4 + 4 * imageCount, stream.Position());
    doc.Document(MultiPageKids(imageCount), 3, [&] {
        for (int i = 0; i < imageCount; ++i) {
            AssignImageNo(i + 1, onGetGraphic);
            doc.PictureOnPage(MultiPageNumbers(i), *this, PageSizeOf(*this), nullptr, ImagePlace::AfterContent);
        }
    });
}

void TPdfGraphic::SaveDocumentToStream(TStream& stream, const TSourceDocument& document) {
    if (document.ClassName != ClassName()) {
        TDibGraphic::SaveDocumentToStream(stream, document);
        return;
    }
    TMemoryStream source(document.Bytes);
    TPDFParser parser(source);
    parser.Open();
    const int pages = static_cast<int>(parser.Pages().size());
    DocumentWriter doc(stream, 4 + 4 * pages, stream.Position());
    auto writeDecoded = [&](const PageNumbers& n, const TDibGraphic& picture, const TOrmelinProgressEvent& progress) {
        doc.PictureOnPage(n, picture, PageSizeOf(picture), progress, ImagePlace::AfterContent);
    };
    doc.Document(MultiPageKids(pages), 3, [&] {
        for (int i = 0; i < pages; ++i) {
            const PageNumbers n = MultiPageNumbers(i);
            if (i + 1 == document.PageNo) {
                writeDecoded(n, *this, OnReadWriteProgress);
                continue;
            }
            // The other pages keep their image data as stored: nothing is lost
            // to a second JPEG coding, nothing is decoded, and data this reader
            // cannot decode (a palette, a filter it lacks) still travels.
            const TPDFPage& page = parser.Pages()[static_cast<size_t>(i)];
            const double w = page.MediaBox[2] - page.MediaBox[0], h = page.MediaBox[3] - page.MediaBox[1];
            TPageImageCopy copy(parser, doc.NextNumber());
            try {
                if (!(w > 0 && h > 0)) throw ENotCopyable("No page size");
                copy.Gather(page);
            } catch (const Exception&) {
                // A page without an image object of its own, or one this copy
                // cannot follow: decoded and written anew; failing that, drawn
                // by its own content, as stored.
                TPdfGraphic decoded;
                try {
                    decoded.LoadPage(parser, i + 1);
                } catch (const Exception&) {
                    // Should the page's drawing not be copyable either, the
                    // reader's own error says why the page could not travel.
                    std::exception_ptr why = std::current_exception();
                    TPageImageCopy drawing(parser, doc.NextNumber(), 4096);
                    try {
                        if (!(w > 0 && h > 0)) throw ENotCopyable("No page size");
                        drawing.GatherPage(page);
                    } catch (const Exception&) {
                        std::rethrow_exception(why);
                    }
                    doc.Reserve(drawing.Count());
                    doc.CopiedPage(n,
                                   PointsText(page.MediaBox[0]) + " " + PointsText(page.MediaBox[1]) + " " +
                                       PointsText(page.MediaBox[2]) + " " + PointsText(page.MediaBox[3]),
                                   drawing.Entries);
                    for (const TCopiedObject& object : drawing.Objects)
                        doc.CopiedObject(object.number, object.value, object.isStream ? &object.data : nullptr);
                    continue;
                }
                writeDecoded(n, decoded, nullptr);
                continue;
            }
            doc.Reserve(copy.Count());
            doc.Page(n, PointsText(w), PointsText(h));
            doc.Resources(n);
            doc.Content(n, PointsText(w), PointsText(h));
            doc.CopiedImage(n, copy.Entries, copy.Data);
            for (const TCopiedObject& object : copy.Objects)
                doc.CopiedObject(object.number, object.value, object.isStream ? &object.data : nullptr);
        }
    });
}

void TPdfGraphic::AppendToStream(TStream& stream) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    TPdfGraphic page;
    // One reading of the old document serves every page.
    stream.SetPosition(0);
    TPDFParser parser(stream);
    parser.Open();
    const int existing = static_cast<int>(parser.Pages().size());

    TMemoryStream buffer;
    DocumentWriter doc(buffer, 4 + 4 * (existing + 1), 0);
    doc.Document(MultiPageKids(existing + 1), 3, [&] {
        for (int i = 0; i < existing; ++i) {
            page.LoadPage(parser, i + 1);
            doc.PictureOnPage(MultiPageNumbers(i), page, PageSizeOf(page), nullptr, ImagePlace::AfterContent);
            lastPercent = ReportProgress(this, i, 0, existing, lastPercent, OnReadWriteProgress);
        }
        doc.PictureOnPage(MultiPageNumbers(existing), *this, PageSizeOf(*this), nullptr, ImagePlace::BeforeContent);
    });

    stream.SetPosition(0);
    CopyBuffer(buffer, stream);
    stream.SetSize(stream.Position());
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void RegisterPdfFormat() { RegisterGraphicFormat("PDF", "PDF file", GraphicClassOf<TPdfGraphic>()); }

}  // namespace sw
