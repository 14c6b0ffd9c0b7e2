/*
 * Collects name and version pairs for the JPEG, PNG, TIFF and zlib libraries. The JPEG version is
 * fixed by the header at compile time; the others are asked of the library at run time.
 */
#include "app/library_versions.h"

#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace sw {

namespace {

// libtiff's banner is several lines: its first names the version.
std::string FirstLine(const char* text) {
    std::string line = text ? text : "";
    const auto end = line.find('\n');
    return end == std::string::npos ? line : line.substr(0, end);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> LibraryVersions() {
    std::vector<std::pair<std::string, std::string>> versions;
#ifdef LIBJPEG_TURBO_VERSION
// Two steps are needed: with one, # would quote the macro's name instead of its value.
#define SW_STRINGIFY2(x) #x
#define SW_STRINGIFY(x) SW_STRINGIFY2(x)
    versions.emplace_back("libjpeg-turbo", SW_STRINGIFY(LIBJPEG_TURBO_VERSION));
#undef SW_STRINGIFY
#undef SW_STRINGIFY2
#else
    versions.emplace_back("libjpeg", std::to_string(JPEG_LIB_VERSION));
#endif
    versions.emplace_back("libpng", png_get_libpng_ver(nullptr));
    std::string tiff = FirstLine(TIFFGetVersion());
    const auto at = tiff.find("Version ");
    // Skips the 8 characters of "Version "; a banner without that word is shown whole.
    versions.emplace_back("libtiff", at == std::string::npos ? tiff : tiff.substr(at + 8));
    versions.emplace_back("zlib", zlibVersion());
    return versions;
}

}  // namespace sw
