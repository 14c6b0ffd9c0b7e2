// TIFF files through the system's libtiff: any page of a multi-page file,
// single-page saving, and appending pages to an existing file. Twenty private
// ASCII tags (40000 to 40019) travel with the picture; the first holds the
// image view's annotation text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "image/dib_graphic.h"

namespace sw {

namespace tiffio {
class TiffFile;
}

enum TTiffCompression : uint8_t {
    tcNone,
    tcPackbits,
    tcGroup3_1d,
    tcGroup3_2d,
    tcGroup4,
    tcZLib,
    tcJPEG,
    tcLZW,
};

// "CCITT Group 4" and so on, as the compression messages show them.
std::string TiffCompressionName(TTiffCompression compression);
// Whether pictures of `format` can be written with `compression`.
bool TiffCompressionAllowed(TTiffCompression compression, TImageFormat format);

// One private tag slot: slot i stands for tag 40000 + i.
struct TCustomTiffTag {
    bool Read = false;   // fetch this tag when loading
    bool Write = false;  // store this tag when saving (also when empty)
    std::string Value;
};

using TTiffJpegQuality = uint8_t;  // 1..100

class TTiffGraphic : public TDibGraphic {
public:
    static constexpr int kCustomTagCount = 20;
    static constexpr uint32_t kFirstCustomTag = 40000;
    static constexpr int kAllRowsPerStrip = 2147483647;

    TTiffGraphic();

    const char* ClassName() const override { return "TTiffGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TTiffGraphic>(); }

    void Assign(const TDibGraphic* source) override;
    // "II*\0" or "MM\0*"; the position is put back.
    bool HasFormatSignature(TStream& stream) override;
    // Pages of the TIFF that starts at offset 0 of the stream.
    int GetImageCount(TStream& stream) override;
    // Page `imageToLoad` (from 1) of the TIFF at the current position; a page
    // the file lacks loads the first.
    void SingleLoadFromStream(TStream& stream, int imageToLoad) override;
    // With MultiLoad, every page as a frame, read in one pass over the file.
    void LoadFromStream(TStream& stream) override;
    // A new single-page TIFF at the current position.
    void SaveToStream(TStream& stream) override;
    // Adds the picture as the last page of the TIFF the stream holds (a whole
    // new file when the stream is empty); earlier pages are left as they are.
    void AppendToStream(TStream& stream) override;
    // Every page in one pass, as SaveToStream writes a page.
    void MultiSaveToStream(TStream& stream, int imageCount, const TGetGraphicMethod& onGetGraphic) override;
    bool HoldsSeveralImages() const override { return true; }
    // A TIFF document is rewritten with this picture in place of its shown
    // page and every other page copied as it is stored (its tags and its
    // still-encoded strips or tiles), so those pages lose nothing and even
    // a page of a compression we cannot decode travels. Documents of other
    // formats go through the base's decode-and-append.
    void SaveDocumentToStream(TStream& stream, const TSourceDocument& document) override;
    // Sets the default compression: Group 4 for black and white, else PackBits.
    void NewImage(int width, int height, TImageFormat format, const TMaxLogPalette* palette, uint16_t xDotsPerInch,
                  uint16_t yDotsPerInch) override;

    TTiffCompression Compression() const { return compression_; }
    // Raises EOrmelinError "%s compression not supported with %s images"
    // for a combination the picture's pixel format cannot be written with.
    void SetCompression(TTiffCompression compression);
    int RowsPerStrip() const { return rowsPerStrip_; }
    void SetRowsPerStrip(int64_t rows);  // clamped to 1..2147483647

    // Slots 1..19; any other index gives null.
    TCustomTiffTag* CustomTags(int index);
    // Slot 0, read and write on from the start: the annotation text.
    TCustomTiffTag& AnnotationSlot() { return customTags_[0]; }
    const std::string& AnnotationTag() const { return customTags_[0].Value; }
    void SetAnnotationTag(const std::string& value) { customTags_[0].Value = value; }
    // The annotation text travels in slot 0.
    std::string AnnotationText() const override { return AnnotationTag(); }
    void SetAnnotationText(const std::string& text) override { SetAnnotationTag(text); }

    std::string DocumentNameTag;      // 269
    std::string ImageDescriptionTag;  // 270
    std::string ScannerMakeTag;       // 271
    std::string ScannerModelTag;      // 272
    std::string PageNameTag;          // 285
    std::string SoftwareTag;          // 305; "Ormelin Image Library" is written when empty
    std::string DateTimeTag;          // 306; the time of saving is written when empty
    std::string ArtistTag;            // 315
    std::string HostComputerTag;      // 316

    TTiffJpegQuality JpegQuality = 70;
    bool FillOrderLSB2MSB = false;

private:
    // Runs `use` on the stream, or, when it is not at offset 0, on a copy of
    // what follows its position: the offsets of a TIFF count from its first
    // byte.
    static void WithFileAtOffsetZero(TStream& stream, const std::function<void(TStream&)>& use);
    // Every page as a frame, in one pass over the file.
    void LoadEveryPage(TStream& stream);
    // Loads the file's current directory; `fileSize` bounds what its
    // strips can hold.
    void LoadDirectory(tiffio::TiffFile& file, int64_t fileSize, uint8_t& lastPercent);
    void SaveTo(TStream& stream, const char* mode);
    // Sets this picture's fields and writes its strips into the file's
    // current directory; rows report progress as first + row * span / height
    // of total.
    void WritePage(tiffio::TiffFile& file, int64_t first, int64_t span, int64_t total, uint8_t& lastPercent);

    TTiffCompression compression_ = tcNone;
    int rowsPerStrip_ = kAllRowsPerStrip;
    std::array<TCustomTiffTag, kCustomTagCount> customTags_;
};

void RegisterTiffFormats();

}  // namespace sw
