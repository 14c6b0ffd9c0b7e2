#include "formats/metafile/wmf_player.h"

#include <libwmf/ipa.h>
#include <libwmf/macro.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "formats/bmp/dib.h"
#include "formats/metafile/metafile_libraries.h"
#include "formats/metafile/metafile_records.h"
#include "image/byte_order.h"
#include "image/exceptions.h"

namespace sw {

namespace {

// The record WithBackground adds, in words.
constexpr uint32_t kBackgroundRecordWords = 9;

// Records that set up state (modes, colours, mapping) without drawing.
bool IsWmfStateRecord(uint16_t function) {
    switch (function) {
        case 0x0102:
        case 0x0103:
        case 0x0104:
        case 0x0105:
        case 0x0106:
        case 0x0107:
        case 0x0108:
        case 0x012E:
        case 0x0201:
        case 0x0209:
        case 0x020A:
        case 0x020D:
        case 0x020E:
        case 0x0231: return true;
    }
    return false;
}

// The metafile with its area painted in `colour` before anything else is
// drawn: libwmf's renderer starts every picture white, and a picture that
// is to be seen on another colour cannot be told apart from white drawing
// afterwards. The brush lives between SaveDC and RestoreDC and is deleted
// again, so the metafile's own objects keep their numbers.
std::vector<uint8_t> WithBackground(const std::vector<uint8_t>& data, size_t headerAt, size_t insertAt,
                                    const double area[4], TRgb colour) {
    std::vector<uint8_t> records;
    auto record = [&records](uint16_t function, std::initializer_list<int> words) {
        const uint32_t size = 3 + static_cast<uint32_t>(words.size());
        AppendLe32(records, size);
        AppendLe16(records, function);
        for (int w : words) AppendLe16(records, static_cast<uint32_t>(w));
    };
    const auto l = static_cast<int>(std::floor(area[0])), t = static_cast<int>(std::floor(area[1]));
    const auto w = static_cast<int>(std::ceil(area[2])) - l, h = static_cast<int>(std::ceil(area[3])) - t;
    const uint32_t colorRef = RgbToColor(colour);
    record(0x001E, {});                                                                             // SaveDC
    record(0x02FC, {0, static_cast<int>(colorRef & 0xFFFF), static_cast<int>(colorRef >> 16), 0});  // solid brush
    record(0x012D, {0});                                                                            // SelectObject
    record(0x061D, {0x0021, 0x00F0, h, w, t, l});                                                   // PatBlt PATCOPY
    record(0x0127, {-1});                                                                           // RestoreDC
    record(0x01F0, {0});                                                                            // DeleteObject

    std::vector<uint8_t> out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(insertAt));
    out.insert(out.end(), records.begin(), records.end());
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(insertAt), data.end());
    uint8_t* header = out.data() + headerAt;
    const uint32_t words = LoadLe32(header + 6) + static_cast<uint32_t>(records.size() / 2);
    for (int i = 0; i < 4; ++i) header[6 + i] = static_cast<uint8_t>(words >> (8 * i));
    const uint32_t largest = std::max(LoadLe32(header + kWmfLargestRecordAt), kBackgroundRecordWords);
    for (int i = 0; i < 4; ++i) header[kWmfLargestRecordAt + i] = static_cast<uint8_t>(largest >> (8 * i));
    if (LoadLe16(header + 10) == 0) header[10] = 1;
    return out;
}

// libwmf's gd picture, as far as freeing it needs. libwmf hands the picture
// it played into over to its caller but exports no way to free it, so each
// played metafile would keep its whole picture for the life of the
// program. gd allocates with malloc: the picture is freed here as gd itself
// frees one, once the layout below is seen to match (the pixels libwmf
// reports, the picture's size and its row table are where the layout puts
// them); otherwise it is left alone.
constexpr int kGdMaxColors = 256;
struct TGdClipRectangle {
    int Left, Top, Right, Bottom;
};
struct TGdClipSet {
    int Max;
    int Count;
    TGdClipRectangle* List;
};
struct TGdPicture {
    unsigned char** Pixels;
    int Width;
    int Height;
    int ColorsTotal;
    int Red[kGdMaxColors], Green[kGdMaxColors], Blue[kGdMaxColors], Open[kGdMaxColors];
    int Transparent;
    int* PolyInts;
    int PolyAllocated;
    TGdPicture* Brush;
    TGdPicture* Tile;
    int BrushColorMap[kGdMaxColors], TileColorMap[kGdMaxColors];
    int StyleLength;
    int StylePos;
    int* Style;
    int Interlace;
    int Thick;
    int Alpha[kGdMaxColors];
    int TrueColor;
    int** Rows;
    int AlphaBlendingFlag;
    int SaveAlphaFlag;
    TGdClipSet* Clip;
    int* TruePixels;  // the rows' one block
};

