// The Exif block of a photo: whether it can be trusted, the orientation it
// gives, and the block to write with a picture whose pixels (and perhaps
// size) are no longer those the camera recorded. Shared by the JPEG and PNG
// readers and writers. The block is checked and patched in place; libexiv2
// (in a module opened on demand) writes it anew only when a new size does
// not fit its entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sw {

struct TPhotoMetadata;

namespace exif {

// The most an Exif block may hold: what fits one JPEG APP1 segment after
// its "Exif\0\0". A larger block cannot be written back into a JPEG and is
// taken as hostile.
constexpr size_t kMaxExifBytes = 65533 - 6;

// Takes the Exif block `data` (a TIFF structure) into `metadata` with the
// orientation it gives. A block that is damaged (a header, a directory or a
// value of IFD0, the Exif, GPS, interoperability or thumbnail directory
// that does not lie inside it) or larger than kMaxExifBytes is not taken; an
// orientation tag outside 1..8 counts as 1. Never throws for what the block
// holds.
void AdoptExif(TPhotoMetadata& metadata, const uint8_t* data, size_t size);

// The Exif block to write with a picture of width x height made from the
// photo `metadata` describes: its thumbnail, which shows the picture as it
// was before stamping, is removed (unlinked and blanked, every other offset
// stays as it was), and when the size is not the one loaded, the pixel
// dimensions are set to the new one (by libexiv2 when the stored entries
// are too small for it; left as they were when that fails).
std::vector<uint8_t> ExifForPicture(const TPhotoMetadata& metadata, int width, int height);

}  // namespace exif
}  // namespace sw
