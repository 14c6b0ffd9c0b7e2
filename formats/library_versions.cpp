#include "formats/library_versions.h"

#include <dlfcn.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

namespace sw {

namespace {

#define SW_TEXT(x) #x
#define SW_TEXT_OF(x) SW_TEXT(x)

// libjpeg's interface has no call for its version, but libjpeg-turbo keeps
// "libjpeg-turbo version X (build Y)" in its code, so the library that was
// loaded is read for it. The version of the headers stands in when it is
// not found there.
std::pair<std::string, std::string> JpegVersion() {
    std::string version;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&jpeg_std_error), &info) && info.dli_fname) {
        std::ifstream library(info.dli_fname, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(library)), std::istreambuf_iterator<char>());
        const std::string mark = "libjpeg-turbo version ";
        std::size_t at = bytes.find(mark);
        if (at != std::string::npos) {
            std::size_t end = bytes.find_first_of(std::string(" \0", 2), at + mark.size());
            if (end != std::string::npos && end - at - mark.size() <= 32)
                version = bytes.substr(at + mark.size(), end - at - mark.size());
        }
    }
#if defined(LIBJPEG_TURBO_VERSION)
    if (version.empty()) version = SW_TEXT_OF(LIBJPEG_TURBO_VERSION) " (built with; the loaded library does not say)";
#endif
    if (version.empty()) return {"libjpeg", "API " + std::to_string(JPEG_LIB_VERSION)};
    return {"libjpeg-turbo", version};
}

// "LIBTIFF, Version 4.5.0\nCopyright ..." gives 4.5.0.
std::string TiffVersion() {
    std::string text = TIFFGetVersion();
    text = text.substr(0, text.find('\n'));
    std::size_t at = text.find("Version ");
    return at == std::string::npos ? text : text.substr(at + 8);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> LibraryVersions() {
    return {
        JpegVersion(), {"libpng", png_get_libpng_ver(nullptr)}, {"libtiff", TiffVersion()}, {"zlib", zlibVersion()}};
}

}  // namespace sw
