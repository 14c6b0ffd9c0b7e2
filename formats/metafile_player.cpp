#include "formats/metafile_player.h"

#include <dlfcn.h>
#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "image/exceptions.h"

namespace sw {

namespace {

constexpr const char* kInvalidMetafile = "Metafile is not valid";
// Cairo's and gd's limit on either side of a picture.
constexpr int kMaxSide = 32767;
// The most true-colour pixel bytes a metafile is played into, as the other
// readers cap what a file may claim. A metafile's size costs it nothing: a
// 60-byte file can ask for any picture, and the renderers need half as much
// again as the picture itself.
constexpr uint64_t kMaxPixelBytes = uint64_t{64} << 20;
// Where the plain WMF header keeps the size of its largest record, in
// 16-bit words: libwmf allocates that much before it reads a record.
constexpr size_t kWmfLargestRecordAt = 12;
// The record WithBackground adds, in words.
constexpr uint32_t kBackgroundRecordWords = 9;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr int kHundredthMmPerInch = 2540;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
int32_t Le32s(const uint8_t* p) { return static_cast<int32_t>(Le32(p)); }

// a * b / c rounded to nearest, halves away from zero.
int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
    int64_t n = a * b;
    return n >= 0 ? (n + c / 2) / c : -((-n + c / 2) / c);
}

// Records that set up state (modes, colours, mapping) without drawing.
bool IsWmfStateRecord(uint16_t function) {
    switch (function) {
        case 0x0102: case 0x0103: case 0x0104: case 0x0105: case 0x0106: case 0x0107: case 0x0108:
        case 0x012E: case 0x0201: case 0x0209: case 0x020A: case 0x020D: case 0x020E: case 0x0231:
            return true;
    }
    return false;
}

// A plain WMF has no physical size. Its logical units are taken as pixels,
// which keeps an EPS preview's bitmap at its own size; a drawing of a
// million square units or more is in twips, as libwmf reads such files.
int64_t PlainWmfPixels(int64_t units, int64_t otherUnits, int dpi) {
    const int64_t a = std::abs(units), b = std::abs(otherUnits);
    return a * b < int64_t{1024} * 1024 ? a : MulDiv(a, dpi, 1440);
}

// The window a plain WMF sets before it draws (its logical coordinate
// space); false when it draws without setting one.
bool FindWmfWindow(const uint8_t* p, size_t size, size_t first, int& left, int& top, int& width, int& height,
                   size_t& setUpEnd) {
    bool haveExtent = false;
    left = top = 0;
    size_t at = first;
    setUpEnd = first;
    while (at + 6 <= size) {
        const uint32_t words = Le32(p + at);
        const uint16_t function = Le16(p + at + 4);
        if (words < 3 || words > (size - at) / 2) break;
        if (function == 0x020B && words >= 5) {  // SetWindowOrg: y, x
            top = static_cast<int16_t>(Le16(p + at + 6));
            left = static_cast<int16_t>(Le16(p + at + 8));
        } else if (function == 0x020C && words >= 5) {  // SetWindowExt: height, width
            height = static_cast<int16_t>(Le16(p + at + 6));
            width = static_cast<int16_t>(Le16(p + at + 8));
            haveExtent = true;
        } else if (!IsWmfStateRecord(function)) {
            break;
        }
        at += size_t{words} * 2;
        setUpEnd = at;
    }
    return haveExtent && width != 0 && height != 0;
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
        for (int i = 0; i < 4; ++i) records.push_back(static_cast<uint8_t>(size >> (8 * i)));
        records.push_back(static_cast<uint8_t>(function));
        records.push_back(static_cast<uint8_t>(function >> 8));
        for (int w : words) {
            records.push_back(static_cast<uint8_t>(w));
            records.push_back(static_cast<uint8_t>(w >> 8));
        }
    };
    const auto l = static_cast<int>(std::floor(area[0])), t = static_cast<int>(std::floor(area[1]));
    const auto w = static_cast<int>(std::ceil(area[2])) - l, h = static_cast<int>(std::ceil(area[3])) - t;
    const uint32_t colorRef = RgbToColor(colour);
    record(0x001E, {});                                                                              // SaveDC
    record(0x02FC, {0, static_cast<int>(colorRef & 0xFFFF), static_cast<int>(colorRef >> 16), 0});  // solid brush
    record(0x012D, {0});                                                                             // SelectObject
    record(0x061D, {0x0021, 0x00F0, h, w, t, l});                                                    // PatBlt PATCOPY
    record(0x0127, {-1});                                                                            // RestoreDC
    record(0x01F0, {0});                                                                             // DeleteObject

