// Images to and from the desktop's own bitmaps (QImage), packed DIBs held
// in memory, the desktop's icon and the clipboard. The one place where the
// image model meets Qt's pictures: the picture loader, the window and the
// clipboard all convert through it.
#pragma once

#include <QImage>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/dib_graphic.h"

namespace sw {

// The image's colour table as a palette of 1 to maxEntries entries; false
// (and `palette` untouched) when it has none, so the format's standard
// palette serves.
bool PaletteFromColorTable(const QImage& image, int maxEntries, TMaxLogPalette& palette);

// Resolution from a DIB header: pixels per metre to dots per inch, rounded;
// 0 (the screen's resolution) for no value or one beyond 65535.
uint16_t DibDotsPerInch(int32_t pelsPerMeter);

// A desktop bitmap taken over: 1- and 8-bit indexed pictures keep their
// indexes and colour table (ifBlackWhite, ifColor256); every other kind
// becomes ifTrueColor. Raises EOrmelinError "Unsupported bit count" for a
// null picture. `image` keeps what it had on failure.
void AssignFromQImage(TDibGraphic& image, const QImage& bitmap);

// The image as a desktop bitmap of its size: palette images as 8-bit
// indexed with their colours, true colour as 32-bit; resolution kept.
QImage ToQImage(const TDibGraphic& image);

// A packed DIB (40-byte header, colour table, bits) taken over with the
// usual conversions: 16- and 32-bit to ifTrueColor, an all-grey colour
// table to ifGray256 / ifGray16, a 1-bit picture whose first colour is not
// black to black-first with every bit inverted. Raises EOrmelinError
// "Invalid HDIB" for a block that cannot hold what its header says.
void AssignFromDIBHandle(TDibGraphic& image, const std::vector<uint8_t>& packedDib);
// The image as a packed DIB; EOrmelinError "Graphic is empty" when empty.
std::vector<uint8_t> AsDibHandle(const TDibGraphic& image);

// The image as the desktop's icon: saved through TIconGraphic (32 x 32,
// opaque) and read back.
QImage ToIconImage(const TDibGraphic& image);

// The clipboard. A paste with no picture on the clipboard raises
// EInvalidGraphic "Unknown clipboard format, %d".
void CopyToClipboard(const TDibGraphic& image);
std::unique_ptr<TDibGraphic> PasteFromClipboard();

}  // namespace sw
