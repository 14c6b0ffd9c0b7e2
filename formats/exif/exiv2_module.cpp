// The part of the Exif handling that runs libexiv2, built as a module of
// its own that the programs open only when an Exif block must be written
// anew (new pixel dimensions that do not fit the stored entries): loading
// libexiv2 costs a process several milliseconds, as much as a tenth of
// stamping a 12-megapixel photo. Plain C entry points, so that nothing of
// C++ crosses the dlopen boundary.
#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "formats/exif/exiv2_module.h"

namespace {

// libexiv2 reports what it could not read through a process-wide log
// handler rather than by failing; the errors of the calls on this thread
// are counted here.
thread_local int t_libraryErrors = 0;

void CountLibraryError(int level, const char*) {
    if (level >= Exiv2::LogMsg::error) ++t_libraryErrors;
}

void InstallErrorCounter() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
        Exiv2::LogMsg::setHandler(CountLibraryError);
    });
}

struct TDecoded {
    Exiv2::ExifData Data;
    Exiv2::ByteOrder Order = Exiv2::invalidByteOrder;
};

// False for a block libexiv2 throws on or reports errors in.
bool Decode(const uint8_t* data, size_t size, TDecoded& decoded) {
    InstallErrorCounter();
    const int before = t_libraryErrors;
    try {
        decoded.Order = Exiv2::ExifParser::decode(decoded.Data, data, static_cast<uint32_t>(size));
    } catch (...) {
        return false;
    }
    return t_libraryErrors == before && decoded.Order != Exiv2::invalidByteOrder;
}

}  // namespace

extern "C" int sw_exiv2_rewrite(const uint8_t* data, size_t size, int dropThumbnail, int width, int height,
                                uint8_t** out, size_t* outSize) {
    *out = nullptr;
    *outSize = 0;
    TDecoded decoded;
    if (!Decode(data, size, decoded)) return 0;
    try {
        bool changed = false;
        if (dropThumbnail) {
            Exiv2::ExifThumb(decoded.Data).erase();
            changed = true;
        }
        if (width > 0 && height > 0) {
            for (auto [key, value] :
                 {std::pair{"Exif.Photo.PixelXDimension", width}, std::pair{"Exif.Photo.PixelYDimension", height}}) {
                if (decoded.Data.findKey(Exiv2::ExifKey(key)) == decoded.Data.end()) continue;
                decoded.Data[key] = static_cast<uint32_t>(value);
                changed = true;
            }
        }
        if (!changed) return 0;
        const int before = t_libraryErrors;
        auto* updated = static_cast<uint8_t*>(std::malloc(size));
        if (!updated) return 0;
        std::memcpy(updated, data, size);
        Exiv2::Blob blob;
        const Exiv2::WriteMethod method =
            Exiv2::ExifParser::encode(blob, updated, static_cast<uint32_t>(size), decoded.Order, decoded.Data);
        size_t length = size;
        if (method == Exiv2::wmIntrusive) {
            std::free(updated);
            updated = static_cast<uint8_t*>(std::malloc(blob.empty() ? 1 : blob.size()));
            if (!updated) return 0;
            if (!blob.empty()) std::memcpy(updated, blob.data(), blob.size());
            length = blob.size();
        }
        if (t_libraryErrors != before || length == 0) {
            std::free(updated);
            return 0;
        }
        *out = updated;
        *outSize = length;
        return 1;
    } catch (...) {
        return 0;
    }
}

extern "C" void sw_exiv2_free(uint8_t* block) { std::free(block); }