    std::vector<uint8_t> out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(insertAt));
    out.insert(out.end(), records.begin(), records.end());
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(insertAt), data.end());
    uint8_t* header = out.data() + headerAt;
    const uint32_t words = Le32(header + 6) + static_cast<uint32_t>(records.size() / 2);
    for (int i = 0; i < 4; ++i) header[6 + i] = static_cast<uint8_t>(words >> (8 * i));
    const uint32_t largest = std::max(Le32(header + kWmfLargestRecordAt), kBackgroundRecordWords);
    for (int i = 0; i < 4; ++i) header[kWmfLargestRecordAt + i] = static_cast<uint8_t>(largest >> (8 * i));
    if (Le16(header + 10) == 0) header[10] = 1;
    return out;
}

bool IsPlainWmfHeader(const uint8_t* p, size_t size) {
    if (size < 18) return false;
    uint16_t type = Le16(p), headerWords = Le16(p + 2), version = Le16(p + 4);
    return (type == 1 || type == 2) && headerWords == 9 && (version == 0x100 || version == 0x300);
}

// --- The libraries, opened once on first use ----------------------------------

void* OpenLibrary(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw EInvalidGraphic(Format("Metafile support is not installed (%s)", why ? why : soname));
    }
    return handle;
}

template <typename F>
F Symbol(void* library, const char* name) {
    void* symbol = ::dlsym(library, name);
    if (!symbol) throw EInvalidGraphic(Format("Metafile support is not installed (%s missing)", name));
    return reinterpret_cast<F>(symbol);
}

#define SW_SYMBOL(lib, name) name = Symbol<decltype(&::name)>(lib, #name)

struct TWmfLibrary {
    decltype(&::wmf_api_create) wmf_api_create;
    decltype(&::wmf_api_destroy) wmf_api_destroy;
    decltype(&::wmf_mem_open) wmf_mem_open;
    decltype(&::wmf_mem_close) wmf_mem_close;
    decltype(&::wmf_scan) wmf_scan;
    decltype(&::wmf_size) wmf_size;
    decltype(&::wmf_play) wmf_play;
    decltype(&::wmf_gd_function) wmf_gd_function;
    decltype(&::wmf_gd_image_pixels) wmf_gd_image_pixels;

    TWmfLibrary() {
        void* lib = OpenLibrary("libwmf-0.2.so.7");
        SW_SYMBOL(lib, wmf_api_create);
        SW_SYMBOL(lib, wmf_api_destroy);
        SW_SYMBOL(lib, wmf_mem_open);
        SW_SYMBOL(lib, wmf_mem_close);
        SW_SYMBOL(lib, wmf_scan);
        SW_SYMBOL(lib, wmf_size);
        SW_SYMBOL(lib, wmf_play);
        SW_SYMBOL(lib, wmf_gd_function);
        SW_SYMBOL(lib, wmf_gd_image_pixels);
    }
};

// Set once librsvg is loaded; see __lsan_default_suppressions at the end.
std::atomic<bool> gSvgLibrariesOpened{false};

