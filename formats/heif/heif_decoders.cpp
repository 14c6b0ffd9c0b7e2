/*
 * Gives libheif two decoder plugins, libde265 for HEVC and libdav1d for AV1, which turn common
 * 8-bit pictures into RGB themselves, large ones on several threads. A TFastDecoding holds a
 * process-wide lock, sets the colour description and the direct target, and switches the plugins
 * on. While it lives, libheif asks their priority, creates a decoder, pushes coded data and asks
 * for the picture, which both decoders build in MakeImage. With a direct target the pixels go
 * straight into the caller's rows and libheif gets a one-pixel image.
 */
#include "formats/heif/heif_decoders.h"

#include <dav1d/dav1d.h>
#include <libde265/de265.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "formats/heif/heif_library.h"
#include "formats/library_loader.h"

namespace sw::heifio {

namespace {

// libde265 and libdav1d are libheif's own codecs, in memory already once
// libheif is: opening them again costs nothing.
#define SW_DE265_FUNCTIONS(X)                   \
    X(de265_decode)                             \
    X(de265_flush_data)                         \
    X(de265_free_decoder)                       \
    X(de265_get_bits_per_pixel)                 \
    X(de265_get_chroma_format)                  \
    X(de265_get_image_colour_primaries)         \
    X(de265_get_image_full_range_flag)          \
    X(de265_get_image_height)                   \
    X(de265_get_image_matrix_coefficients)      \
    X(de265_get_image_plane)                    \
    X(de265_get_image_transfer_characteristics) \
    X(de265_get_image_width)                    \
    X(de265_get_next_picture)                   \
    X(de265_new_decoder)                        \
    X(de265_push_NAL)                           \
    X(de265_release_next_picture)               \
    X(de265_start_worker_threads)

#define SW_DAV1D_FUNCTIONS(X) \
    X(dav1d_close)            \
    X(dav1d_data_create)      \
    X(dav1d_data_unref)       \
    X(dav1d_default_settings) \
    X(dav1d_get_picture)      \
    X(dav1d_open)             \
    X(dav1d_picture_unref)    \
    X(dav1d_send_data)

// The two lists above are expanded twice here, once to declare a pointer for each function and
// once to look it up by name, so a function added to a list is both declared and loaded.
struct TCodecs {
#define SW_DECLARE(name) decltype(&::name) name = nullptr;
    SW_DE265_FUNCTIONS(SW_DECLARE)
    SW_DAV1D_FUNCTIONS(SW_DECLARE)
#undef SW_DECLARE
    bool Hevc = false, Av1 = false;

    TCodecs() {
        std::string why;
        if (void* lib = OpenCodecLibrary(SW_DE265_SONAME, why)) {
            Hevc = true;
// The chain stops at the first symbol not found: the flag turns false and the pointers after it
// stay null. Hevc or Av1 must therefore be checked before calling through the pointers of that
// codec.
#define SW_LOAD(name) Hevc = Hevc && (name = reinterpret_cast<decltype(&::name)>(CodecLibrarySymbol(lib, #name)));
            SW_DE265_FUNCTIONS(SW_LOAD)
#undef SW_LOAD
        }
        if (void* lib = OpenCodecLibrary(SW_DAV1D_SONAME, why)) {
            Av1 = true;
#define SW_LOAD(name) Av1 = Av1 && (name = reinterpret_cast<decltype(&::name)>(CodecLibrarySymbol(lib, #name)));
            SW_DAV1D_FUNCTIONS(SW_LOAD)
#undef SW_LOAD
        }
    }
};

const TCodecs& Codecs() {
    static const TCodecs codecs;
    return codecs;
}

// What the current TFastDecoding asks; `gActive` tells libheif, when it
// chooses a decoder, whether ours are to be chosen.
std::mutex gDecodingMutex;
// Atomic because the plugins stay registered for good: libheif may ask their priority on a thread
// that does not hold the mutex.
std::atomic<bool> gActive{false};
// This and gDirect are set under gDecodingMutex. MakeImage reads them without locking and relies
// on the TFastDecoding that is still alive.
TColourDescription gColour;
TDirectTarget* gDirect = nullptr;

constexpr heif_error kOk{heif_error_Ok, heif_suberror_Unspecified, "Success"};
constexpr heif_error kDecoderError{heif_error_Decoder_plugin_error, heif_suberror_Unspecified, ""};
constexpr heif_error kEndOfData{heif_error_Decoder_plugin_error, heif_suberror_End_of_data, ""};

// hardware_concurrency gives 0 when the number is not known, which becomes 1 here; 16 cores become
// 4.
int Cores() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)); }

