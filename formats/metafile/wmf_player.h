// Windows metafiles (placeable and plain WMF) played by libwmf's gd
// renderer, and what the picture's size needs from their records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/dib_graphic.h"

namespace sw {

// A plain WMF header (type 1 or 2, nine words, version 1 or 3) at `p`.
bool IsPlainWmfHeader(const uint8_t* p, size_t size);
// Raises EInvalidGraphic "Metafile is not valid" when the header at
// `headerAt` claims a record larger than the file: libwmf allocates the
// largest record before it reads any.
void CheckLargestRecord(const std::vector<uint8_t>& data, size_t headerAt);
// The window a plain WMF sets before it draws (its logical coordinate
// space), searched from the record at `first`; false when it draws without
// setting one. `setUpEnd` is where the records that only set up state end.
bool FindWmfWindow(const uint8_t* p, size_t size, size_t first, int& left, int& top, int& width, int& height,
                   size_t& setUpEnd);
// Pixels for `units` logical units of a plain WMF: small drawings are
// taken as pixels, large ones as twips.
int64_t PlainWmfPixels(int64_t units, int64_t otherUnits, int dpi);
// What libwmf's scan finds drawn, in logical units.
void WmfDrawnSize(const std::vector<uint8_t>& data, float& width, float& height);

// Plays the WMF onto `image`, which already has the picture's size and is
// filled with `background`. `knownArea` (left, top, right, bottom) is the
// logical rectangle that fills the picture, null when the file names none.
// Raises EInvalidGraphic "Metafile is not valid" when libwmf refuses it.
void PlayWmf(const std::vector<uint8_t>& data, bool placeable, const double* knownArea, TRgb background,
             TDibGraphic& image);

}  // namespace sw
