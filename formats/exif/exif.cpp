#include "formats/exif/exif.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>

#include "formats/exif/exiv2_module.h"
#include "image/byte_order.h"
#include "image/photo_metadata.h"

namespace sw::exif {

namespace {

// libexiv2 lives in a module of ours opened on the first Exif block:
// linked into the programs, it would cost every start several
// milliseconds, most of them for photos without Exif.
struct TExiv2 {
    TExiv2Check Check = nullptr;
    TExiv2Rewrite Rewrite = nullptr;
    TExiv2Free Free = nullptr;
};

void* OpenModule() {
    // Beside the program, where it is installed; else where this build made it.
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string path(self, static_cast<size_t>(n));
        path = path.substr(0, path.rfind('/') + 1) + SW_EXIV2_MODULE_NAME;
        if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    }
    return ::dlopen(SW_EXIV2_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
}

// The module's entry points; all null when it cannot be opened. Never
// closed: libexiv2 keeps process-wide state.
const TExiv2& Exiv2() {
    static TExiv2 exiv2;
    static std::once_flag once;
    std::call_once(once, [] {
        void* handle = OpenModule();
        if (!handle) return;
        exiv2.Check = reinterpret_cast<TExiv2Check>(::dlsym(handle, "sw_exiv2_check"));
        exiv2.Rewrite = reinterpret_cast<TExiv2Rewrite>(::dlsym(handle, "sw_exiv2_rewrite"));
        exiv2.Free = reinterpret_cast<TExiv2Free>(::dlsym(handle, "sw_exiv2_free"));
        if (!exiv2.Check || !exiv2.Rewrite || !exiv2.Free) exiv2 = TExiv2{};
    });
    return exiv2;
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

}  // namespace

void AdoptExif(TPhotoMetadata& metadata, const uint8_t* data, size_t size) {
    uint32_t nextIfd = 0;
    if (size > kMaxExifBytes || !FrameFits(data, size, nextIfd)) return;
    // A block that cannot be checked is not vouched for: it is left out.
    const TExiv2& exiv2 = Exiv2();
    int orientation = 0;
    if (!exiv2.Check || !exiv2.Check(data, size, &orientation)) return;
    metadata.Exif.assign(data, data + size);
    metadata.Orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
}

std::vector<uint8_t> ExifForPicture(const TPhotoMetadata& metadata, int width, int height) {
    const std::vector<uint8_t>& original = metadata.Exif;
    uint32_t nextIfd = 0;
    if (!FrameFits(original.data(), original.size(), nextIfd)) return original;
    const bool resized = width != metadata.Width || height != metadata.Height;
    // Most blocks are copied as they are: only a thumbnail or a new size
    // costs a decode.
    if (nextIfd == 0 && !resized) return original;
    const TExiv2& exiv2 = Exiv2();
    uint8_t* block = nullptr;
    size_t size = 0;
    if (!exiv2.Rewrite || !exiv2.Rewrite(original.data(), original.size(), nextIfd != 0, resized ? width : 0,
                                         resized ? height : 0, &block, &size))
        return original;
    std::vector<uint8_t> updated(block, block + size);
    exiv2.Free(block);
    if (updated.size() > kMaxExifBytes) return original;
    return updated;
}

}  // namespace sw::exif
