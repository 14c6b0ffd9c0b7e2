// Enhanced metafiles (and the EMF records of EMF+ dual files) turned into
// SVG by libemf2svg and drawn by librsvg.
#pragma once

#include <cstdint>
#include <vector>

#include "image/dib_graphic.h"

namespace sw {

// Draws the EMF over `image`, which already has the picture's size and its
// background. Raises EInvalidGraphic "Metafile is not valid" when the
// libraries refuse the data.
void PlayEmf(const std::vector<uint8_t>& data, TDibGraphic& image);

// libemf2svg is licensed under the GPL version 2 only, which does not combine
// with this program's licence; a build made for passing on leaves it out
// (STAMPWRIGHT_EMF2SVG=OFF), and PlayEmf then refuses every EMF with
// kEmfLeftOut.
bool EmfDrawingBuiltIn();
inline constexpr const char* kEmfLeftOut = "EMF pictures cannot be drawn: this build leaves out libemf2svg";

}  // namespace sw