// --- YCbCr to RGB, as libheif converts (its coefficients, nearest chroma),
// in 16.16 fixed point.

struct TMatrix {
    // Red takes Rcr times Cr, blue takes Bcb times Cb, and green takes both chroma values with
    // negative factors.
    int32_t Rcr, Gcb, Gcr, Bcb;  // times the range's chroma scale
    int32_t Ys;                  // the luma scale
    int32_t Yoffset;             // subtracted from luma first
};

// Kr and Kb of the matrices libheif takes from a table; false for those it
// derives from the primaries or treats apart (identity, YCgCo, ICtCp).
bool KrKb(int matrix, double& kr, double& kb) {
    // On false, kr and kb stay as they were and MakeImage leaves the conversion to libheif.
    switch (matrix) {
        case 1: kr = 0.2126, kb = 0.0722; return true;
        case 2: kr = 0.299, kb = 0.114; return true;  // unspecified: libheif's default
        case 4: kr = 0.30, kb = 0.11; return true;
        case 5:
        case 6: kr = 0.299, kb = 0.114; return true;
        case 7: kr = 0.212, kb = 0.087; return true;
        case 9:
        case 10: kr = 0.2627, kb = 0.0593; return true;
        default: return false;
    }
}

bool MakeMatrix(int matrix, bool fullRange, TMatrix& m) {
    double kr = 0, kb = 0;
    if (!KrKb(matrix, kr, kb)) return false;
    const double kg = 1 - kr - kb;
    // libheif's scales for the limited range.
    const double ys = fullRange ? 1.0 : 1.1689, cs = fullRange ? 1.0 : 1.1429;
    auto fixed = [](double v) { return static_cast<int32_t>(std::lround(v * 65536)); };
    // For matrix 6 in full range 2 x (1 - 0.299) = 1.402 is stored as 91881; in limited range,
    // times 1.1429, it is 105011.
    m.Rcr = fixed(2 * (1 - kr) * cs);
    m.Bcb = fixed(2 * (1 - kb) * cs);
    // Green is what remains of luma once red and blue are taken out, hence the minus signs and the
    // division by kg. For matrix 6 in full range this gives -0.3441, stored as -22553.
    m.Gcb = fixed(-2 * kb * (1 - kb) / kg * cs);
    m.Gcr = fixed(-2 * kr * (1 - kr) / kg * cs);
    m.Ys = fixed(ys);
    m.Yoffset = fullRange ? 0 : 16;
    return true;
}

inline uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One stride serves both chroma planes: MakeImage passes that of Cb, so the Cr plane must be laid
// out alike.
struct TPlanes {
    const uint8_t* Y;
    const uint8_t* Cb;
    const uint8_t* Cr;
    ptrdiff_t YStride, CStride;
    int ShiftX, ShiftY;  // chroma subsampling, 0 or 1
};

// R, G, B planes, or (with `Rows`) the model's B,G,R rows.
struct TTarget {
    uint8_t* Planes[3];
    int Strides[3];
    uint8_t* const* Rows;
};