struct TSvgLibraries {
    decltype(&::emf2svg) emf2svg;
    decltype(&::rsvg_handle_new_from_data) rsvg_handle_new_from_data;
    decltype(&::rsvg_handle_get_intrinsic_size_in_pixels) rsvg_handle_get_intrinsic_size_in_pixels;
    decltype(&::rsvg_handle_render_document) rsvg_handle_render_document;
    decltype(&::g_object_unref) g_object_unref;
    decltype(&::g_error_free) g_error_free;
    decltype(&::cairo_image_surface_create_for_data) cairo_image_surface_create_for_data;
    decltype(&::cairo_surface_status) cairo_surface_status;
    decltype(&::cairo_surface_flush) cairo_surface_flush;
    decltype(&::cairo_surface_destroy) cairo_surface_destroy;
    decltype(&::cairo_create) cairo_create;
    decltype(&::cairo_scale) cairo_scale;
    decltype(&::cairo_destroy) cairo_destroy;

    TSvgLibraries() {
        void* emf = OpenLibrary("libemf2svg.so.1");
        SW_SYMBOL(emf, emf2svg);
        void* rsvg = OpenLibrary("librsvg-2.so.2");
        SW_SYMBOL(rsvg, rsvg_handle_new_from_data);
        SW_SYMBOL(rsvg, rsvg_handle_get_intrinsic_size_in_pixels);
        SW_SYMBOL(rsvg, rsvg_handle_render_document);
        void* gobject = OpenLibrary("libgobject-2.0.so.0");
        SW_SYMBOL(gobject, g_object_unref);
        void* glib = OpenLibrary("libglib-2.0.so.0");
        SW_SYMBOL(glib, g_error_free);
        void* cairo = OpenLibrary("libcairo.so.2");
        SW_SYMBOL(cairo, cairo_image_surface_create_for_data);
        SW_SYMBOL(cairo, cairo_surface_status);
        SW_SYMBOL(cairo, cairo_surface_flush);
        SW_SYMBOL(cairo, cairo_surface_destroy);
        SW_SYMBOL(cairo, cairo_create);
        SW_SYMBOL(cairo, cairo_scale);
        SW_SYMBOL(cairo, cairo_destroy);
        gSvgLibrariesOpened = true;
    }
};

#undef SW_SYMBOL

// A library that failed to open fails again on the next metafile, with the
// same message, instead of being half set up.
template <typename T>
const T& Library() {
    static std::mutex mutex;
    static std::unique_ptr<T> library;
    std::lock_guard<std::mutex> lock(mutex);
    if (!library) library = std::make_unique<T>();
    return *library;
}

