/*
 * Keeps a raster picture in memory and gives access to it by pixel, row, palette and frame.
 * NewImage builds the header, pixel buffer, row accessors and palette together, while copying
 * takes over another image's header and palette and shares its buffer until one side asks for
 * writable access. Pixel calls go through accessors chosen by format, and colours written to a
 * palette image pass through a cached nearest-colour search. Loading and saving are built on
 * virtual stream methods that format classes override; the base versions read and write no picture
 * data.
 */
#include "image/dib_graphic.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "image/palette_search.h"
#include "image/stream.h"

namespace sw {

// ---------------------------------------------------------------------------
// Formats and palettes

int ImageFormatBitCount(TImageFormat format) {
    switch (format) {
        case ifBlackWhite: return 1;
        case ifGray16: return 4;
        case ifGray256: return 8;
        case ifColor16: return 4;
        case ifColor256: return 8;
        case ifTrueColor: return 24;
    }
    // Reached only by a value outside the enumeration. NewImage counts on this exception to reject
    // a bad format before it allocates.
    throw EOrmelinError("Internal error: Invalid image format");
}

// Depth alone cannot tell greys from colours, so 4 and 8 bits give the colour formats: ifGray256
// turned into a bit count and back becomes ifColor256.
TImageFormat BitCountToImageFormat(int bitCount) {
    switch (bitCount) {
        case 1: return ifBlackWhite;
        case 4: return ifColor16;
        case 8: return ifColor256;
        case 24: return ifTrueColor;
    }
    throw EOrmelinError("Unsupported bit count");
}

// An unknown value gives an empty name here, where ImageFormatBitCount raises.
std::string ImageFormatName(TImageFormat format) {
    switch (format) {
        case ifBlackWhite: return "Black and white";
        case ifGray16: return "16 shades of gray";
        case ifGray256: return "256 shades of gray";
        case ifColor16: return "16 color";
        case ifColor256: return "256 color";
        case ifTrueColor: return "True color";
    }
    return "";
}

bool IsPaletteFormat(TImageFormat format) { return format != ifTrueColor; }

namespace {

void SetEntry(TMaxLogPalette& p, int i, uint8_t r, uint8_t g, uint8_t b) {
    p.palPalEntry[i] = TPaletteEntry{r, g, b, 0};
}

// Zeroing the whole structure first leaves the entries past count black, which PaletteColor and
// the palette makers rely on.
void ResetPalette(TMaxLogPalette& p, int count) {
    p = TMaxLogPalette{};
    p.palVersion = 0x300;
    p.palNumEntries = static_cast<uint16_t>(count);
}

// Each value is read as 0xRRGGBB by the two palette makers that shift it apart.
constexpr uint32_t kColor16[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                   0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

}  // namespace

void MakeBlackWhitePalette(TMaxLogPalette& p) {
    ResetPalette(p, 2);
    // Entry 0 is already black from the reset.
    SetEntry(p, 1, 255, 255, 255);
}

void MakeGray16Palette(TMaxLogPalette& p) {
    ResetPalette(p, 16);
    // Multiplying by 17 spreads 16 steps over the full range: 0 gives 0, 8 gives 136 and 15 gives
    // 255.
    for (int i = 0; i < 16; ++i) SetEntry(p, i, uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i));
}

void MakeGray256Palette(TMaxLogPalette& p) {
    ResetPalette(p, 256);
    for (int i = 0; i < 256; ++i) SetEntry(p, i, uint8_t(i), uint8_t(i), uint8_t(i));
}

void MakeColor16Palette(TMaxLogPalette& p) {
    ResetPalette(p, 16);
    for (int i = 0; i < 16; ++i)
        SetEntry(p, i, uint8_t(kColor16[i] >> 16), uint8_t(kColor16[i] >> 8), uint8_t(kColor16[i]));
}

// Entries 0 to 15 repeat the 16-colour palette, 16 to 31 are greys, and 32 to 247 are nine blocks
// of 24 colours each.
void MakeColor256Palette(TMaxLogPalette& p) {
    ResetPalette(p, 256);
    for (int i = 0; i < 16; ++i)
        SetEntry(p, i, uint8_t(kColor16[i] >> 16), uint8_t(kColor16[i] >> 8), uint8_t(kColor16[i]));
    static constexpr uint8_t kGreys[16] = {0x00, 0x14, 0x20, 0x2C, 0x38, 0x45, 0x51, 0x61,
                                           0x71, 0x82, 0x92, 0xA2, 0xB6, 0xCB, 0xE3, 0xFF};
    for (int i = 0; i < 16; ++i) SetEntry(p, 16 + i, kGreys[i], kGreys[i], kGreys[i]);
    static constexpr uint8_t kLevels[9][5] = {
        {0x00, 0x41, 0x7D, 0xBE, 0xFF}, {0x7D, 0x9E, 0xBE, 0xDF, 0xFF}, {0xB6, 0xC7, 0xDB, 0xEB, 0xFF},
        {0x00, 0x1C, 0x38, 0x55, 0x71}, {0x38, 0x45, 0x55, 0x61, 0x71}, {0x51, 0x59, 0x61, 0x69, 0x71},
        {0x00, 0x10, 0x20, 0x30, 0x41}, {0x20, 0x28, 0x30, 0x38, 0x41}, {0x2C, 0x30, 0x34, 0x3C, 0x41}};
    // The walk round the colour wheel, as (red, green, blue) level numbers.
    static constexpr uint8_t kRing[24][3] = {{0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3},
                                             {4, 0, 2}, {4, 0, 1}, {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0},
                                             {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0}, {0, 4, 0}, {0, 4, 1},
                                             {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
    // Each row of kLevels supplies five intensities and kRing picks one per channel. For r = 1 and
    // k = 2 the entry is 32 + 24 + 2 = 58, and ring step {2, 0, 4} gives red 0xBE, green 0x7D and
    // blue 0xFF.
    for (int r = 0; r < 9; ++r)
        for (int k = 0; k < 24; ++k)
            SetEntry(p, 32 + 24 * r + k, kLevels[r][kRing[k][0]], kLevels[r][kRing[k][1]], kLevels[r][kRing[k][2]]);
    // Entries 248..255 stay black.
}

const TMaxLogPalette& StandardPalette(TImageFormat format) {
    struct Palettes {
        TMaxLogPalette bw, g16, g256, c16, c256;
        Palettes() {
            MakeBlackWhitePalette(bw);
            MakeGray16Palette(g16);
            MakeGray256Palette(g256);
            MakeColor16Palette(c16);
            MakeColor256Palette(c256);
        }
    };
    // Built once, on the first call, and kept until the program ends, so callers may hold on to
    // the returned reference.
    static const Palettes palettes;
    switch (format) {
        case ifBlackWhite: return palettes.bw;
        case ifGray16: return palettes.g16;
        case ifGray256: return palettes.g256;
        case ifColor16: return palettes.c16;
        case ifColor256: return palettes.c256;
        case ifTrueColor: break;
    }
    throw EOrmelinError("Internal error: Invalid image format");
}

void SwapRedBlue(uint8_t* buffer, size_t byteCount) {
    // One or two bytes left at the end stay as they are: 8 bytes make two groups. Pass one row at
    // a time, because padding between rows would put the later groups out of step.
    for (size_t n = byteCount / 3; n > 0; --n, buffer += 3) std::swap(buffer[0], buffer[2]);
}

namespace {
uint16_t g_screenDpi = 96;
constexpr double kInchesPerMetre = 39.37007874015748;
}  // namespace

uint16_t ScreenDotsPerInch() { return g_screenDpi; }
// Zero goes back to 96, so the value NewImage falls back on is never zero itself.
void SetScreenDotsPerInch(uint16_t dpi) { g_screenDpi = dpi ? dpi : 96; }

// std::nearbyint rounds in the default mode, to nearest with ties to even.
int32_t DotsPerInchToPelsPerMeter(double dpi) { return static_cast<int32_t>(std::nearbyint(dpi * kInchesPerMetre)); }

// 96 dots per inch is stored as 3780 per metre and reads back as 96. The header field is signed
// and wider than the result, so values outside 0..65535 are clamped instead of wrapping.
uint16_t PelsPerMeterToDotsPerInch(int32_t ppm) {
    double dpi = std::nearbyint(ppm / kInchesPerMetre);
    if (dpi < 0) return 0;
    if (dpi > 65535) return 65535;
    return static_cast<uint16_t>(dpi);
}

// ---------------------------------------------------------------------------
// Pixel readers and writers, bound once per NewImage

namespace {

// The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 5.
int GetPixel1(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
void SetPixel1(uint8_t* row, int x, int v) {
    uint8_t mask = uint8_t(0x80 >> (x & 7));
    // Any positive value sets the bit, so an index above 1 counts as 1.
    if (v > 0)
        row[x >> 3] |= mask;
    else
        row[x >> 3] &= uint8_t(~mask);
}
// Even columns sit in the high half of the byte, odd ones in the low half.
int GetPixel4(const uint8_t* row, int x) { return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4; }
// The other half of the byte belongs to the neighbouring pixel and is kept. Only the low four bits
// of v are stored.
void SetPixel4(uint8_t* row, int x, int v) {
    uint8_t& b = row[x >> 1];
    if (x & 1)
        b = uint8_t((b & 0xF0) | (v & 0x0F));
    else
        b = uint8_t((b & 0x0F) | ((v & 0x0F) << 4));
}
int GetPixel8(const uint8_t* row, int x) { return row[x]; }
void SetPixel8(uint8_t* row, int x, int v) { row[x] = uint8_t(v); }
// Blue comes first in memory, so the result is 0x00RRGGBB, the form TRgb::FromValue takes.
int GetPixel24(const uint8_t* row, int x) {
    const uint8_t* p = row + 3 * x;
    return p[0] | p[1] << 8 | p[2] << 16;
}
void SetPixel24(uint8_t* row, int x, int v) {
    uint8_t* p = row + 3 * x;
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}

}  // namespace

// ---------------------------------------------------------------------------
// Nearest-colour mapper

TRgbToPaletteConverter::TRgbToPaletteConverter(const TMaxLogPalette* palette) : pPalette(palette) { ResetCache(); }

// Defined here because the header only forward-declares TPaletteSearch, and destroying search_
// needs the complete type.
TRgbToPaletteConverter::~TRgbToPaletteConverter() = default;

// The mapper reads the palette through a pointer, so it must be reset whenever the entries change;
// cached answers and the sorted index would otherwise describe the old colours. The hit and miss
// counts carry on.
void TRgbToPaletteConverter::ResetCache() {
    for (auto& slot : Cache) slot = Slot{0, kEmpty};
    search_.reset();
}

uint16_t TRgbToPaletteConverter::GetIndex(TRgb color) {
    uint32_t value = color.Value();
    // Each colour has exactly one slot, and colours whose values differ by a multiple of 1020
    // replace each other there: 0x000000 and 0x0003FC both use slot 0.
    Slot& slot = Cache[value % kCacheSize];
    // An empty slot holds colour 0, so without the kEmpty test a first lookup of black would match
    // it and return 0xFFFF.
    if (slot.Index != kEmpty && slot.Color == value) {
        ++Hits;
        return slot.Index;
    }
    ++Misses;
    // Below a few dozen entries looking at each is as quick as the index.
    uint16_t best;
    if (pPalette->palNumEntries > 32) {
        // Built only when a miss needs it, so images whose pixels are never set by colour do not
        // pay for the index.
        if (!search_) search_ = std::make_unique<TPaletteSearch>(*pPalette);
        best = search_->Nearest(color);
    } else {
        best = NearestByLinearSearch(*pPalette, color);
    }
    slot = Slot{value, best};
    return best;
}

// ---------------------------------------------------------------------------
// TDibGraphic

TDibGraphic::TDibGraphic() : canvas_(this) {}

TDibGraphic::~TDibGraphic() {
    ClearFrames();
    Clear();
}

// Row size and buffer length follow from the dimensions, so neither can be changed on its own.
void TDibGraphic::SetWidth(int) { throw EOrmelinError("Dimensions must be change with the NewImage method"); }
void TDibGraphic::SetHeight(int) { throw EOrmelinError("Dimensions must be change with the NewImage method"); }

// Width and height become 0 and the accessors null, so no pixel may be read or written until
// NewImage or a copy fills the image again. Only this image's hold on the buffer is dropped;
// others sharing it keep their pixels. Frames, metadata and the format value stay.
void TDibGraphic::Clear() {
    converter_.reset();
    buffer_.reset();
    getPixel_ = nullptr;
    setPixel_ = nullptr;
    scanLineSize_ = 0;
    bitmapInfo_ = TBitmapInfo{};
}

// The accessors depend on depth alone, so grey and colour formats of equal depth share them.
// imageFormat_ must be set before this is called.
void TDibGraphic::BindAccessors() {
    switch (imageFormat_) {
        case ifBlackWhite:
            getPixel_ = GetPixel1;
            setPixel_ = SetPixel1;
            break;
        case ifGray16:
        case ifColor16:
            getPixel_ = GetPixel4;
            setPixel_ = SetPixel4;
            break;
        case ifGray256:
        case ifColor256:
            getPixel_ = GetPixel8;
            setPixel_ = SetPixel8;
            break;
        case ifTrueColor:
            getPixel_ = GetPixel24;
            setPixel_ = SetPixel24;
            break;
    }
}

void TDibGraphic::NewImage(int width, int height, TImageFormat format, const TMaxLogPalette* palette,
                           uint16_t xDotsPerInch, uint16_t yDotsPerInch) {
    // The old picture goes first, so a call that fails leaves an empty image, not the previous
    // one.
    Clear();
    int bits = ImageFormatBitCount(format);  // raises on a bad format
    // A DIB cannot be empty or larger than its 32-bit image size field says.
    if (width < 1 || height < 1) throw EOutOfResources("Out of resources");
    // Rounds the row up to whole 32-bit words. Ten pixels of 24 bits are 240 bits, which gives 271
    // / 32 = 8 words, or 32 bytes, two of them padding. The 64-bit arithmetic lets the limits be
    // checked before anything is narrowed.
    uint64_t scan = (uint64_t(width) * uint64_t(bits) + 31) / 32 * 4;
    uint64_t total = scan * uint64_t(height);
    if (scan > uint64_t(INT32_MAX) || total > uint64_t(UINT32_MAX)) throw EOutOfResources("Out of resources");

    try {
        imageFormat_ = format;
        const TMaxLogPalette* source = nullptr;
        if (IsPaletteFormat(format)) source = palette ? palette : &StandardPalette(format);

        TBitmapInfoHeader& h = bitmapInfo_.BmpHeader;
        h.biSize = 40;
        h.biWidth = width;
        h.biHeight = height;
        h.biPlanes = 1;
        h.biBitCount = static_cast<uint16_t>(bits);
        h.biCompression = 0;
        scanLineSize_ = static_cast<int32_t>(scan);
        h.biSizeImage = static_cast<uint32_t>(total);
        h.biClrImportant = 0;
        // The resolution is never left at zero here; a zero for either axis takes the screen's
        // value.
        uint16_t xdpi = xDotsPerInch ? xDotsPerInch : ScreenDotsPerInch();
        uint16_t ydpi = yDotsPerInch ? yDotsPerInch : ScreenDotsPerInch();
        h.biXPelsPerMeter = DotsPerInchToPelsPerMeter(xdpi);
        h.biYPelsPerMeter = DotsPerInchToPelsPerMeter(ydpi);

        buffer_ = PixelBuffer::Allocate(static_cast<size_t>(total), clearNewPixels_);
        // Without clearing, only the padding after each row is zeroed, as the caller writes pixels
        // and not padding. A 1-bit row of 10 pixels uses 2 of its 4 bytes, so 2 are cleared.
        if (!clearNewPixels_) {
            size_t used = (static_cast<size_t>(width) * bits + 7) / 8;
            if (used < scan)
                for (int y = 0; y < height; ++y) std::memset(buffer_->Data() + y * scan + used, 0, scan - used);
        }
        BindAccessors();

        palette_ = TMaxLogPalette{};
        palette_.palVersion = 0x300;
        // SetPalette does nothing on an empty image, so it has to come after the buffer is
        // allocated. It also creates the colour mapper, which a true-colour image goes without.
        if (source) {
            SetPalette(*source);
        } else {
            h.biClrUsed = 0;
        }
    } catch (...) {
        // Leaves no half-built image with a header but no pixels.
        Clear();
        throw;
    }
}

void TDibGraphic::NewImageForOverwrite(int width, int height, TImageFormat format, const TMaxLogPalette* palette,
                                       uint16_t xDotsPerInch, uint16_t yDotsPerInch) {
    // The flag is a member because NewImage is virtual with a fixed signature; this way the
    // request also reaches the base through an override. It has to be restored on both paths, or
    // later images would start with uninitialised pixels.
    clearNewPixels_ = false;
    try {
        NewImage(width, height, format, palette, xDotsPerInch, yDotsPerInch);
    } catch (...) {
        clearNewPixels_ = true;
        throw;
    }
    clearNewPixels_ = true;
}

// Does nothing for a true-colour or empty image. Pixels keep their indices, so their visible
// colours change with the entries.
void TDibGraphic::SetPalette(const TMaxLogPalette& palette) {
    if (!IsPaletteFormat(imageFormat_) || IsEmpty()) return;
    // The count comes from the caller's structure, and the cap keeps the copy inside the 256-entry
    // array.
    int count = std::min<int>(palette.palNumEntries, 256);
    palette_ = TMaxLogPalette{};
    palette_.palVersion = 0x300;
    palette_.palNumEntries = static_cast<uint16_t>(count);
    std::memcpy(palette_.palPalEntry, palette.palPalEntry, sizeof(TPaletteEntry) * count);
    bitmapInfo_.BmpHeader.biClrUsed = static_cast<uint32_t>(count);
    // The header wants blue first, the reverse of the palette entry. All 256 quads are rewritten
    // so that nothing of a longer earlier palette remains.
    for (int i = 0; i < 256; ++i) {
        const TPaletteEntry& e = palette_.palPalEntry[i];
        bitmapInfo_.Palette[i] = i < count ? TRgbQuad{e.peBlue, e.peGreen, e.peRed, 0} : TRgbQuad{};
    }
    // The mapper points at this object's palette_, whose address does not change, so an existing
    // one only needs its cache emptied.
    if (!converter_)
        converter_ = std::make_unique<TRgbToPaletteConverter>(&palette_);
    else
        converter_->ResetCache();
}

void TDibGraphic::Detach() {
    // Copies only while another image holds the same buffer; that image keeps the old one
    // untouched.
    if (buffer_ && buffer_.use_count() > 1) buffer_ = PixelBuffer::Copy(*buffer_);
}

// A pointer taken from ConstBits or ConstScanLine before this call may still refer to the shared
// buffer and will not show later writes.
uint8_t* TDibGraphic::Bits() {
    if (!buffer_) return nullptr;
    Detach();
    return buffer_->Data();
}

TRgb TDibGraphic::PaletteColor(int index) const {
    // An index outside the table gives black instead of reading past it.
    if (index < 0 || index >= 256) return TRgb{};
    const TPaletteEntry& e = palette_.palPalEntry[index];
    // Entries beyond the count were zeroed when the palette was set: black.
    return MakeRgb(e.peRed, e.peGreen, e.peBlue);
}

// Neither the coordinates nor the presence of pixels is checked; x and y must lie inside a
// non-empty image, as for the other pixel methods below.
TRgb TDibGraphic::GetRGB(int x, int y) const {
    int v = getPixel_(ConstScanLine(y), x);
    if (imageFormat_ == ifTrueColor) return TRgb::FromValue(static_cast<uint32_t>(v));
    return PaletteColor(v);
}

// In a palette image the nearest entry is stored, so GetRGB may return a different colour from the
// one set. True colour drops the filler byte.
void TDibGraphic::SetRGB(int x, int y, TRgb rgb) {
    if (imageFormat_ == ifTrueColor)
        setPixel_(GetScanLine(y), x, static_cast<int>(rgb.Value() & 0xFFFFFF));
    else
        setPixel_(GetScanLine(y), x, converter_->GetIndex(rgb));
}

uint8_t TDibGraphic::GetPaletteIndex(int x, int y) const {
    if (imageFormat_ == ifTrueColor) throw EOrmelinError("The image does not have a palette");
    return static_cast<uint8_t>(getPixel_(ConstScanLine(y), x));
}

void TDibGraphic::SetPaletteIndex(int x, int y, uint8_t index) {
    if (imageFormat_ == ifTrueColor) throw EOrmelinError("The image does not have a palette");
    // An index too large for the depth is cut down by the writer: a 4-bit image stores 18 as 2.
    setPixel_(GetScanLine(y), x, index);
}

void TDibGraphic::Fill(TRgb color) {
    if (IsEmpty()) return;
    // Asking for the first row already gives the image its own pixels, so this pointer stays valid
    // through the later GetScanLine calls. Only one row is set by colour; the others are copied
    // from it, padding included.
    uint8_t* first = GetScanLine(0);
    for (int x = 0; x < Width(); ++x) SetRGB(x, 0, color);
    for (int y = 1; y < Height(); ++y) std::memcpy(GetScanLine(y), first, static_cast<size_t>(scanLineSize_));
}

uint16_t TDibGraphic::XDotsPerInch() const { return PelsPerMeterToDotsPerInch(bitmapInfo_.BmpHeader.biXPelsPerMeter); }
uint16_t TDibGraphic::YDotsPerInch() const { return PelsPerMeterToDotsPerInch(bitmapInfo_.BmpHeader.biYPelsPerMeter); }
// Changes only the recorded resolution; no pixel is resampled. Unlike in NewImage, 0 is stored as
// 0.
void TDibGraphic::SetXDotsPerInch(uint16_t dpi) {
    bitmapInfo_.BmpHeader.biXPelsPerMeter = DotsPerInchToPelsPerMeter(dpi);
}
void TDibGraphic::SetYDotsPerInch(uint16_t dpi) {
    bitmapInfo_.BmpHeader.biYPelsPerMeter = DotsPerInchToPelsPerMeter(dpi);
}

// ---------------------------------------------------------------------------
// Frames

void TDibGraphic::AddFrame(std::unique_ptr<TDibGraphic> frame) { frames_.push_back(std::move(frame)); }

void TDibGraphic::ClearFrames() { frames_.clear(); }

// Frames are numbered from 1. The reference lasts until the frames are cleared.
TDibGraphic& TDibGraphic::GetFrame(int frameNo) {
    if (frameNo < 1 || frameNo > FrameCount()) throw EOrmelinError(Format("Frame %d does not exist", frameNo));
    return *frames_[static_cast<size_t>(frameNo - 1)];
}

void TDibGraphic::SetCurrentFrame(int frameNo) {
    if (frameNo == currentFrame_) return;
    // The frame's picture is copied into this image and shares its pixels until either is written,
    // so drawing here does not alter the stored frame.
    AssignImage(GetFrame(frameNo));
    Changed();
    currentFrame_ = frameNo;
}

void TDibGraphic::Changed() {
    // Set before the handler runs, so OnChange already sees the image as modified.
    Modified = true;
    if (OnChange) OnChange(this);
}

void TDibGraphic::SetTransparent(bool value) {
    if (transparent_ != value) {
        transparent_ = value;
        Changed();
    }
}

// ---------------------------------------------------------------------------
// Copying

void TDibGraphic::AssignImage(const TDibGraphic& source) {
    // A source without pixels leaves this image as it was; only Assign with null empties it.
    if (&source == this || source.Width() < 1 || source.Height() < 1) return;
    ShareImage(source);
}

void TDibGraphic::ShareImage(const TDibGraphic& source) {
    // Whichever image writes first makes its own copy of the pixels.
    auto pixels = source.buffer_;
    // The local reference taken above keeps the pixels alive while this image lets go of its own
    // state.
    Clear();
    imageFormat_ = source.imageFormat_;
    bitmapInfo_ = source.bitmapInfo_;
    palette_ = source.palette_;
    scanLineSize_ = source.scanLineSize_;
    buffer_ = std::move(pixels);
    BindAccessors();
    // A new mapper is needed because the source's points at the source's palette, which may change
    // or be destroyed on its own.
    if (IsPaletteFormat(imageFormat_)) converter_ = std::make_unique<TRgbToPaletteConverter>(&palette_);
}

void TDibGraphic::AssignFrames(const TDibGraphic& source) {
    // Clearing the frames first would destroy the very list being copied.
    if (&source == this) return;
    ClearFrames();
    for (const auto& frame : source.frames_) {
        // Each copy keeps its frame's own class. Only the picture is taken over, not the frame's
        // metadata or any frames it has itself.
        auto copy = frame->CreateNew();
        copy->AssignImage(*frame);
        AddFrame(std::move(copy));
    }
}

// Carries over picture, frames, source document and metadata. Event handlers, loading options and
// transparency settings remain those of this object.
void TDibGraphic::Assign(const TDibGraphic* source) {
    if (!source) {
        Clear();
        ClearFrames();
        SourceDocument.reset();
        Metadata.reset();
        return;
    }
    AssignImage(*source);
    AssignFrames(*source);
    if (source != this) {
        SourceDocument = source->SourceDocument;
        Metadata = source->Metadata;
    }
}

void TDibGraphic::AssignTo(TDibGraphic* dest) const {
    if (!dest) throw EOrmelinError("Cannot assign a TDibGraphic to a nil");
    dest->Assign(this);
}

// ---------------------------------------------------------------------------
// The format-class contract: base behaviours

bool TDibGraphic::HasFormatSignature(TStream&) { return false; }
int TDibGraphic::GetImageCount(TStream&) { return 1; }
void TDibGraphic::SingleLoadFromStream(TStream&, int) {}
void TDibGraphic::SaveToStream(TStream&) {}

// The default for formats holding one picture; MultiSaveToStream gets here from the second image
// on.
void TDibGraphic::AppendToStream(TStream&) {
    throw EOrmelinError(Format("The %s format does not support multiple images", ClassName()));
}

void TDibGraphic::AssignImageNo(int imageNo, const TGetGraphicMethod& onGetGraphic) {
    bool freeGraphic = false;
    TDibGraphic* graphic = onGetGraphic(imageNo, freeGraphic);
    // Ownership is taken before Assign, so the image is freed even if copying raises. Freeing it
    // afterwards does no harm to pixels now shared with this object. A null graphic clears this
    // image.
    std::unique_ptr<TDibGraphic> owned(freeGraphic ? graphic : nullptr);
    Assign(graphic);
}

// The first image starts the file and later ones are appended. Each passes through this object,
// which ends up holding the last one; a count of 0 writes nothing.
void TDibGraphic::MultiSaveToStream(TStream& stream, int imageCount, const TGetGraphicMethod& onGetGraphic) {
    for (int i = 1; i <= imageCount; ++i) {
        AssignImageNo(i, onGetGraphic);
        if (i == 1)
            SaveToStream(stream);
        else
            AppendToStream(stream);
    }
}

std::unique_ptr<TDibGraphic> TSourceDocument::LoadPage(int pageNo) const {
    auto page = NewReader();
    TMemoryStream stream(Bytes);
    // The page number must be set before loading, because LoadFromStream hands it to the format's
    // reader.
    page->ImageToLoad = pageNo;
    page->LoadFromStream(stream);
    return page;
}

void TDibGraphic::SaveDocumentToStream(TStream& stream, const TSourceDocument& document) {
    if (!HoldsSeveralImages())
        throw EOrmelinError(Format("The %s format does not support multiple images", ClassName()));
    // MultiSaveToStream takes each page into this object in turn, so the
    // shown page is kept aside first (sharing its pixels).
    auto shown = CreateNew();
    shown->Assign(this);
    MultiSaveToStream(stream, document.PageCount, [&](int pageNo, bool& freeGraphic) -> TDibGraphic* {
        // The page on show is written as it stands in memory, edits included. It belongs to the
        // local pointer, so the saver must not delete it.
        if (pageNo == document.PageNo) {
            freeGraphic = false;
            return shown.get();
        }
        freeGraphic = true;
        // Ownership passes to AssignImageNo, which deletes the page once it is copied, so only one
        // freshly decoded page is held at a time.
        return document.LoadPage(pageNo).release();
    });
}

void TDibGraphic::LoadFromStream(TStream& stream) {
    int64_t start = 0;
    int count = 1;
    if (MultiLoad) {
        start = stream.Position();
        count = GetImageCount(stream);
        // Counting may have moved the stream, so it goes back to the start. The single picture is
        // then loaded directly with no frames, and MultiLoad stays off for later loads too.
        if (count == 1) {
            MultiLoad = false;
            stream.SetPosition(start);
        }
    }
    if (MultiLoad) {
        for (int i = 1; i <= count; ++i) {
            auto frame = CreateNew();
            // Each reader starts from the same position and finds image i from there, wherever the
            // previous one stopped.
            stream.SetPosition(start);
            frame->SingleLoadFromStream(stream, i);
            AddFrame(std::move(frame));
        }
        // Shows the first frame by sharing its pixels, so the picture is not held twice.
        SetCurrentFrame(1);
    } else {
        SingleLoadFromStream(stream, ImageToLoad);
    }
}

void TDibGraphic::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, FileMode::OpenRead);
    LoadFromStream(stream);
}

void TDibGraphic::SaveToFile(const std::string& fileName) {
    WriteFileSafely(fileName, [this](TStream& s) { SaveToStream(s); });
}

void TDibGraphic::AppendToFile(const std::string& fileName) {
    // Opened in place for reading and writing, since the pictures already in the file have to
    // stay.
    TFileStream stream(fileName, FileMode::OpenReadWrite);
    AppendToStream(stream);
}

void TDibGraphic::MultiSaveToFile(const std::string& fileName, int imageCount, const TGetGraphicMethod& onGetGraphic) {
    WriteFileSafely(fileName, [&](TStream& s) { MultiSaveToStream(s, imageCount, onGetGraphic); });
}

// A class that does not override GetImageCount reports 1 for any file that can be opened.
int TDibGraphic::GetImageCountFromFile(const std::string& fileName) {
    TFileStream stream(fileName, FileMode::OpenRead);
    return GetImageCount(stream);
}

}  // namespace sw