// Converts rows y0 up to but not including y1. Row numbers count from the top of the picture, not
// of the band, so several threads can share the same arguments: they write different rows and only
// read the planes.
template <bool Interleaved>
void ConvertRows(const TPlanes& in, const TMatrix& m, int width, int y0, int y1, const TTarget& out) {
    for (int y = y0; y < y1; ++y) {
        const uint8_t* yRow = in.Y + y * in.YStride;
        // Nearest chroma: with 4:2:0, row 5 takes chroma row 2 and pixel 7 takes chroma column 3.
        // Two bands may read the same chroma row.
        const uint8_t* cbRow = in.Cb + (y >> in.ShiftY) * in.CStride;
        const uint8_t* crRow = in.Cr + (y >> in.ShiftY) * in.CStride;
        uint8_t* bgr = Interleaved ? out.Rows[y] : nullptr;
        // With Rows the planes are null and the strides 0, so these three stay null and are not
        // written through.
        uint8_t* r = out.Planes[0] + static_cast<ptrdiff_t>(y) * out.Strides[0];
        uint8_t* g = out.Planes[1] + static_cast<ptrdiff_t>(y) * out.Strides[1];
        uint8_t* b = out.Planes[2] + static_cast<ptrdiff_t>(y) * out.Strides[2];
        for (int x = 0; x < width; ++x) {
            // 32768 is half of 65536, so the shifts below round to nearest; added here once, it
            // serves all three colours. Limited-range white, 235, gives 219 x 76605 + 32768, which
            // shifts down to 256: Clamp is needed even for grey. The sums stay far below the
            // 32-bit limit.
            const int32_t luma = (yRow[x] - m.Yoffset) * m.Ys + 32768;
            const int32_t cb = cbRow[x >> in.ShiftX] - 128, cr = crRow[x >> in.ShiftX] - 128;
            const uint8_t red = Clamp((luma + m.Rcr * cr) >> 16);
            const uint8_t green = Clamp((luma + m.Gcb * cb + m.Gcr * cr) >> 16);
            const uint8_t blue = Clamp((luma + m.Bcb * cb) >> 16);
            if constexpr (Interleaved) {
                bgr[3 * x] = blue;
                bgr[3 * x + 1] = green;
                bgr[3 * x + 2] = red;
            } else {
                r[x] = red, g[x] = green, b[x] = blue;
            }
        }
    }
}

// Bands of rows on the cores; a small picture on this thread alone.
template <bool Interleaved>
void Convert(const TPlanes& in, const TMatrix& m, int width, int height, const TTarget& out) {
    // The limit is 1048576 pixels: 1024 x 1024 is split, 1000 x 1000 is not. The product is taken
    // in 64 bits so that large sizes cannot overflow.
    const int bands = static_cast<int64_t>(width) * height >= (1 << 20) ? Cores() : 1;
    std::vector<std::thread> helpers;
    // Each band ends where the next begins, so no row is missed or done twice: 1001 rows in 4
    // bands start at 0, 250, 500 and 750. Band 0 is left to this thread.
    for (int band = 1; band < bands; ++band)
        helpers.emplace_back(ConvertRows<Interleaved>, std::cref(in), std::cref(m), width,
                             static_cast<int>(int64_t{height} * band / bands),
                             static_cast<int>(int64_t{height} * (band + 1) / bands), std::cref(out));
    ConvertRows<Interleaved>(in, m, width, 0, height / bands, out);
    // The helpers hold references to the caller's planes, matrix and target, so they must end
    // before this returns.
    for (std::thread& t : helpers) t.join();
}

