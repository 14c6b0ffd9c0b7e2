/*
 * Draws an enhanced metafile onto an existing picture in two steps: EmfToSvg converts the records
 * to SVG text, and RenderSvgOnto renders that text on a transparent cairo surface and blends it
 * over the picture's pixels. Both call the libraries through one TSvgLibraries table, which
 * PlayEmf obtains first. Without SW_HAVE_EMF2SVG neither step is compiled, and PlayEmf refuses its
 * input.
 */
#include "formats/metafile/emf_player.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "formats/metafile/metafile_libraries.h"
#include "formats/metafile/metafile_records.h"
#include "image/exceptions.h"

namespace sw {

#if defined(SW_HAVE_EMF2SVG)
namespace {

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
    // The converter allocates the text with malloc, hence the deleter that calls free. Ownership
    // is taken before the checks, so the text is released when they throw too.
    std::unique_ptr<char, TFreeDeleter> owner(out);
    if (!ok || !out || outLength == 0) throw EInvalidGraphic(kInvalidMetafile);
    return std::string(out, outLength);
}

void RenderSvgOnto(const TSvgLibraries& lib, const std::string& svg, TDibGraphic& image) {
    GError* error = nullptr;
    RsvgHandle* handle = lib.rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (error) lib.g_error_free(error);
    if (!handle) throw EInvalidGraphic(kInvalidMetafile);
    std::unique_ptr<RsvgHandle, decltype(lib.g_object_unref)> handleOwner(handle, lib.g_object_unref);

    gdouble svgWidth = 0, svgHeight = 0;
    // Both sizes are divisors in the scaling below, so zero must not get through.
    if (!lib.rsvg_handle_get_intrinsic_size_in_pixels(handle, &svgWidth, &svgHeight) || svgWidth <= 0 || svgHeight <= 0)
        throw EInvalidGraphic(kInvalidMetafile);

    const int width = image.Width(), height = image.Height();
    // Zero is fully transparent, so places the drawing leaves alone keep the background. The
    // surface draws straight into this vector, which is declared first and therefore outlives it.
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0);
    cairo_surface_t* surface = lib.cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                                       CAIRO_FORMAT_ARGB32, width, height, width * 4);
    std::unique_ptr<cairo_surface_t, decltype(lib.cairo_surface_destroy)> surfaceOwner(surface,
                                                                                       lib.cairo_surface_destroy);
    if (lib.cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) throw EInvalidGraphic(kInvalidMetafile);
    {
        cairo_t* cr = lib.cairo_create(surface);
        std::unique_ptr<cairo_t, decltype(lib.cairo_destroy)> crOwner(cr, lib.cairo_destroy);
        // The converter sizes its SVG from the device bounds; the picture
        // is the frame's size, so the drawing is stretched onto it.
        lib.cairo_scale(cr, width / svgWidth, height / svgHeight);
        // In the SVG's own units, since the scale is already set: an SVG 1200 wide on a picture
        // 600 wide is drawn at 0.5.
        RsvgRectangle viewport{0, 0, svgWidth, svgHeight};
        gboolean drawn = lib.rsvg_handle_render_document(handle, cr, &viewport, &error);
        if (error) lib.g_error_free(error);
        if (!drawn) throw EInvalidGraphic(kInvalidMetafile);
    }
    // Drawing may still be pending in cairo; it must be finished before the pixels are read
    // directly.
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
            // The lowest byte is blue, which gives the blue, green, red order of the picture's
            // three-byte pixels.
            uint8_t s[3] = {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16)};
            // Only the background is weighted, and 127 rounds the division. With alpha 128, a
            // source of 100 over 200 gives 100 + (200 * 127 + 127) / 255 = 200.
            for (int c = 0; c < 3; ++c)
                d[c] = alpha == 255 ? s[c] : static_cast<uint8_t>(s[c] + (d[c] * (255 - alpha) + 127) / 255);
        }
    }
}

}  // namespace
#endif

bool EmfDrawingBuiltIn() {
#if defined(SW_HAVE_EMF2SVG)
    return true;
#else
    return false;
#endif
}

void PlayEmf(const std::vector<uint8_t>& data, TDibGraphic& image) {
#if defined(SW_HAVE_EMF2SVG)
    const TSvgLibraries& lib = Library<TSvgLibraries>();
    RenderSvgOnto(lib, EmfToSvg(lib, data, image.Width(), image.Height()), image);
#else
    (void)data, (void)image;
    throw EInvalidGraphic(kEmfLeftOut);
#endif
}

}  // namespace sw