void FreeGdPicture(void* gdPicture, const int* pixels, int width, int height) {
    auto* picture = static_cast<TGdPicture*>(gdPicture);
    if (!pixels || picture->TruePixels != pixels || picture->TrueColor != 1 || picture->Pixels ||
        picture->Width != width || picture->Height != height || width < 1 || height < 1 || !picture->Rows ||
        picture->Rows[0] != pixels || picture->Rows[height - 1] != pixels + size_t(height - 1) * size_t(width))
        return;
    if (picture->Clip) {
        std::free(picture->Clip->List);
        std::free(picture->Clip);
    }
    std::free(picture->TruePixels);
    std::free(picture->Rows);
    std::free(picture->PolyInts);
    std::free(picture->Style);
    std::free(picture);
}

// libwmf's gd renderer strokes a pen wider than a pixel by stamping a
// square nib of the pen's size, allocated whole, at every pixel of the
// line: a pen of W pixels costs W * W per pixel drawn, and a few bytes of
// a pen record could ask for a nib of gigabytes and hours of stamping. A
// nib twice as wide as the picture covers it from any point of it, so no
// nib needs to be larger; beyond that each stroke is held to about
// kNibBudget pixels stamped along the picture's width and height, which
// thins only pens of a hundred pixels and more on large pictures.
constexpr double kNibBudget = double(1 << 24);

double NibBound(double width, double height) {
    return std::max(1.0,
                    std::min(2 * std::max(width, height) + 2, std::floor(std::sqrt(kNibBudget / (width + height)))));
}

// The renderer's drawing entries, each called with the current pen held to
// NibBound for the drawing's scale and given back unchanged afterwards.
// Set by the session whose Play is on this thread.
struct TNibGuard {
    wmfFunctionReference Drawing{};
    wmf_gd_t* Device = nullptr;

    template <typename TRecord>
    void Call(void (*draw)(wmfAPI*, TRecord*), wmfAPI* api, TRecord* record) const {
        wmfPen* pen = record && record->dc ? WMF_DC_PEN(record->dc) : nullptr;
        if (!pen) return draw(api, record);
        const double pixelsPerUnitX = Device->width / std::fabs(double(Device->bbox.BR.x) - Device->bbox.TL.x);
        const double pixelsPerUnitY = Device->height / std::fabs(double(Device->bbox.BR.y) - Device->bbox.TL.y);
        const double bound = NibBound(Device->width, Device->height);
        const double width = pen->width, height = pen->height;
        if (std::isfinite(pixelsPerUnitX) && std::fabs(width) * pixelsPerUnitX > bound)
            pen->width = std::copysign(bound / pixelsPerUnitX, width);
        if (std::isfinite(pixelsPerUnitY) && std::fabs(height) * pixelsPerUnitY > bound)
            pen->height = std::copysign(bound / pixelsPerUnitY, height);
        draw(api, record);
        pen->width = width;
        pen->height = height;
    }
};
thread_local const TNibGuard* playingGuard = nullptr;

template <auto Member, typename TRecord>
void GuardedDraw(wmfAPI* api, TRecord* record) {
    playingGuard->Call(playingGuard->Drawing.*Member, api, record);
}

