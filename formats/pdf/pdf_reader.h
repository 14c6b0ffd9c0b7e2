// PDF documents, reading side: counts the pages of a document and loads the
// first image named on a page. It is a small text scanner, not a PDF
// interpreter: keys are found by plain search in each object's text. A
// document whose cross-reference data is itself compressed (a cross-reference
// stream, objects packed in object streams) is opened through libqpdf, which
// hands the scanner each object's text and each stream's stored bytes. JPEG
// data goes to the JPEG format; all other image data is wrapped in a one-strip
// TIFF built in memory and goes to the TIFF format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "image/dib_graphic.h"
#include "image/exceptions.h"

namespace sw {

class TStream;

// Structural errors of a PDF document.
SW_DECLARE_EXCEPTION(EPdfError, Exception);

// One 12-byte TIFF directory entry exactly as stored in a file.
#pragma pack(push, 1)
struct TTIFFTag {
    uint16_t TagId;
    uint16_t TagType;
    uint32_t TagSize;
    uint32_t TagPosition;
};
#pragma pack(pop)
static_assert(sizeof(TTIFFTag) == 12);

struct TPDFObject {
    int64_t StreamOffset = 0;
    int Index = 0;
    uint16_t Revision = 0;
};

struct TPDFPage {
    int Index = 0;
    // x1, y1, x2, y2 in points; decimal parts are kept (612.5 is one number).
    double MediaBox[4] = {0, 0, 0, 0};
};

class TQpdfDocument;

// Reads a document's structure; one per document, however many of its pages
// are then looked at. CheckHeader, ReadXref and ReadRoot must run in this
// order before a page is looked at; Open runs all three.
class TPDFParser {
public:
    explicit TPDFParser(TStream& stream);
    ~TPDFParser();
    TPDFParser(const TPDFParser&) = delete;
    TPDFParser& operator=(const TPDFParser&) = delete;

    void CheckHeader();
    void ReadXref();
    void ReadRoot();
    void Open() {
        CheckHeader();
        ReadXref();
        ReadRoot();
    }

    // The object's text from its first byte through "endobj"; empty for an
    // object the table does not hold.
    std::string GetObjectAsString(int id);
    // The page's resource dictionary, "<<" and ">>" included.
    std::string GetPageResources(int id);
    // The object number of the first entry of the page's XObject resources.
    int GetFirstPageImage(int id);
    // Copies the data of the stream object whose text is `source`, as stored
    // (still coded by its filters).
    void GetStreamFromXObject(const std::string& source, TStream& destStream);
    // True when the document was read through libqpdf.
    bool ReadThroughQpdf() const { return FQpdf != nullptr; }

    double Version() const { return FVersion; }
    int RootObjectId() const { return FRootObjectId; }
    int InfoObjectId() const { return FInfoObjectId; }
    const std::vector<TPDFObject>& XRef() const { return FXRef; }
    const std::vector<TPDFPage>& Pages() const { return FPages; }

private:
    // False when a cross-reference stream stands at the position.
    bool ParseCrossReferenceSection(int64_t streamOffset);
    void ParsePageSection(int pagesSectionId, int depth);
    bool ObjectStartsAt(int64_t position);
    void OpenThroughQpdf();

    // The reading steps, over a small buffer so that byte-wise scanning does
    // not cost a stream call per byte.
    int ReadByte();
    void Seek(int64_t position);
    int64_t Tell() const { return bufferStart_ + bufferPos_; }
    bool MatchKeyword(const char* keyword);
    void SkipLineEnd();
    std::string ReadNumberText();
    std::string ReadLine();
    std::string ReadUpToMarker(const std::string& marker, bool dropLineEnds);

    TStream& FStream;
    int64_t FStartPos;
    double FVersion = 0;
    int64_t FXREFOffset = 0;
    std::vector<TPDFObject> FXRef;
    int FRootObjectId = -1;
    int FInfoObjectId = -1;
    std::vector<TPDFPage> FPages;
    // The first table entry of each object number: the newest section's.
    std::unordered_map<int, size_t> FObjectIndex;
    // Set when the document's cross-reference data is a stream.
    std::unique_ptr<TQpdfDocument> FQpdf;
    // A table that also names a cross-reference stream (/XRefStm): objects it
    // does not list live in object streams.
    bool FHybrid = false;

    std::vector<uint8_t> buffer_;
    int64_t bufferStart_ = 0;
    size_t bufferPos_ = 0;
    // Sections and page-tree nodes on the way to the current one, so that a
    // document that points back into itself ends in an error; and every node
    // met, since a node listed twice is not a loop but is counted once.
    std::vector<int64_t> sectionsSeen_;
    std::vector<int> pageNodePath_;
    std::unordered_set<int> pageNodesSeen_;
};

// Builds a little-endian TIFF file in a stream: the caller writes the image
// data straight after Create and then describes it with one directory.
class TTiffEncoder {
public:
    explicit TTiffEncoder(TStream& destStream);
    void PageBegin();
    void WriteTagAsLong(uint16_t tagId, uint32_t tagData);
    void WriteTagAsWord(uint16_t tagId, uint16_t tagData);
    void PageEnd();
    int PagesCount() const { return FPagesCount; }

private:
    TStream& FStream;
    int64_t FStartPosition;
    std::vector<TTIFFTag> FCurrentIFD;
    int FPagesCount = 0;
};

// PDF documents: one picture per page. The writing side is in pdf_writer.cpp.
class TPdfGraphic : public TDibGraphic {
public:
    TPdfGraphic();

    const char* ClassName() const override { return "TPdfGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TPdfGraphic>(); }

    void SaveToStream(TStream& stream) override;
    int GetImageCount(TStream& stream) override;
    // A page past the last leaves the picture as it was.
    void SingleLoadFromStream(TStream& stream, int imageToLoad) override;
    // All pages of a document are read over one parse of it.
    void LoadFromStream(TStream& stream) override;
    void AppendToStream(TStream& stream) override;
    bool HoldsSeveralImages() const override { return true; }
    void MultiSaveToStream(TStream& stream, int imageCount, const TGetGraphicMethod& onGetGraphic) override;
    // A PDF source's other pages keep their image objects as stored.
    void SaveDocumentToStream(TStream& stream, const TSourceDocument& document) override;

    // Loads page `pageNo` of an opened document; a page past the last leaves
    // the picture as it was.
    void LoadPage(TPDFParser& parser, int pageNo);
};

}  // namespace sw
