// The one in-memory raster image: a device-independent bitmap with bottom-up
// rows padded to 4 bytes, one of six pixel formats, a palette, a resolution,
// an owned list of frames and a canvas that draws into its pixels. Every
// format class derives from it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/canvas.h"
#include "image/colors.h"
#include "image/exceptions.h"
#include "image/photo_metadata.h"
#include "image/pixel_buffer.h"
#include "image/source_document.h"

namespace sw {

class TStream;
class TDibGraphic;
class TImageTransform;
class TPaletteSearch;

enum TImageFormat : uint8_t {
    ifBlackWhite = 0,
    ifGray16 = 1,
    ifGray256 = 2,
    ifColor16 = 3,
    ifColor256 = 4,
    ifTrueColor = 5,
};

enum TTransparentPixel : uint8_t {
    tpTopLeft = 0,
    tpTopRight = 1,
    tpBottomLeft = 2,
    tpBottomRight = 3,
    tpUseTransparentColor = 4,
};

// The standard 40-byte DIB header.
struct TBitmapInfoHeader {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
struct TRgbQuad {
    uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};
struct TBitmapInfo {
    TBitmapInfoHeader BmpHeader;
    TRgbQuad Palette[256];
};
static_assert(sizeof(TBitmapInfoHeader) == 40);
static_assert(sizeof(TBitmapInfo) == 40 + 256 * 4);

// Progress of loading, saving and transforms: (sender, whole percent 0..100).
using TOrmelinProgressEvent = std::function<void(void* sender, uint8_t percent)>;
using TNotifyEvent = std::function<void(TDibGraphic* sender)>;
// Asked for image 1, 2, ... by multi-image saving; sets freeGraphic when the
// saver is to delete the returned image.
using TGetGraphicMethod = std::function<TDibGraphic*(int imageNo, bool& freeGraphic)>;

using TGetPixelFunc = int (*)(const uint8_t* row, int x);
using TSetPixelProc = void (*)(uint8_t* row, int x, int value);

int ImageFormatBitCount(TImageFormat format);
TImageFormat BitCountToImageFormat(int bitCount);
std::string ImageFormatName(TImageFormat format);
bool IsPaletteFormat(TImageFormat format);

void MakeBlackWhitePalette(TMaxLogPalette& palette);
void MakeGray16Palette(TMaxLogPalette& palette);
void MakeGray256Palette(TMaxLogPalette& palette);
void MakeColor16Palette(TMaxLogPalette& palette);
void MakeColor256Palette(TMaxLogPalette& palette);
// The process-wide standard palette of a palette format.
const TMaxLogPalette& StandardPalette(TImageFormat format);

// Exchanges the first and third byte of every whole 3-byte group.
void SwapRedBlue(uint8_t* buffer, size_t byteCount);

// Resolution used when an image is made with 0 dots per inch. There is no
// display to ask in the image model; the window sets it from the screen.
uint16_t ScreenDotsPerInch();
void SetScreenDotsPerInch(uint16_t dpi);

// Pixels per metre <-> dots per inch, rounded to nearest with ties to even.
int32_t DotsPerInchToPelsPerMeter(double dpi);
uint16_t PelsPerMeterToDotsPerInch(int32_t ppm);

// Maps colours to the nearest entry of a palette, with a small cache.
class TRgbToPaletteConverter {
public:
    static constexpr int kCacheSize = 1020;
    static constexpr uint16_t kEmpty = 0xFFFF;

    explicit TRgbToPaletteConverter(const TMaxLogPalette* palette);
    ~TRgbToPaletteConverter();
    uint16_t GetIndex(TRgb color);
    void ResetCache();

    const TMaxLogPalette* pPalette;
    struct Slot {
        uint32_t Color;
        uint16_t Index;
    };
    Slot Cache[kCacheSize];
    int32_t Hits = 0;
    int32_t Misses = 0;

private:
    // Large palettes are searched through a sorted index, made on the first
    // miss after the cache was reset.
    std::unique_ptr<TPaletteSearch> search_;
};

class TDibGraphic {
public:
    TDibGraphic();
    virtual ~TDibGraphic();
    TDibGraphic(const TDibGraphic&) = delete;
    TDibGraphic& operator=(const TDibGraphic&) = delete;

