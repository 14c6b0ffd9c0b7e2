#include "formats/exif/exif.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "formats/exif/exiv2_module.h"
#include "image/byte_order.h"
#include "image/photo_metadata.h"

namespace sw::exif {

namespace {

// libexiv2 lives in a module of ours, opened the first time a block must be
// written anew: loaded with the program, it would cost every start about
// as much as keeping a photo's metadata may cost in all.
struct TExiv2 {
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
        exiv2.Rewrite = reinterpret_cast<TExiv2Rewrite>(::dlsym(handle, "sw_exiv2_rewrite"));
        exiv2.Free = reinterpret_cast<TExiv2Free>(::dlsym(handle, "sw_exiv2_free"));
        if (!exiv2.Rewrite || !exiv2.Free) exiv2 = TExiv2{};
    });
    return exiv2;
}

// The TIFF structure of an Exif block, read and patched in place. Keeping
// a photo's Exif costs a walk over a few directories: libexiv2 is opened
// only for what cannot be done in place.
class TTiffBlock {
public:
    TTiffBlock(uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Byte order, magic number and the first directory; false for a block
    // that is no TIFF structure.
    bool ReadHeader() {
        if (size_ < 8) return false;
        if (data_[0] == 'I' && data_[1] == 'I')
            little_ = true;
        else if (data_[0] == 'M' && data_[1] == 'M')
            little_ = false;
        else
            return false;
        return U16(2) == 42 && Fits(U32(4), 2);
    }
    uint32_t Ifd0() const { return U32(4); }

    // Whether the directory at `ifd` lies inside the block with every value
    // it keeps outside its entries; `next` gets the offset of the directory
    // after it (0 for none), `depth` bounds the sub-directories followed.
    bool DirectoryFits(uint64_t ifd, uint32_t& next, int depth = 0) const {
        if (ifd < 8 || !Fits(ifd, 2)) return false;
        const uint32_t count = U16(ifd);
        if (!Fits(ifd + 2, uint64_t{count} * 12 + 4)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t entry = ifd + 2 + uint64_t{i} * 12;
            const uint64_t bytes = uint64_t{TypeSize(U16(entry + 2))} * U32(entry + 4);
            if (bytes > 4 && !Fits(U32(entry + 8), bytes)) return false;
            const uint16_t tag = U16(entry);
            // The Exif, GPS and interoperability directories.
            if ((tag == 0x8769 || tag == 0x8825 || tag == 0xA005) && depth < 2) {
                uint32_t ignored = 0;
                if (!DirectoryFits(U32(entry + 8), ignored, depth + 1)) return false;
            }
        }
        next = U32(ifd + 2 + uint64_t{count} * 12);
        return true;
    }

    // The entry of `tag` in the directory at `ifd` (checked by
    // DirectoryFits), or 0.
    uint64_t Find(uint64_t ifd, uint16_t tag) const {
        const uint32_t count = U16(ifd);
        for (uint32_t i = 0; i < count; ++i)
            if (U16(ifd + 2 + uint64_t{i} * 12) == tag) return ifd + 2 + uint64_t{i} * 12;
        return 0;
    }
    // A SHORT or LONG entry's single value; -1 for any other entry.
    int64_t Value(uint64_t entry) const {
        if (!entry || U32(entry + 4) != 1) return -1;
        const uint16_t type = U16(entry + 2);
        return type == 3 ? U16(entry + 8) : type == 4 ? int64_t{U32(entry + 8)} : -1;
    }
    // Sets a single SHORT or LONG value in place; false when it does not fit.
    bool SetValue(uint64_t entry, uint32_t value) {
        const uint16_t type = U16(entry + 2);
        if (U32(entry + 4) != 1 || (type != 3 && type != 4) || (type == 3 && value > 0xFFFF)) return false;
        if (type == 3)
            Put16(entry + 8, value);
        else
            Put32(entry + 8, value);
        return true;
    }

    // Unlinks the directory after IFD0 (the thumbnail's) and blanks the
    // thumbnail it points at, so that the old picture does not travel.
    void RemoveThumbnail(uint32_t ifd1) {
        const uint64_t end = Ifd0() + 2 + uint64_t{U16(Ifd0())} * 12;
        Put32(end, 0);
        const int64_t offset = Value(Find(ifd1, 0x201)), length = Value(Find(ifd1, 0x202));
        if (offset > 0 && length > 0 && Fits(static_cast<uint64_t>(offset), static_cast<uint64_t>(length)))
            std::memset(data_ + offset, 0, static_cast<size_t>(length));
    }

private:
    static uint32_t TypeSize(uint16_t type) {
        switch (type) {
            case 3:
            case 8: return 2;
            case 4:
            case 9:
            case 11:
            case 13: return 4;
            case 5:
            case 10:
            case 12: return 8;
            default: return 1;
        }
    }
    bool Fits(uint64_t offset, uint64_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }
    uint32_t U16(uint64_t at) const { return little_ ? LoadLe16(data_ + at) : LoadBe16(data_ + at); }
    uint32_t U32(uint64_t at) const { return little_ ? LoadLe32(data_ + at) : LoadBe32(data_ + at); }
    void Put16(uint64_t at, uint32_t v) {
        data_[at + (little_ ? 0 : 1)] = static_cast<uint8_t>(v),
                                  data_[at + (little_ ? 1 : 0)] = static_cast<uint8_t>(v >> 8);
    }
    void Put32(uint64_t at, uint32_t v) {
        Put16(at + (little_ ? 0 : 2), v & 0xFFFF);
        Put16(at + (little_ ? 2 : 0), v >> 16);
    }

    uint8_t* data_;
    size_t size_;
    bool little_ = true;
};

// The whole structure's frame: IFD0, the directories it points at and the
// thumbnail's directory; `ifd1` gets the latter's offset, 0 for none.
bool StructureFits(TTiffBlock& block, uint32_t& ifd1) {
    if (!block.ReadHeader() || !block.DirectoryFits(block.Ifd0(), ifd1)) return false;
    uint32_t ignored = 0;
    return ifd1 == 0 || block.DirectoryFits(ifd1, ignored, 2);
}

}  // namespace