// The decoded picture as libheif takes it: converted to RGB planes when it
// is 8-bit YCbCr of a matrix known here, else its planes as they are (as
// libheif's own decoders give them) for libheif to convert.
heif_error MakeImage(int width, int height, int chroma /* heif_chroma of the planes */, int bits,
                     const uint8_t* const planes[3], const int strides[3], int matrix, int primaries, int transfer,
                     bool fullRange, heif_image** out) {
    const THeifLibrary& heif = Heif();
    const bool mono = chroma == heif_chroma_monochrome;
    // 4:2:2 halves the chroma width only, 4:2:0 the height as well.
    const int shiftX = chroma == heif_chroma_420 || chroma == heif_chroma_422 ? 1 : 0;
    const int shiftY = chroma == heif_chroma_420 ? 1 : 0;
    // The container's description goes before the coded stream's. The transfer code stays the
    // stream's, as the conversion does not use it.
    if (gColour.FromContainer) {
        matrix = gColour.Matrix;
        primaries = gColour.Primaries;
        fullRange = gColour.FullRange;
    }
    TMatrix m{};
    // MakeMatrix is asked last and fills `m` only when it returns true, so `m` may be used only
    // where `convert` holds.
    const bool convert = !mono && bits == 8 && MakeMatrix(matrix, fullRange, m);

    const TPlanes in{planes[0], planes[1], planes[2], strides[0], strides[1], shiftX, shiftY};
    // Written where the picture goes; libheif gets a pixel to pass on.
    const bool direct = convert && gDirect;
    if (direct) {
        // The rows belong to a picture of the expected size; one of another size would be written
        // past them or leave some unfilled, so it is refused before a pixel is written.
        if (width != gDirect->Width || height != gDirect->Height) return kDecoderError;
        TTarget target{};
        target.Rows = gDirect->Rows.data();
        Convert<true>(in, m, width, height, target);
        // Tells the owner of the target that its rows hold the picture and that the image libheif
        // returns does not. It is set before that image is created, so it can be true even when a
        // step below fails.
        gDirect->Written = true;
        width = height = 1;
    }

    heif_image* image = nullptr;
    heif_error error = heif.heif_image_create(width, height,
                                              convert ? heif_colorspace_RGB
                                              : mono  ? heif_colorspace_monochrome
                                                      : heif_colorspace_YCbCr,
                                              convert ? heif_chroma_444 : static_cast<heif_chroma>(chroma), &image);
    if (error.code != heif_error_Ok) return error;
    // `out` is set only at the very end, so an image given up on the way must be released here.
    auto fail = [&](const heif_error& e) {
        heif.heif_image_release(image);
        return e;
    };

    if (convert) {
        TTarget target{};
        const heif_channel channels[3] = {heif_channel_R, heif_channel_G, heif_channel_B};
        for (int c = 0; c < 3; ++c) {
            if ((error = heif.heif_image_add_plane(image, channels[c], width, height, 8)).code != heif_error_Ok)
                return fail(error);
            target.Planes[c] = heif.heif_image_get_plane(image, channels[c], &target.Strides[c]);
        }
        // For a direct target the single pixel's planes are made but not filled: their values mean
        // nothing.
        if (!direct) Convert<false>(in, m, width, height, target);
    } else {
        const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
        // 8 bits take one byte a sample, 10 or 12 bits take two.
        const int bytes = (bits + 7) / 8;
        for (int c = 0; c < (mono ? 1 : 3); ++c) {
            // Halved sizes are rounded up so that an odd last column or row keeps its chroma: a
            // width of 1001 gives 501. With a shift of 0 the size is unchanged.
            const int w = c == 0 ? width : (width + shiftX) >> shiftX;
            const int h = c == 0 ? height : (height + shiftY) >> shiftY;
            if ((error = heif.heif_image_add_plane(image, channels[c], w, h, bits)).code != heif_error_Ok)
                return fail(error);
            int stride = 0;
            uint8_t* dest = heif.heif_image_get_plane(image, channels[c], &stride);
            // Copied row by row because the decoder's stride and libheif's may differ; the padding
            // is left out.
            for (int y = 0; y < h; ++y)
                std::memcpy(dest + static_cast<ptrdiff_t>(y) * stride,
                            planes[c] + static_cast<ptrdiff_t>(y) * strides[c], static_cast<size_t>(w) * bytes);
        }
    }
    // What the coded stream says, as libheif's decoders report it (the
    // container's description replaces it afterwards).
    if (heif_color_profile_nclx* nclx = heif.heif_nclx_color_profile_alloc()) {
        // After the replacement above, matrix, primaries and range are the container's where it
        // gave them. When no profile can be allocated, the image simply goes without one.
        nclx->color_primaries = static_cast<heif_color_primaries>(primaries);
        nclx->transfer_characteristics = static_cast<heif_transfer_characteristics>(transfer);
        nclx->matrix_coefficients = static_cast<heif_matrix_coefficients>(matrix);
        nclx->full_range_flag = fullRange;
        heif.heif_image_set_nclx_color_profile(image, nclx);
        heif.heif_nclx_color_profile_free(nclx);
    }
    *out = image;
    return kOk;
}

