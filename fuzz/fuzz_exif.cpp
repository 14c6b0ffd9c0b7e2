// The Exif walk fed with outside bytes: the block a photo carries is taken
// as it is (JPEG APP1, PNG eXIf, WebP, HEIF and JPEG XL all hand it over
// unparsed), then patched for a stamped picture of the same and of another
// size. A block that was taken must still be one after patching: a patch
// that wrote past a value or broke a directory would make every later
// reader of the photo meet damage.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "formats/exif/exif.h"
#include "image/photo_metadata.h"

namespace {

void Expect(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sw::TPhotoMetadata metadata;
    metadata.Width = 640;
    metadata.Height = 480;
    sw::exif::AdoptExif(metadata, data, size);
    if (metadata.Exif.empty()) return 0;
    Expect(metadata.Orientation >= 1 && metadata.Orientation <= 8);
    // The same size only drops the thumbnail; a size that no SHORT holds
    // sends the block to libexiv2.
    for (auto [width, height] : {std::pair{640, 480}, std::pair{320, 240}, std::pair{70000, 480}}) {
        const std::vector<uint8_t> patched = sw::exif::ExifForPicture(metadata, width, height);
        Expect(patched.size() <= sw::exif::kMaxExifBytes);
        sw::TPhotoMetadata again;
        sw::exif::AdoptExif(again, patched.data(), patched.size());
        Expect(!again.Exif.empty() && again.Orientation == metadata.Orientation);
    }
    return 0;
}