    // The class name used in messages ("The %s format does not support ...").
    virtual const char* ClassName() const { return "TDibGraphic"; }
    // A new empty image of this object's own class (frames of a multi-load).
    virtual std::unique_ptr<TDibGraphic> CreateNew() const { return std::make_unique<TDibGraphic>(); }

    // --- The format-class contract -----------------------------------------
    virtual bool HasFormatSignature(TStream& stream);
    virtual int GetImageCount(TStream& stream);
    virtual void SingleLoadFromStream(TStream& stream, int imageToLoad);
    virtual void AppendToStream(TStream& stream);
    virtual void MultiSaveToStream(TStream& stream, int imageCount, const TGetGraphicMethod& onGetGraphic);
    virtual void NewImage(int width, int height, TImageFormat format, const TMaxLogPalette* palette,
                          uint16_t xDotsPerInch, uint16_t yDotsPerInch);
    virtual void SaveToStream(TStream& stream);
    // Whether a file of this format holds several pictures (pages).
    virtual bool HoldsSeveralImages() const { return false; }
    // Whether this format writes files; false for a format that only reads.
    virtual bool WritesFiles() const { return true; }
    // Writes a new file of this format with every page of `document`, in
    // order: this picture in place of page document.PageNo, the others as
    // the document holds them. The base decodes each other page with the
    // document's format and appends it; a format that can copy its own
    // kind of page as it is stored does so instead. Only for formats that
    // hold several images.
    virtual void SaveDocumentToStream(TStream& stream, const TSourceDocument& document);
    // The annotation text a file of this format carries with the picture
    // (the image view shows and edits it). A format with no place for one
    // reads none and drops what it is given.
    virtual std::string AnnotationText() const { return {}; }
    virtual void SetAnnotationText(const std::string& text) { (void)text; }

    // One image, or every image as frames when MultiLoad is set.
    virtual void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);
    void AppendToFile(const std::string& fileName);
    void MultiSaveToFile(const std::string& fileName, int imageCount, const TGetGraphicMethod& onGetGraphic);
    int GetImageCountFromFile(const std::string& fileName);

    // --- Copying -------------------------------------------------------------
    // Null clears the image and its frames; an image copies pixels and frames.
    virtual void Assign(const TDibGraphic* source);
    void AssignTo(TDibGraphic* dest) const;
    void AssignImage(const TDibGraphic& source);
    void AssignFrames(const TDibGraphic& source);

    // --- Storage -------------------------------------------------------------
    void Clear();
    bool IsEmpty() const { return !buffer_; }
    bool Empty() const { return IsEmpty(); }
    int Width() const { return bitmapInfo_.BmpHeader.biWidth; }
    int Height() const { return bitmapInfo_.BmpHeader.biHeight; }
    [[noreturn]] void SetWidth(int);
    [[noreturn]] void SetHeight(int);
    TImageFormat ImageFormat() const { return imageFormat_; }
    int ScanLineSize() const { return scanLineSize_; }
    const TBitmapInfo& BitmapInfo() const { return bitmapInfo_; }

    // Writable access makes the pixels this image's own first; read through
    // the const forms (ConstBits, ConstScanLine) wherever nothing is written,
    // so that copies stay shared.
    uint8_t* Bits();
    const uint8_t* ConstBits() const { return buffer_ ? buffer_->Data() : nullptr; }
    uint8_t* GetScanLine(int y) { return Bits() + static_cast<size_t>(Height() - 1 - y) * scanLineSize_; }
    uint8_t* ScanLine(int y) { return GetScanLine(y); }
    const uint8_t* ConstScanLine(int y) const {
        return ConstBits() + static_cast<size_t>(Height() - 1 - y) * scanLineSize_;
    }
    // True while another image shares these pixels (for tests and benchmarks).
    bool SharesPixelsWith(const TDibGraphic& other) const { return buffer_ && buffer_ == other.buffer_; }

    const TMaxLogPalette& Palette() const { return palette_; }
    // Replaces the palette of a palette image (entries beyond count stay
    // zero), keeping header quads and the nearest-colour mapper in step.
    void SetPalette(const TMaxLogPalette& palette);
    TRgbToPaletteConverter* RgbToPaletteConverter() { return converter_.get(); }
    TGetPixelFunc GetPixelFunc() const { return getPixel_; }
    TSetPixelProc SetPixelProc() const { return setPixel_; }

