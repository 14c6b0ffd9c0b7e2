#include "formats/exif/exif.h"

#include <exiv2/exif.hpp>
#include <exiv2/error.hpp>

#include <mutex>

#include "image/byte_order.h"
#include "image/photo_metadata.h"

namespace sw::exif {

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

// The TIFF structure's own frame: byte order, magic number and the first
// directory inside the block. `nextIfd` gets the offset of the directory
// after it (the thumbnail's), 0 for none.
bool FrameFits(const uint8_t* data, size_t size, uint32_t& nextIfd) {
    if (size < 8) return false;
    bool little;
    if (data[0] == 'I' && data[1] == 'I')
        little = true;
    else if (data[0] == 'M' && data[1] == 'M')
        little = false;
    else
        return false;
    auto u16 = [&](size_t at) { return little ? LoadLe16(data + at) : LoadBe16(data + at); };
    auto u32 = [&](size_t at) { return little ? LoadLe32(data + at) : LoadBe32(data + at); };
    if (u16(2) != 42) return false;
    const uint64_t ifd0 = u32(4);
    if (ifd0 < 8 || ifd0 + 2 > size) return false;
    const uint64_t end = ifd0 + 2 + uint64_t{u16(ifd0)} * 12;
    if (end + 4 > size) return false;
    nextIfd = u32(end);
    return nextIfd == 0 || (nextIfd >= 8 && nextIfd + 2 <= size);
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

void AdoptExif(TPhotoMetadata& metadata, const uint8_t* data, size_t size) {
    uint32_t nextIfd = 0;
    if (size > kMaxExifBytes || !FrameFits(data, size, nextIfd)) return;
    TDecoded decoded;
    if (!Decode(data, size, decoded)) return;
    int orientation = 1;
    auto tag = decoded.Data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (tag != decoded.Data.end() && tag->count() == 1) {
        const long value = tag->toLong();
        if (value >= 1 && value <= 8) orientation = static_cast<int>(value);
    }
    metadata.Exif.assign(data, data + size);
    metadata.Orientation = orientation;
}

std::vector<uint8_t> ExifForPicture(const TPhotoMetadata& metadata, int width, int height) {
    const std::vector<uint8_t>& original = metadata.Exif;
    uint32_t nextIfd = 0;
    if (!FrameFits(original.data(), original.size(), nextIfd)) return original;
    const bool resized = width != metadata.Width || height != metadata.Height;
    // Most blocks are copied as they are: only a thumbnail or a new size
    // costs a decode.
    if (nextIfd == 0 && !resized) return original;
    TDecoded decoded;
    if (!Decode(original.data(), original.size(), decoded)) return original;
    bool changed = false;
    Exiv2::ExifThumb thumbnail(decoded.Data);
    if (nextIfd != 0) {
        thumbnail.erase();
        changed = true;
    }
    if (resized) {
        for (auto [key, value] :
             {std::pair{"Exif.Photo.PixelXDimension", width}, std::pair{"Exif.Photo.PixelYDimension", height}}) {
            auto tag = decoded.Data.findKey(Exiv2::ExifKey(key));
            if (tag == decoded.Data.end()) continue;
            decoded.Data[key] = static_cast<uint32_t>(value);
            changed = true;
        }
    }
    if (!changed) return original;
    try {
        const int before = t_libraryErrors;
        std::vector<uint8_t> updated(original);
        Exiv2::Blob blob;
        const Exiv2::WriteMethod method = Exiv2::ExifParser::encode(
            blob, updated.data(), static_cast<uint32_t>(updated.size()), decoded.Order, decoded.Data);
        if (method == Exiv2::wmIntrusive) updated.assign(blob.begin(), blob.end());
        if (t_libraryErrors != before || updated.empty() || updated.size() > kMaxExifBytes) return original;
        return updated;
    } catch (...) {
        return original;
    }
}

}  // namespace sw::exif
