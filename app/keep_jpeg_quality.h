// Stamping a JPEG photo saved as JPEG without coding it again: only the
// MCUs under the signature are decoded, stamped and coded with the photo's
// own tables; every other block is copied as it was coded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/stamping.h"
#include "formats/jpeg/jpeg_patch.h"

namespace sw {

// Whether `name` is one the JPEG format writes (.jpg, .jpeg).
bool IsJpegFileName(const std::string& name);

// The JPEG in [photo, photo + size) (a file's bytes) with `signature`
// stamped as DrawSignature stamps it on the decoded photo. Raises
// EConvertError for a margin or width text that is not an integer.
TJpegPatchResult StampJpegBytes(const uint8_t* photo, size_t size, TDibGraphic& signature,
                                const TStampSettings& settings);

// The JPEG `photo` that loaded as `loaded`, with the pixels where `changed`
// differs from it. Nothing (Path None) when they differ outside `allowed`:
// something other than a stamp changed the picture, and it is coded anew.
TJpegPatchResult SaveJpegChanges(const uint8_t* photo, size_t size, const TDibGraphic& loaded,
                                 const TDibGraphic& changed, const TRect& allowed);

}  // namespace sw
