#include "formats/metafile/metafile_libraries.h"

#include "formats/heif/heif_io.h"

#include <dlfcn.h>

#include <atomic>

#include "image/exceptions.h"

namespace sw {

namespace {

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

// Set once librsvg is loaded; see __lsan_default_suppressions at the end.
std::atomic<bool> gSvgLibrariesOpened{false};

}  // namespace

TWmfLibrary::TWmfLibrary() {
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

TSvgLibraries::TSvgLibraries() {
#if defined(SW_HAVE_EMF2SVG)
    void* emf = OpenLibrary("libemf2svg.so.1");
    SW_SYMBOL(emf, emf2svg);
#endif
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

#undef SW_SYMBOL

}  // namespace sw

#if defined(__SANITIZE_ADDRESS__)
// librsvg lays out an EMF's text with pango, whose font map keeps the
// fontconfig patterns it has matched (and the configuration it loaded on
// its own thread) for as long as the thread lives: a few hundred kilobytes
// at most, the same after one EMF as after many. Nothing else is let off,
// and this only in a process that has drawn an EMF. The leak checker asks
// for the list when it runs, at exit. (It is the one list of the process,
// so the HEVC encoder's block, see heif_io.h, is let off here too.)
extern "C" const char* __lsan_default_suppressions() {
    const bool svg = sw::gSvgLibrariesOpened.load(), hevc = sw::heifio::gHevcEncoderOpened.load();
    if (svg && hevc) return "leak:libfontconfig.so\nleak:libx265.so\n";
    if (svg) return "leak:libfontconfig.so\n";
    return hevc ? "leak:libx265.so\n" : "";
}
#endif