// --- HEVC: libde265, fed the length-prefixed NAL units libheif pushes.

struct THevcDecoder {
    de265_decoder_context* Context = nullptr;
};

int HevcPriority(heif_compression_format format) {
    // libheif takes the plugin with the highest value and reads 0 as unable to decode. Outside a
    // fast TFastDecoding its own decoders are thus chosen as if this plugin were absent.
    return format == heif_compression_HEVC && gActive && Codecs().Hevc ? 1000 : 0;
}

heif_error HevcNew(void** decoder) {
    auto* d = new THevcDecoder;
    d->Context = Codecs().de265_new_decoder();
    if (!d->Context) {
        delete d;
        return kDecoderError;
    }
    Codecs().de265_start_worker_threads(d->Context, Cores());
    *decoder = d;
    return kOk;
}

void HevcFree(void* decoder) {
    auto* d = static_cast<THevcDecoder*>(decoder);
    Codecs().de265_free_decoder(d->Context);
    delete d;
}

heif_error HevcPush(void* decoder, const void* data, size_t size) {
    auto* d = static_cast<THevcDecoder*>(decoder);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Each unit is a 4-byte big-endian length and that many bytes: 0, 0, 0, 5 and five bytes move
    // `at` from 0 to 4 to 9. `at` does not pass `size`, so `size - at` cannot wrap. Units ahead of
    // a truncated one have already been pushed when the error is returned.
    for (size_t at = 0; at < size;) {
        if (size - at < 4) return kEndOfData;
        const uint32_t length =
            uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        at += 4;
        if (length > size - at) return kEndOfData;
        Codecs().de265_push_NAL(d->Context, bytes + at, static_cast<int>(length), 0, nullptr);
        at += length;
    }
    return kOk;
}

heif_error HevcDecode(void* decoder, heif_image** out) {
    const TCodecs& de = Codecs();
    auto* d = static_cast<THevcDecoder*>(decoder);
    // Tells libde265 that no more data will come, so that it also hands out the pictures it is
    // holding back.
    de.de265_flush_data(d->Context);
    *out = nullptr;
    heif_error result = kDecoderError;
    int more = 0;
    do {
        more = 0;
        // A failure here ends the loop but not necessarily the call: a picture made in an earlier
        // round is still returned.
        if (de.de265_decode(d->Context, &more) != DE265_OK) break;
        const de265_image* picture = de.de265_get_next_picture(d->Context);
        // In a do-while loop `continue` goes to the test of `more`, so a round without a picture
        // ends the loop once nothing is left to decode.
        if (!picture) continue;
        // The last picture of the stream is the one kept, as libheif's
        // decoder does.
        if (*out) Heif().heif_image_release(*out);
        *out = nullptr;
        // libde265 and heif_chroma number the formats alike (0 monochrome, 1 4:2:0, 2 4:2:2, 3
        // 4:4:4), so MakeImage takes the value as it is.
        const int chroma = de.de265_get_chroma_format(picture);
        const int bits = de.de265_get_bits_per_pixel(picture, 0);
        const uint8_t* planes[3] = {};
        int strides[3] = {};
        const int count = chroma == de265_chroma_mono ? 1 : 3;
        bool usable = true;
        for (int c = 0; c < count; ++c) {
            planes[c] = de.de265_get_image_plane(picture, c, &strides[c]);
            // MakeImage takes a single depth for all planes, so a picture whose chroma depth
            // differs from its luma depth is refused.
            usable = usable && planes[c] && de.de265_get_bits_per_pixel(picture, c) == bits &&
                     de.de265_get_image_width(picture, c) > 0 && de.de265_get_image_height(picture, c) > 0;
        }
        if (usable)
            result = MakeImage(de.de265_get_image_width(picture, 0), de.de265_get_image_height(picture, 0), chroma,
                               bits, planes, strides, de.de265_get_image_matrix_coefficients(picture),
                               de.de265_get_image_colour_primaries(picture),
                               de.de265_get_image_transfer_characteristics(picture),
                               de.de265_get_image_full_range_flag(picture) != 0, out);
        else
            result = kDecoderError;
        // Only now, because the planes belong to the decoder's picture and MakeImage has just
        // finished reading them.
        de.de265_release_next_picture(d->Context);
        if (result.code != heif_error_Ok) return result;
    } while (more);
    // `result` is still kDecoderError when the stream gave no picture at all.
    return *out ? kOk : result;
}