// --- WMF through libwmf's gd renderer ------------------------------------------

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
        Check(lib_.wmf_play(api_, 0, &bbox_));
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
        const uint32_t words = Le32(p + at);
        const uint16_t function = Le16(p + at + 4);
        if (words < 3 || words > (size - at) / 2) return false;
        const uint8_t* params = p + at + 6;
        const size_t paramBytes = size_t{words} * 2 - 6;
        if (function == 0x0000) break;
        if (function == 0x0F43 || function == 0x0B41) {  // StretchDIB, DIBStretchBlt
            // StretchDIB carries a colour-usage word after the raster operation.
            const size_t fixed = function == 0x0F43 ? 22 : 20;
            if (dib || paramBytes < fixed + 40 || Le32(params) != 0x00CC0020) return false;
            const uint8_t* q = params + (function == 0x0F43 ? 6 : 4);
            const auto srcH = static_cast<int16_t>(Le16(q)), srcW = static_cast<int16_t>(Le16(q + 2));
            const auto ySrc = static_cast<int16_t>(Le16(q + 4)), xSrc = static_cast<int16_t>(Le16(q + 6));
            const auto dstH = static_cast<int16_t>(Le16(q + 8)), dstW = static_cast<int16_t>(Le16(q + 10));
            const auto yDst = static_cast<int16_t>(Le16(q + 12)), xDst = static_cast<int16_t>(Le16(q + 14));
            if (function == 0x0F43 && Le16(params + 4) != 0) return false;  // palette indexes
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
    const uint32_t headerSize = Le32(dib);
    const int32_t width = Le32s(dib + 4), height = Le32s(dib + 8);
    const int bits = Le16(dib + 14);
    uint32_t colors = Le32(dib + 32);
    if (headerSize < 40 || headerSize > dibSize || Le32(dib + 16) != 0 || width != image.Width() ||
        height != image.Height() || (bits != 1 && bits != 4 && bits != 8 && bits != 24))
        return false;
    if (bits == 24) colors = 0;
    else if (colors == 0 || colors > (1u << bits)) colors = 1u << bits;
    const size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    const uint8_t* palette = dib + headerSize;
    const uint8_t* rows = palette + 4 * size_t{colors};
    if (headerSize + 4 * size_t{colors} + stride * height > dibSize) return false;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = rows + stride * (height - 1 - y);
        uint8_t* out = image.GetScanLine(y);
        for (int x = 0; x < width; ++x) {
            if (bits == 24) {
                std::memcpy(out + 3 * x, in + 3 * x, 3);
                continue;
            }
            uint32_t index = bits == 8 ? in[x] : bits == 4 ? (in[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F
                                                            : (in[x / 8] >> (7 - x % 8)) & 1;
            if (index < colors) std::memcpy(out + 3 * x, palette + 4 * index, 3);
            else std::memset(out + 3 * x, 0, 3);
        }
    }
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

// --- EMF through libemf2svg and librsvg ------------------------------------------

struct TFreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

std::string EmfToSvg(const TSvgLibraries& lib, const std::vector<uint8_t>& data, int width, int height) {
    generatorOptions options{};
    // No prefix: with one, libemf2svg closes some elements without it.
    options.nameSpace = const_cast<char*>("");
    options.svgDelimiter = true;
    // EMF+ dual files carry the whole picture in plain EMF records too.
    options.emfplus = false;
    options.imgWidth = width;
    options.imgHeight = height;
    char* out = nullptr;
    size_t outLength = 0;
    // libemf2svg reads the buffer only.
    int ok = lib.emf2svg(const_cast<char*>(reinterpret_cast<const char*>(data.data())), data.size(), &out, &outLength,
                         &options);
    std::unique_ptr<char, TFreeDeleter> owner(out);
    if (!ok || !out || outLength == 0) throw EInvalidGraphic(kInvalidMetafile);
    return std::string(out, outLength);
}

void RenderSvgOnto(const TSvgLibraries& lib, const std::string& svg, TDibGraphic& image) {
    GError* error = nullptr;
    RsvgHandle* handle =
        lib.rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (error) lib.g_error_free(error);
    if (!handle) throw EInvalidGraphic(kInvalidMetafile);
    std::unique_ptr<RsvgHandle, decltype(lib.g_object_unref)> handleOwner(handle, lib.g_object_unref);

    gdouble svgWidth = 0, svgHeight = 0;
    if (!lib.rsvg_handle_get_intrinsic_size_in_pixels(handle, &svgWidth, &svgHeight) || svgWidth <= 0 ||
        svgHeight <= 0)
        throw EInvalidGraphic(kInvalidMetafile);

    const int width = image.Width(), height = image.Height();
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0);
    cairo_surface_t* surface = lib.cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_ARGB32, width, height, width * 4);
    std::unique_ptr<cairo_surface_t, decltype(lib.cairo_surface_destroy)> surfaceOwner(surface,
                                                                                       lib.cairo_surface_destroy);
    if (lib.cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) throw EInvalidGraphic(kInvalidMetafile);
    {
        cairo_t* cr = lib.cairo_create(surface);
        std::unique_ptr<cairo_t, decltype(lib.cairo_destroy)> crOwner(cr, lib.cairo_destroy);
        // The converter sizes its SVG from the device bounds; the picture
        // is the frame's size, so the drawing is stretched onto it.
        lib.cairo_scale(cr, width / svgWidth, height / svgHeight);
        RsvgRectangle viewport{0, 0, svgWidth, svgHeight};
        gboolean drawn = lib.rsvg_handle_render_document(handle, cr, &viewport, &error);
        if (error) lib.g_error_free(error);
        if (!drawn) throw EInvalidGraphic(kInvalidMetafile);
    }
    lib.cairo_surface_flush(surface);

    // Premultiplied ARGB: the colour is already weighted by its cover.
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image.GetScanLine(y);
        const uint32_t* src = pixels.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            uint32_t p = src[x];
            uint32_t alpha = p >> 24;
            if (alpha == 0) continue;
            uint8_t* d = row + 3 * x;
            uint8_t s[3] = {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16)};
            for (int c = 0; c < 3; ++c)
                d[c] = alpha == 255 ? s[c] : static_cast<uint8_t>(s[c] + (d[c] * (255 - alpha) + 127) / 255);
        }
    }
}

