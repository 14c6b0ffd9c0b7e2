#include "view/image_scroll_box.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "image/file_names.h"
#include "image/format_table.h"
#include "image/stream.h"

namespace sw {

namespace {

TFallbackPictureLoader g_fallbackLoader = nullptr;

std::unique_ptr<TDibGraphic> ReadWithFallbackLoader(const std::string& fileName) {
    if (g_fallbackLoader) return g_fallbackLoader(fileName);
    std::string ext = ExtractFileExt(fileName);
    throw EInvalidGraphic(Format("Unknown picture file extension (.%s)", ext.empty() ? "" : ext.c_str() + 1));
}

}  // namespace

void SetFallbackPictureLoader(TFallbackPictureLoader loader) { g_fallbackLoader = loader; }

namespace {

class TBusyCursorScope {
public:
    TBusyCursorScope() { BeginBusyCursor(); }
    ~TBusyCursorScope() { EndBusyCursor(); }
    TBusyCursorScope(const TBusyCursorScope&) = delete;
    TBusyCursorScope& operator=(const TBusyCursorScope&) = delete;
};

// A temporary copy of a stream for the picture loader, which reads only
// files; removed on every path out, failures included.
class TTempCopy {
public:
    TTempCopy() = default;
    ~TTempCopy() { Remove(); }
    TTempCopy(const TTempCopy&) = delete;
    TTempCopy& operator=(const TTempCopy&) = delete;