// --- AV1: libdav1d, fed the configuration and coded OBUs libheif pushes.

struct TAv1Decoder {
    Dav1dContext* Context = nullptr;
    // The pushed item, until libdav1d has taken it; a `sz` other than 0 means bytes are waiting.
    Dav1dData Data{};
};

int Av1Priority(heif_compression_format format) {
    return format == heif_compression_AV1 && gActive && Codecs().Av1 ? 1000 : 0;
}

heif_error Av1New(void** decoder) {
    const TCodecs& dav1d = Codecs();
    Dav1dSettings settings;
    dav1d.dav1d_default_settings(&settings);
    settings.n_threads = Cores();
    // One picture: nothing to gain from frames in flight.
    settings.max_frame_delay = 1;
    settings.all_layers = 0;
    // Counted in pixels: 268435456, or 16384 x 16384. libdav1d refuses a larger frame.
    settings.frame_size_limit = 1u << 28;
    auto* d = new TAv1Decoder;
    if (dav1d.dav1d_open(&d->Context, &settings) != 0) {
        delete d;
        return kDecoderError;
    }
    *decoder = d;
    return kOk;
}

void Av1Free(void* decoder) {
    auto* d = static_cast<TAv1Decoder*>(decoder);
    // Bytes pushed but not taken by the decoder are still held here and must be released
    // separately.
    if (d->Data.sz) Codecs().dav1d_data_unref(&d->Data);
    if (d->Context) Codecs().dav1d_close(&d->Context);
    delete d;
}

heif_error Av1Push(void* decoder, const void* data, size_t size) {
    auto* d = static_cast<TAv1Decoder*>(decoder);
    // An item with no coded data (a damaged file) has nothing to decode.
    if (d->Data.sz || size == 0 || !data) return kDecoderError;
    // The data is copied into a buffer of libdav1d's own, as decoding happens in a later call. The
    // check above admits one buffer at a time: a second push would overwrite `Data` and lose the
    // first.
    uint8_t* buffer = Codecs().dav1d_data_create(&d->Data, size);
    if (!buffer) return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, ""};
    std::memcpy(buffer, data, size);
    return kOk;
}