void AdoptExif(TPhotoMetadata& metadata, const uint8_t* data, size_t size) {
    if (size > kMaxExifBytes) return;
    // Only read here: the block is not written through this pointer.
    TTiffBlock block(const_cast<uint8_t*>(data), size);
    uint32_t ifd1 = 0;
    if (!StructureFits(block, ifd1)) return;
    const int64_t orientation = block.Value(block.Find(block.Ifd0(), 0x112));
    metadata.Exif.assign(data, data + size);
    metadata.Orientation = orientation >= 1 && orientation <= 8 ? static_cast<int>(orientation) : 1;
}

std::vector<uint8_t> ExifForPicture(const TPhotoMetadata& metadata, int width, int height) {
    const std::vector<uint8_t>& original = metadata.Exif;
    std::vector<uint8_t> updated(original);
    TTiffBlock block(updated.data(), updated.size());
    uint32_t ifd1 = 0;
    if (!StructureFits(block, ifd1)) return original;
    if (ifd1 != 0) block.RemoveThumbnail(ifd1);
    if (width == metadata.Width && height == metadata.Height) return updated;
    // The pixel dimensions live in the Exif directory; a SHORT too small
    // for the new size needs the block written anew, by libexiv2.
    const uint64_t exifIfd = static_cast<uint64_t>(std::max<int64_t>(0, block.Value(block.Find(block.Ifd0(), 0x8769))));
    bool inPlace = true;
    if (exifIfd != 0) {
        for (auto [tag, value] : {std::pair<uint16_t, int>{0xA002, width}, std::pair<uint16_t, int>{0xA003, height}})
            if (const uint64_t entry = block.Find(exifIfd, tag))
                inPlace = block.SetValue(entry, static_cast<uint32_t>(value)) && inPlace;
    }
    if (inPlace) return updated;
    const TExiv2& exiv2 = Exiv2();
    uint8_t* rewritten = nullptr;
    size_t size = 0;
    if (!exiv2.Rewrite || !exiv2.Rewrite(updated.data(), updated.size(), 0, width, height, &rewritten, &size))
        return updated;
    std::vector<uint8_t> result(rewritten, rewritten + size);
    exiv2.Free(rewritten);
    // libexiv2 writes some damaged blocks anew as damaged in another way
    // (an interoperability directory it could not read comes back as an
    // offset of 0): what it returns must pass the walk a reader makes.
    TTiffBlock rewrittenBlock(result.data(), result.size());
    uint32_t rewrittenIfd1 = 0;
    return result.size() > kMaxExifBytes || !StructureFits(rewrittenBlock, rewrittenIfd1) ? updated : result;
}

}  // namespace sw::exif