// Puts the guarded entries in place of the renderer's own, kept in `guard`.
void GuardNibs(wmfAPI* api, TNibGuard& guard) {
    auto* drawing = static_cast<wmfFunctionReference*>(api->function_reference);
    guard.Drawing = *drawing;
    guard.Device = WMF_GD_GetData(api);
    auto wrap = [](auto& entry, auto guarded) {
        if (entry) entry = guarded;
    };
    wrap(drawing->draw_pie, &GuardedDraw<&wmfFunctionReference::draw_pie, wmfDrawArc_t>);
    wrap(drawing->draw_chord, &GuardedDraw<&wmfFunctionReference::draw_chord, wmfDrawArc_t>);
    wrap(drawing->draw_arc, &GuardedDraw<&wmfFunctionReference::draw_arc, wmfDrawArc_t>);
    wrap(drawing->draw_ellipse, &GuardedDraw<&wmfFunctionReference::draw_ellipse, wmfDrawArc_t>);
    wrap(drawing->draw_line, &GuardedDraw<&wmfFunctionReference::draw_line, wmfDrawLine_t>);
    wrap(drawing->poly_line, &GuardedDraw<&wmfFunctionReference::poly_line, wmfPolyLine_t>);
    wrap(drawing->draw_polygon, &GuardedDraw<&wmfFunctionReference::draw_polygon, wmfPolyLine_t>);
    wrap(drawing->draw_polypolygon, &GuardedDraw<&wmfFunctionReference::draw_polypolygon, wmfPolyPoly_t>);
    wrap(drawing->draw_rectangle, &GuardedDraw<&wmfFunctionReference::draw_rectangle, wmfDrawRectangle_t>);
}

// One libwmf session over the bytes, scanned; destroyed on every path. It
// keeps its own copy of the bytes: libwmf reads them until the session
// ends, and callers often hand over a temporary.
class TWmfSession {
public:
    explicit TWmfSession(std::vector<uint8_t> bytes) : lib_(Library<TWmfLibrary>()), data_(std::move(bytes)) {
        const std::vector<uint8_t>& data = data_;
        wmfAPI_Options options{};
        options.function = lib_.wmf_gd_function;
        unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (lib_.wmf_api_create(&api_, flags, &options) != wmf_E_None) {
            if (api_) lib_.wmf_api_destroy(api_);
            api_ = nullptr;
            throw EInvalidGraphic(kInvalidMetafile);
        }
        // A constructor that throws runs no destructor: the session, and
        // whatever the scan allocated for the data, is closed here.
        try {
            // libwmf only reads the buffer it is given.
            Check(lib_.wmf_mem_open(api_, const_cast<unsigned char*>(data.data()), static_cast<long>(data.size())));
            opened_ = true;
            Check(lib_.wmf_scan(api_, 0, &bbox_));
        } catch (...) {
            Close();
            throw;
        }
    }
    ~TWmfSession() { Close(); }
    TWmfSession(const TWmfSession&) = delete;
    TWmfSession& operator=(const TWmfSession&) = delete;

    // The logical size libwmf found (the header's box for a placeable file).
    void LogicalSize(float& width, float& height) { Check(lib_.wmf_size(api_, &width, &height)); }
    // What the scan found drawn: left, top, right, bottom.
    void DrawnArea(double area[4]) const {
        area[0] = bbox_.TL.x, area[1] = bbox_.TL.y, area[2] = bbox_.BR.x, area[3] = bbox_.BR.y;
    }

    // Plays into a gd picture of width x height; its pixels are 0xAARRGGBB
    // words with gd's 7-bit alpha (0 opaque, 127 clear), top row first.
    // `area` is the part of the drawing that fills the picture, in
    // libwmf's coordinates; null for what the scan found drawn.
    const int* Play(int width, int height, const wmfD_Rect* area) {
        wmf_gd_t* device = WMF_GD_GetData(api_);
        device->type = wmf_gd_image;
        device->width = static_cast<unsigned int>(width);
        device->height = static_cast<unsigned int>(height);
        playedWidth_ = width;
        playedHeight_ = height;
        device->bbox = area ? *area : bbox_;
        GuardNibs(api_, guard_);
        playingGuard = &guard_;
        const wmf_error_t played = lib_.wmf_play(api_, 0, &bbox_);
        playingGuard = nullptr;
        Check(played);
        const int* pixels = device->gd_image ? lib_.wmf_gd_image_pixels(device->gd_image) : nullptr;
        if (!pixels) throw EInvalidGraphic(kInvalidMetafile);
        return pixels;
    }

private:
    void Close() {
        void* picture = api_ ? WMF_GD_GetData(api_)->gd_image : nullptr;
        if (opened_) lib_.wmf_mem_close(api_);
        if (api_) lib_.wmf_api_destroy(api_);
        if (picture) FreeGdPicture(picture, lib_.wmf_gd_image_pixels(picture), playedWidth_, playedHeight_);
        opened_ = false;
        api_ = nullptr;
    }
    void Check(wmf_error_t error) {
        if (error != wmf_E_None || api_->err != wmf_E_None) throw EInvalidGraphic(kInvalidMetafile);
    }

