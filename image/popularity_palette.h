// Colour reduction by popularity: the colours used most often, reduced to
// five bits per channel, chosen so that they stay far apart.
#pragma once

#include <cstdint>

#include "image/dib_graphic.h"

namespace sw {

// Fills `palette` with min(maxColors, 256) entries chosen from the image's
// colours; entries beyond the chosen ones are black. Reports i of n (no
// sender) while it orders the chosen colours, starting from `lastPercent`
// (255 for "nothing reported yet").
void BuildPopularityPalette(const TDibGraphic& image, TMaxLogPalette& palette, int maxColors, uint8_t lastPercent,
                            const TOrmelinProgressEvent& event);

}  // namespace sw