heif_error Av1Decode(void* decoder, heif_image** out) {
    const TCodecs& dav1d = Codecs();
    auto* d = static_cast<TAv1Decoder*>(decoder);
    Dav1dPicture picture{};
    // Sends what is left and asks for a picture until one comes; only the first is taken. EAGAIN
    // from sending means a picture must be fetched first, EAGAIN from fetching that more data is
    // wanted. Once all data is taken, `drained` allows one more round; a further EAGAIN then
    // counts as failure, so a stream without a picture cannot loop for ever.
    for (bool drained = false;;) {
        const int sent = dav1d.dav1d_send_data(d->Context, &d->Data);
        if (sent < 0 && sent != DAV1D_ERR(EAGAIN)) return kDecoderError;
        const int got = dav1d.dav1d_get_picture(d->Context, &picture);
        if (got == DAV1D_ERR(EAGAIN) && !drained) {
            drained = d->Data.sz == 0;
            continue;
        }
        if (got < 0) return kDecoderError;
        break;
    }
    int chroma = heif_chroma_420;
    switch (picture.p.layout) {
        case DAV1D_PIXEL_LAYOUT_I400: chroma = heif_chroma_monochrome; break;
        case DAV1D_PIXEL_LAYOUT_I420: chroma = heif_chroma_420; break;
        case DAV1D_PIXEL_LAYOUT_I422: chroma = heif_chroma_422; break;
        case DAV1D_PIXEL_LAYOUT_I444: chroma = heif_chroma_444; break;
        // The picture was obtained above, so it must be given back on this way out too.
        default: dav1d.dav1d_picture_unref(&picture); return kDecoderError;
    }
    const uint8_t* planes[3] = {static_cast<const uint8_t*>(picture.data[0]),
                                static_cast<const uint8_t*>(picture.data[1]),
                                static_cast<const uint8_t*>(picture.data[2])};
    // libdav1d keeps two strides, one for luma and one shared by both chroma planes.
    const int strides[3] = {static_cast<int>(picture.stride[0]), static_cast<int>(picture.stride[1]),
                            static_cast<int>(picture.stride[1])};
    // Must run before the picture is released: the planes and the sequence header are reached
    // through it.
    const heif_error result =
        MakeImage(picture.p.w, picture.p.h, chroma, picture.p.bpc, planes, strides, picture.seq_hdr->mtrx,
                  picture.seq_hdr->pri, picture.seq_hdr->trc, picture.seq_hdr->color_range != 0, out);
    dav1d.dav1d_picture_unref(&picture);
    return result;
}

const char* HevcName() { return "Stampwright libde265"; }
const char* Av1Name() { return "Stampwright dav1d"; }

// The leading 1 is the version of libheif's plugin interface these entries follow. libheif keeps
// the pointer it is given, so both plugins are objects that last as long as the process.
const heif_decoder_plugin kHevcPlugin{1,        HevcName, nullptr,    nullptr, HevcPriority, HevcNew,
                                      HevcFree, HevcPush, HevcDecode, nullptr, nullptr};
const heif_decoder_plugin kAv1Plugin{1,       Av1Name, nullptr,   nullptr, Av1Priority, Av1New,
                                     Av1Free, Av1Push, Av1Decode, nullptr, nullptr};

// Registered with libheif once; false when the codecs are not there.
bool Registered() {
    // Only codecs that loaded completely are registered, so libheif is not offered a plugin with
    // null functions behind it.
    static const bool registered = [] {
        const TCodecs& codecs = Codecs();
        if (codecs.Hevc) Heif().heif_register_decoder_plugin(&kHevcPlugin);
        if (codecs.Av1) Heif().heif_register_decoder_plugin(&kAv1Plugin);
        return codecs.Hevc || codecs.Av1;
    }();
    return registered;
}

}  // namespace

TFastDecoding::TFastDecoding(bool fast, const TColourDescription& colour, TDirectTarget* direct) {
    // Held until the destructor, so decodings under a TFastDecoding run one after another, those
    // with `fast` false too. The mutex is not recursive: a second object on the same thread would
    // wait for itself.
    gDecodingMutex.lock();
    gColour = colour;
    gDirect = fast ? direct : nullptr;
    // Set last, when colour and target are in place. Without `fast`, Registered is not called, so
    // the codecs are not loaded from here.
    gActive = fast && Registered();
}

TFastDecoding::~TFastDecoding() {
    // The plugins are switched off and the target forgotten before the lock is released, so the
    // next owner does not find them. The object must be destroyed on the thread that made it, as a
    // mutex is unlocked by its owner.
    gActive = false;
    gDirect = nullptr;
    gDecodingMutex.unlock();
}

}  // namespace sw::heifio
