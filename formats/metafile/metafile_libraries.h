// The metafile libraries, opened on first use rather than linked: together
// they pull in some fifty shared objects, and loading those on every start
// would cost the one-shot program far more than stamping a photo does.
#pragma once

#if defined(SW_HAVE_EMF2SVG)
#include <emf2svg.h>
#endif
#include <librsvg/rsvg.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>

#include <memory>
#include <mutex>

namespace sw {

// libwmf with its gd renderer. Raises EInvalidGraphic "Metafile support is
// not installed (...)" when the library or one of its functions is missing.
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

    TWmfLibrary();
};

// libemf2svg, librsvg and what drawing an SVG with them needs; raises as
// TWmfLibrary does. A build without libemf2svg opens the rest only.
struct TSvgLibraries {
#if defined(SW_HAVE_EMF2SVG)
    decltype(&::emf2svg) emf2svg;
#endif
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

    TSvgLibraries();
};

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

}  // namespace sw