    // --- Pixels --------------------------------------------------------------
    TRgb GetRGB(int x, int y) const;
    void SetRGB(int x, int y, TRgb rgb);
    uint8_t GetPaletteIndex(int x, int y) const;
    void SetPaletteIndex(int x, int y, uint8_t index);
    // The colour of palette entry `index` (black beyond the entry count).
    TRgb PaletteColor(int index) const;
    void Fill(TRgb color);

    // --- Resolution ----------------------------------------------------------
    uint16_t XDotsPerInch() const;
    uint16_t YDotsPerInch() const;
    void SetXDotsPerInch(uint16_t dpi);
    void SetYDotsPerInch(uint16_t dpi);

    // --- Frames --------------------------------------------------------------
    void AddFrame(std::unique_ptr<TDibGraphic> frame);
    void ClearFrames();
    TDibGraphic& GetFrame(int frameNo);
    TDibGraphic& Frames(int frameNo) { return GetFrame(frameNo); }
    int FrameCount() const { return static_cast<int>(frames_.size()); }
    int CurrentFrame() const { return currentFrame_; }
    void SetCurrentFrame(int frameNo);

    // --- The multi-page file this picture came from --------------------------
    // Set by the view after loading one page of a file with several; copies
    // of the picture share it. Null for everything else.
    std::shared_ptr<const TSourceDocument> SourceDocument;

    // --- What the photo's file stored beside its pixels ----------------------
    // Set by the reader of a file that carries Exif, an ICC profile or
    // other metadata blocks; copies of the picture share it, and writers
    // put back what their format can hold. Null for everything else.
    std::shared_ptr<const TPhotoMetadata> Metadata;
    // How a viewer turns this picture for display (Exif orientation, 1..8).
    int Orientation() const { return Metadata ? Metadata->Orientation : 1; }

    // --- Loading options and events ------------------------------------------
    int ImageToLoad = 1;
    bool MultiLoad = false;
    TOrmelinProgressEvent OnReadWriteProgress;
    TNotifyEvent OnChange;
    TNotifyEvent AfterDraw;
    bool Modified = false;
    void Changed();

    // --- Drawing ---------------------------------------------------------------
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value);
    TTransparentPixel TransparentPixel = tpBottomLeft;
    TRgb TransparentColor = TRgb::FromValue(0x00FFFFFF);
    TCanvas& Canvas() { return canvas_; }
    // Paints the whole image into `rect` of `canvas`, stretched with the
    // nearest pixel, leaving out the transparent colour when Transparent.
    virtual void Draw(TCanvas& canvas, const TRect& rect);
    // The colour left out by the transparent path, as a class-library colour.
    TColor ResolveTransparentColor() const;

protected:
    // Multi-image saving's one step: asks `onGetGraphic` for image
    // `imageNo` and takes it into this object, freeing it when the getter
    // says so, on every path.
    void AssignImageNo(int imageNo, const TGetGraphicMethod& onGetGraphic);
    // Transforms that write every pixel of their result skip the clearing too.
    friend class TImageTransform;
    // NewImage for a loader that writes every pixel of every row itself:
    // the pixels are not cleared first (row padding still is). Clearing a
    // 12-megapixel picture costs a tenth of decoding it.
    void NewImageForOverwrite(int width, int height, TImageFormat format, const TMaxLogPalette* palette,
                              uint16_t xDotsPerInch, uint16_t yDotsPerInch);

private:
    // NewImage's header, palette and accessors taken from `source`, sharing
    // its pixels instead of allocating new ones.
    void ShareImage(const TDibGraphic& source);
    void Detach();
    void BindAccessors();

    std::shared_ptr<PixelBuffer> buffer_;
    TImageFormat imageFormat_ = ifTrueColor;
    TBitmapInfo bitmapInfo_{};
    TMaxLogPalette palette_{};
    int32_t scanLineSize_ = 0;
    TCanvas canvas_;
    std::vector<std::unique_ptr<TDibGraphic>> frames_;
    int32_t currentFrame_ = -1;
    TGetPixelFunc getPixel_ = nullptr;
    TSetPixelProc setPixel_ = nullptr;
    std::unique_ptr<TRgbToPaletteConverter> converter_;
    bool transparent_ = false;
    bool clearNewPixels_ = true;
};

}  // namespace sw
