// A picture written as an enhanced metafile by a small writer of our own.
#pragma once

#include <cstdint>
#include <vector>

#include "image/dib_graphic.h"

namespace sw {

// The picture as an enhanced metafile: a header, one StretchDIBits record
// with the pixels at their own size and bit depth, the end record. The
// frame is the picture's size at the screen resolution, so that loading it
// back gives the same size.
std::vector<uint8_t> WriteEnhancedMetafile(const TDibGraphic& image);

}  // namespace sw