    const TWmfLibrary& lib_;
    const std::vector<uint8_t> data_;
    wmfAPI* api_ = nullptr;
    bool opened_ = false;
    wmfD_Rect bbox_{};
    TNibGuard guard_;
    int playedWidth_ = 0;
    int playedHeight_ = 0;
};

// libwmf's gd renderer resamples every bitmap it draws, even at its own
// size, which moves colours by a level or two. A WMF whose only drawing is
// one bitmap covering the whole picture at 1:1 (what EPS previews hold) is
// therefore copied straight from its DIB: the picture is that bitmap.
bool CopyWholePictureBitmap(const std::vector<uint8_t>& data, size_t firstRecord, TDibGraphic& image) {
    const uint8_t* p = data.data();
    const size_t size = data.size();
    const uint8_t* dib = nullptr;
    size_t dibSize = 0;
    for (size_t at = firstRecord; at + 6 <= size;) {
        const uint32_t words = LoadLe32(p + at);
        const uint16_t function = LoadLe16(p + at + 4);
        if (words < 3 || words > (size - at) / 2) return false;
        const uint8_t* params = p + at + 6;
        const size_t paramBytes = size_t{words} * 2 - 6;
        if (function == 0x0000) break;
        if (function == 0x0F43 || function == 0x0B41) {  // StretchDIB, DIBStretchBlt
            // StretchDIB carries a colour-usage word after the raster operation.
            const size_t fixed = function == 0x0F43 ? 22 : 20;
            if (dib || paramBytes < fixed + 40 || LoadLe32(params) != 0x00CC0020) return false;
            const uint8_t* q = params + (function == 0x0F43 ? 6 : 4);
            const auto srcH = static_cast<int16_t>(LoadLe16(q)), srcW = static_cast<int16_t>(LoadLe16(q + 2));
            const auto ySrc = static_cast<int16_t>(LoadLe16(q + 4)), xSrc = static_cast<int16_t>(LoadLe16(q + 6));
            const auto dstH = static_cast<int16_t>(LoadLe16(q + 8)), dstW = static_cast<int16_t>(LoadLe16(q + 10));
            const auto yDst = static_cast<int16_t>(LoadLe16(q + 12)), xDst = static_cast<int16_t>(LoadLe16(q + 14));
            if (function == 0x0F43 && LoadLe16(params + 4) != 0) return false;  // palette indexes
            if (xSrc || ySrc || xDst || yDst || srcW != image.Width() || dstW != image.Width() ||
                srcH != image.Height() || dstH != image.Height())
                return false;
            dib = params + fixed;
            dibSize = paramBytes - fixed;
        } else if (function != 0x020B && function != 0x020C && function != 0x0103 && function != 0x020D &&
                   function != 0x020E) {
            return false;
        }
        at += size_t{words} * 2;
    }
    if (!dib) return false;
    TDibInfoHeader header;
    if (!ParseDibInfoHeader(dib, dibSize, header)) return false;
    const int32_t width = header.Width, height = header.Height;
    const int bits = header.BitCount;
    if (header.HeaderSize < 40 || header.Compression != bcRgb || width != image.Width() || height != image.Height() ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 24))
        return false;
    const TDibRowLayout layout = PackedDibLayout(header, dib);
    const size_t stride = DibStride(uint32_t(width), bits);
    const uint8_t* rows = layout.Quads + 4 * size_t{layout.Colors};
    if (header.HeaderSize + 4 * size_t{layout.Colors} + stride * height > dibSize) return false;
    for (int y = 0; y < height; ++y)
        ExpandDibRow(rows + stride * (height - 1 - y), width, layout, image.GetScanLine(y), 3);
    return true;
}

void BlendGdPixels(const int* pixels, TDibGraphic& image) {
    const int width = image.Width();
    for (int y = 0; y < image.Height(); ++y) {
        uint8_t* row = image.GetScanLine(y);
        const int* src = pixels + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            auto p = static_cast<uint32_t>(src[x]);
            int alpha = 127 - static_cast<int>((p >> 24) & 0x7F);
            if (alpha == 0) continue;
            uint8_t* d = row + 3 * x;
            uint8_t s[3] = {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16)};
            for (int c = 0; c < 3; ++c)
                d[c] = alpha == 127 ? s[c] : static_cast<uint8_t>((s[c] * alpha + d[c] * (127 - alpha) + 63) / 127);
        }
    }
}

}  // namespace