void CheckSize(int64_t width, int64_t height) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) throw EInvalidGraphic(kInvalidMetafile);
    if ((uint64_t(width) * 3 + 3) / 4 * 4 * uint64_t(height) > kMaxPixelBytes)
        throw EInvalidGraphic(Format("Metafile is too large, %lld x %lld pixels", static_cast<long long>(width),
                                     static_cast<long long>(height)));
}

// libwmf allocates the header's largest record before reading any: a
// header claiming more than the file holds is damage.
void CheckLargestRecord(const std::vector<uint8_t>& data, size_t headerAt) {
    if (uint64_t{Le32(data.data() + headerAt + kWmfLargestRecordAt)} * 2 > data.size() - headerAt)
        throw EInvalidGraphic(kInvalidMetafile);
}

// --- Writing ---------------------------------------------------------------------

class TLeWriter {
public:
    void Word(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void DWord(uint32_t v) {
        Word(v & 0xFFFF);
        Word(v >> 16);
    }
    void Long(int32_t v) { DWord(static_cast<uint32_t>(v)); }
    void Raw(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
    std::vector<uint8_t> bytes;
};

}  // namespace

TMetafileKind DetectMetafile(const uint8_t* data, size_t size) {
    if (size >= 88 && Le32(data) == 1 && Le32(data + 40) == kEmfSignature) return mkEnhanced;
    if (size >= 22 && Le32(data) == 0x9AC6CDD7) return mkPlaceableWmf;
    if (IsPlainWmfHeader(data, size)) return mkPlainWmf;
    return mkNone;
}

TMetafilePicture::TMetafilePicture(std::vector<uint8_t> data) : data_(std::move(data)) {
    kind_ = DetectMetafile(data_.data(), data_.size());
    const int dpi = ScreenDotsPerInch();
    int64_t width = 0, height = 0;
    switch (kind_) {
        case mkEnhanced: {
            const uint8_t* frame = data_.data() + 24;
            width = MulDiv(int64_t{Le32s(frame + 8)} - Le32s(frame), dpi, kHundredthMmPerInch);
            height = MulDiv(int64_t{Le32s(frame + 12)} - Le32s(frame + 4), dpi, kHundredthMmPerInch);
            break;
        }
        case mkPlaceableWmf: {
            const uint8_t* p = data_.data();
            int inch = Le16(p + 14);
            if (inch == 0 || !IsPlainWmfHeader(p + 22, data_.size() - 22)) throw EInvalidGraphic(kInvalidMetafile);
            CheckLargestRecord(data_, 22);
            auto left = static_cast<int16_t>(Le16(p + 6)), top = static_cast<int16_t>(Le16(p + 8));
            auto right = static_cast<int16_t>(Le16(p + 10)), bottom = static_cast<int16_t>(Le16(p + 12));
            width = MulDiv(std::abs(right - left), dpi, inch);
            height = MulDiv(std::abs(bottom - top), dpi, inch);
            haveArea_ = true;
            area_[0] = std::min(left, right), area_[1] = std::min(top, bottom);
            area_[2] = std::max(left, right), area_[3] = std::max(top, bottom);
            break;
        }
        case mkPlainWmf: {
            CheckLargestRecord(data_, 0);
            int left = 0, top = 0, w = 0, h = 0;
            size_t setUpEnd = 0;
            if (FindWmfWindow(data_.data(), data_.size(), 18, left, top, w, h, setUpEnd)) {
                width = PlainWmfPixels(w, h, dpi);
                height = PlainWmfPixels(h, w, dpi);
                haveArea_ = true;
                area_[0] = std::min(left, left + w), area_[1] = std::min(top, top + h);
                area_[2] = std::max(left, left + w), area_[3] = std::max(top, top + h);
                break;
            }
            TWmfSession session(data_);
            float drawnWidth = 0, drawnHeight = 0;
            session.LogicalSize(drawnWidth, drawnHeight);
            if (!std::isfinite(drawnWidth) || !std::isfinite(drawnHeight)) throw EInvalidGraphic(kInvalidMetafile);
            const int64_t drawnW = std::llround(std::min(std::fabs(drawnWidth), 1e9f));
            const int64_t drawnH = std::llround(std::min(std::fabs(drawnHeight), 1e9f));
            width = PlainWmfPixels(drawnW, drawnH, dpi);
            height = PlainWmfPixels(drawnH, drawnW, dpi);
            break;
        }
        case mkNone: throw EInvalidGraphic(kInvalidMetafile);
    }
    CheckSize(width, height);
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
}

void TMetafilePicture::Play(TDibGraphic& image, TRgb background) const {
    image.NewImage(width_, height_, ifTrueColor, nullptr, 0, 0);
    image.Fill(background);
    if (kind_ == mkEnhanced) {
        const TSvgLibraries& lib = Library<TSvgLibraries>();
        RenderSvgOnto(lib, EmfToSvg(lib, data_, width_, height_), image);
    } else {
        const size_t headerAt = kind_ == mkPlaceableWmf ? 22 : 0;
        if (CopyWholePictureBitmap(data_, headerAt + 18, image)) return;
        double area[4] = {area_[0], area_[1], area_[2], area_[3]};
        if (!haveArea_) {
            TWmfSession scan(data_);
            scan.DrawnArea(area);
        }
        int l, t, w, h;
        size_t setUpEnd = headerAt + 18;
        FindWmfWindow(data_.data(), data_.size(), headerAt + 18, l, t, w, h, setUpEnd);
        if (kind_ == mkPlaceableWmf) {
            // libwmf plays a placeable file in coordinates of its own, not
            // the header's; painting the header's box first makes the scan
            // find it, so a drawing on part of the box keeps its place.
            TWmfSession session(WithBackground(data_, headerAt, setUpEnd, area, background));
            BlendGdPixels(session.Play(width_, height_, nullptr), image);
            return;
        }
        const bool white = background == MakeRgb(255, 255, 255);
        TWmfSession session(white ? data_ : WithBackground(data_, headerAt, setUpEnd, area, background));
        wmfD_Rect rect{};
        rect.TL.x = static_cast<float>(area[0]), rect.TL.y = static_cast<float>(area[1]);
        rect.BR.x = static_cast<float>(area[2]), rect.BR.y = static_cast<float>(area[3]);
        BlendGdPixels(session.Play(width_, height_, &rect), image);
    }
}

std::vector<uint8_t> WriteEnhancedMetafile(const TDibGraphic& image) {
    if (image.IsEmpty()) throw EOrmelinError("Graphic is empty");
    const int width = image.Width(), height = image.Height();
    const int dpi = ScreenDotsPerInch();
    const int bitCount = ImageFormatBitCount(image.ImageFormat());
    const uint32_t colors = bitCount <= 8 ? 1u << bitCount : 0;
    const uint32_t bmiSize = 40 + 4 * colors;
    const uint32_t bitsSize = static_cast<uint32_t>(image.ScanLineSize()) * static_cast<uint32_t>(height);
    constexpr uint32_t kHeaderSize = 108, kStretchFixed = 80, kEofSize = 20;
    const uint32_t stretchSize = kStretchFixed + bmiSize + bitsSize;
    const uint32_t total = kHeaderSize + stretchSize + kEofSize;

    // A reference device of full-HD size at the screen resolution.
    const int32_t deviceWidth = 1920, deviceHeight = 1080;
    auto toMillimetres = [dpi](int64_t pixels, int scale) {
        return static_cast<int32_t>(MulDiv(pixels, int64_t{254} * scale, int64_t{10} * dpi));
    };

    TLeWriter w;
    w.bytes.reserve(total);
    // EMR_HEADER
    w.DWord(1);
    w.DWord(kHeaderSize);
    // Bounds one past the last pixel: libemf2svg takes right - left as the
    // drawing's width, and the picture must not be stretched by a pixel.
    w.Long(0), w.Long(0), w.Long(width), w.Long(height);
    w.Long(0), w.Long(0);
    w.Long(static_cast<int32_t>(MulDiv(width, kHundredthMmPerInch, dpi)));
    w.Long(static_cast<int32_t>(MulDiv(height, kHundredthMmPerInch, dpi)));
    w.DWord(kEmfSignature);
    w.DWord(0x10000);  // version
    w.DWord(total);
    w.DWord(3);  // records
    w.Word(1), w.Word(0);  // handles, reserved
    w.DWord(0), w.DWord(0), w.DWord(0);  // description length and offset, palette entries
    w.Long(deviceWidth), w.Long(deviceHeight);
    w.Long(toMillimetres(deviceWidth, 1)), w.Long(toMillimetres(deviceHeight, 1));
    w.DWord(0), w.DWord(0), w.DWord(0);  // pixel format size and offset, OpenGL
    w.Long(toMillimetres(deviceWidth, 1000)), w.Long(toMillimetres(deviceHeight, 1000));
    // EMR_STRETCHDIBITS: the whole picture at (0, 0) at its own size.
    w.DWord(81);
    w.DWord(stretchSize);
    w.Long(0), w.Long(0), w.Long(width - 1), w.Long(height - 1);
    w.Long(0), w.Long(0), w.Long(0), w.Long(0);  // destination and source origins
    w.Long(width), w.Long(height);
    w.DWord(kStretchFixed), w.DWord(bmiSize), w.DWord(kStretchFixed + bmiSize), w.DWord(bitsSize);
    w.DWord(0);           // DIB_RGB_COLORS
    w.DWord(0x00CC0020);  // SRCCOPY
    w.Long(width), w.Long(height);
    const TBitmapInfoHeader& h = image.BitmapInfo().BmpHeader;
    w.DWord(40);
    w.Long(width), w.Long(height);
    w.Word(1), w.Word(static_cast<uint32_t>(bitCount));
    w.DWord(0), w.DWord(bitsSize);
    w.Long(h.biXPelsPerMeter), w.Long(h.biYPelsPerMeter);
    w.DWord(colors), w.DWord(0);
    for (uint32_t i = 0; i < colors; ++i) {
        const TRgbQuad& q = image.BitmapInfo().Palette[i];
        const uint8_t quad[4] = {q.rgbBlue, q.rgbGreen, q.rgbRed, 0};
        w.Raw(quad, 4);
    }
    w.Raw(image.ConstBits(), bitsSize);
    // EMR_EOF
    w.DWord(14);
    w.DWord(kEofSize);
    w.DWord(0), w.DWord(16), w.DWord(kEofSize);
    return std::move(w.bytes);
}

}  // namespace sw

#if defined(__SANITIZE_ADDRESS__)
// librsvg lays out an EMF's text with pango, whose font map keeps the
// fontconfig patterns it has matched (and the configuration it loaded on
// its own thread) for as long as the thread lives: a few hundred kilobytes
// at most, the same after one EMF as after many. Nothing else is let off,
// and this only in a process that has drawn an EMF. The leak checker asks
// for the list when it runs, at exit.
extern "C" const char* __lsan_default_suppressions() {
    return sw::gSvgLibrariesOpened.load() ? "leak:libfontconfig.so\n" : "";
}
#endif