    // `fileName` was just made by CreateTempFile for this copy alone.
    void Create(const std::string& fileName, TStream& source) {
        name_ = fileName;
        TFileStream copy(fileName, FileMode::OpenReadWrite);
        // From where the stream stands to its end: the picture's bytes
        // whether or not the caller rewound it.
        int64_t left = source.Size() - source.Position();
        if (left > 0) copy.CopyFrom(source, left);
    }
    void Remove() {
        if (!name_.empty()) ::unlink(name_.c_str());
        name_.clear();
    }

private:
    std::string name_;
};

// Raises the table's "not supported or not registered" message for a name
// no format class writes, before anything else happens. A format that only
// reads (EPS) is refused as well: its save would leave an empty file where
// the user expects a picture.
void RequireRegisteredFormat(const std::string& fileName) {
    const TGraphicClass* graphicClass = FindGraphicFormat(fileName);
    if (!graphicClass) CreateGraphicForFile(fileName);
    if (!GraphicClassWrites(graphicClass)) {
        std::string ext = ExtractFileExt(fileName);
        if (ext.empty()) ext = "." + fileName;
        for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        throw EOrmelinError(Format("Graphic files of %s format can be read but not written", ext.c_str()));
    }
}

}  // namespace

TImageScrollBox::TImageScrollBox() : graphic_(std::make_unique<TDibGraphic>()) {}

TImageScrollBox::~TImageScrollBox() = default;

void TImageScrollBox::SetGraphic(std::unique_ptr<TDibGraphic> graphic) {
    graphic_ = graphic ? std::move(graphic) : std::make_unique<TDibGraphic>();
    NewGraphicStep();
}

void TImageScrollBox::LoadFromFile(const std::string& fileName, int imageNo) {
    WithFileNamedInErrors(fileName, [&] {
        TFileStream stream(fileName, FileMode::OpenRead);
        LoadFromStream(stream, fileName, imageNo);
    });
    FileName = fileName;
}

void TImageScrollBox::LoadFromStream(TStream& stream, const std::string& extension, int imageNo) {
    TBusyCursorScope busy;
    if (OnClearSelection) OnClearSelection();
    // The new picture is read beside the old one and takes its place only
    // once it is complete: a file that fails to load leaves the view, and
    // everything the program derives from it, as it was.
    std::unique_ptr<TDibGraphic> loaded;
    if (FindGraphicFormat(extension)) {
        loaded = CreateGraphicForFile(extension);
        loaded->OnReadWriteProgress = OnReadWriteProgress;
        const int64_t start = stream.Position();
        if (imageNo != 0)
            loaded->ImageToLoad = imageNo;
        else
            loaded->MultiLoad = true;
        loaded->LoadFromStream(stream);
        if (imageNo != 0) AttachSourceDocument(*loaded, stream, start, imageNo);
    } else {
        loaded = ReadFallbackGraphic(stream, extension);
    }
    graphic_ = std::move(loaded);
    NewGraphicStep();
}

std::unique_ptr<TDibGraphic> TImageScrollBox::ReadFallbackGraphic(TStream& stream, const std::string& extension) {
    auto report = [this](uint8_t percent) {
        if (OnReadWriteProgress) OnReadWriteProgress(this, percent);
    };
    report(0);
    TTempCopy temp;
    std::string fileName = extension;
    if (!FileExists(extension)) {
        // `extension` may be a whole name; the copy needs only its
        // extension (a bare one such as "bmp" stands for itself).
        std::string ext = ExtractFileExt(extension);
        fileName = CreateTempFile("Or", ext.empty() ? extension : ext);
        temp.Create(fileName, stream);
    }
    report(25);
    std::unique_ptr<TDibGraphic> picture = ReadWithFallbackLoader(fileName);
    report(90);
    temp.Remove();
    report(100);
    return picture;
}

void TImageScrollBox::AttachSourceDocument(TDibGraphic& loaded, TStream& stream, int64_t start, int imageNo) {
    // Only a file of several pages is kept: a photo costs nothing more.
    stream.SetPosition(start);
    const int pageCount = loaded.GetImageCount(stream);
    if (pageCount < 2) return;
    auto document = std::make_shared<TSourceDocument>();
    document->ClassName = loaded.ClassName();
    std::shared_ptr<const TDibGraphic> prototype = loaded.CreateNew();
    document->NewReader = [prototype] { return prototype->CreateNew(); };
    document->PageCount = pageCount;
    document->PageNo = std::clamp(imageNo, 1, pageCount);
    const int64_t size = stream.Size() - start;
    document->Bytes.resize(static_cast<size_t>(size));
    stream.SetPosition(start);
    stream.ReadBuffer(document->Bytes.data(), size);
    loaded.SourceDocument = std::move(document);
}

void TImageScrollBox::NewGraphicStep() {
    AnnotationText = graphic_->AnnotationText();
    Redraw();
}

void TImageScrollBox::SaveToFile(const std::string& fileName) {
    WithFileNamedInErrors(fileName, [&] {
        RequireRegisteredFormat(fileName);
        // Said plainly, before any file is made: the encoders would refuse
        // in their own internal words.
        if (graphic_->IsEmpty()) throw EOrmelinError("There is no picture to save");
        // The picture goes into a new file that replaces the old one only
        // once it is completely written: a failed save (an encoder error, a
        // full disk) leaves the user's original as it was.
        WriteFileSafely(fileName, [&](TStream& stream) { SaveToStream(stream, fileName); });
    });
    FileName = fileName;
}

void TImageScrollBox::SaveToStream(TStream& stream, const std::string& extension) {
    RequireRegisteredFormat(extension);
    std::unique_ptr<TDibGraphic> image = CreateGraphicForFile(extension);
    TBusyCursorScope busy;
    // Shares the pixels with the source image: nothing is copied unless the
    // format writes into them.
    image->Assign(graphic_.get());
    image->SetAnnotationText(AnnotationText);
    image->OnReadWriteProgress = OnReadWriteProgress;
    if (OnPrepareWriter) OnPrepareWriter(*image);
    LastSaveWarning.clear();
    const TSourceDocument* document = graphic_->SourceDocument.get();
    if (document && document->PageCount > 1) {
        if (image->HoldsSeveralImages()) {
            image->SaveDocumentToStream(stream, *document);
            return;
        }
        LastSaveWarning = Format("only page %d of %d was saved", document->PageNo, document->PageCount);
    }
    image->SaveToStream(stream);
}

void TImageScrollBox::Redraw() {
    if (OnPictureChanged) OnPictureChanged();
}

}  // namespace sw