// The window a plain WMF sets before it draws (its logical coordinate
// space); false when it draws without setting one.
bool FindWmfWindow(const uint8_t* p, size_t size, size_t first, int& left, int& top, int& width, int& height,
                   size_t& setUpEnd) {
    bool haveExtent = false;
    left = top = 0;
    size_t at = first;
    setUpEnd = first;
    while (at + 6 <= size) {
        const uint32_t words = LoadLe32(p + at);
        const uint16_t function = LoadLe16(p + at + 4);
        if (words < 3 || words > (size - at) / 2) break;
        if (function == 0x020B && words >= 5) {  // SetWindowOrg: y, x
            top = static_cast<int16_t>(LoadLe16(p + at + 6));
            left = static_cast<int16_t>(LoadLe16(p + at + 8));
        } else if (function == 0x020C && words >= 5) {  // SetWindowExt: height, width
            height = static_cast<int16_t>(LoadLe16(p + at + 6));
            width = static_cast<int16_t>(LoadLe16(p + at + 8));
            haveExtent = true;
        } else if (!IsWmfStateRecord(function)) {
            break;
        }
        at += size_t{words} * 2;
        setUpEnd = at;
    }
    return haveExtent && width != 0 && height != 0;
}

bool IsPlainWmfHeader(const uint8_t* p, size_t size) {
    if (size < 18) return false;
    uint16_t type = LoadLe16(p), headerWords = LoadLe16(p + 2), version = LoadLe16(p + 4);
    return (type == 1 || type == 2) && headerWords == 9 && (version == 0x100 || version == 0x300);
}

// A plain WMF has no physical size. Its logical units are taken as pixels,
// which keeps an EPS preview's bitmap at its own size; a drawing of a
// million square units or more is in twips, as libwmf reads such files.
int64_t PlainWmfPixels(int64_t units, int64_t otherUnits, int dpi) {
    const int64_t a = std::abs(units), b = std::abs(otherUnits);
    return a * b < int64_t{1024} * 1024 ? a : MulDiv(a, dpi, 1440);
}

// libwmf allocates the header's largest record before reading any: a
// header claiming more than the file holds is damage.
void CheckLargestRecord(const std::vector<uint8_t>& data, size_t headerAt) {
    if (uint64_t{LoadLe32(data.data() + headerAt + kWmfLargestRecordAt)} * 2 > data.size() - headerAt)
        throw EInvalidGraphic(kInvalidMetafile);
}

void WmfDrawnSize(const std::vector<uint8_t>& data, float& width, float& height) {
    TWmfSession session(data);
    session.LogicalSize(width, height);
}

void PlayWmf(const std::vector<uint8_t>& data, bool placeable, const double* knownArea, TRgb background,
             TDibGraphic& image) {
    const size_t headerAt = placeable ? 22 : 0;
    if (CopyWholePictureBitmap(data, headerAt + 18, image)) return;
    double area[4] = {};
    if (knownArea) {
        std::copy(knownArea, knownArea + 4, area);
    } else {
        TWmfSession scan(data);
        scan.DrawnArea(area);
    }
    int l, t, w, h;
    size_t setUpEnd = headerAt + 18;
    FindWmfWindow(data.data(), data.size(), headerAt + 18, l, t, w, h, setUpEnd);
    if (placeable) {
        // libwmf plays a placeable file in coordinates of its own, not
        // the header's; painting the header's box first makes the scan
        // find it, so a drawing on part of the box keeps its place.
        TWmfSession session(WithBackground(data, headerAt, setUpEnd, area, background));
        BlendGdPixels(session.Play(image.Width(), image.Height(), nullptr), image);
        return;
    }
    const bool white = background == MakeRgb(255, 255, 255);
    TWmfSession session(white ? data : WithBackground(data, headerAt, setUpEnd, area, background));
    wmfD_Rect rect{};
    rect.TL.x = static_cast<float>(area[0]), rect.TL.y = static_cast<float>(area[1]);
    rect.BR.x = static_cast<float>(area[2]), rect.BR.y = static_cast<float>(area[3]);
    BlendGdPixels(session.Play(image.Width(), image.Height(), &rect), image);
}

}  // namespace sw
