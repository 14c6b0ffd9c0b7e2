// Exif orientation: how a viewer turns or mirrors the stored pixels of a
// photo for display. Pixels are never turned here for their own sake; the
// program works out where a displayed position lies in the stored picture,
// and turns small things (a signature) so that they look upright once the
// viewer has turned the photo.
#pragma once

#include <memory>

#include "image/canvas.h"

namespace sw {

class TDibGraphic;

// 1 shows the stored pixels as they are; 2 mirrors them left to right,
// 3 turns them half round, 4 mirrors them top to bottom, 5 mirrors them over
// the main diagonal, 6 turns them a quarter clockwise, 7 mirrors them over
// the other diagonal, 8 turns them a quarter anticlockwise.
bool IsOrientation(int orientation);
// Whether the displayed picture is the stored one on its side (5..8).
bool SwapsSides(int orientation);

// The displayed size of a stored picture of width x height.
void DisplayedSize(int orientation, int width, int height, int& displayedWidth, int& displayedHeight);

// The displayed pixel that stored pixel (x, y) of a width x height picture
// becomes, and back.
void StoredToDisplayed(int orientation, int width, int height, int x, int y, int& dx, int& dy);
void DisplayedToStored(int orientation, int width, int height, int dx, int dy, int& x, int& y);

// A rectangle of the displayed picture (edge coordinates, Right and Bottom
// exclusive) as the rectangle of the stored width x height picture that
// shows there.
TRect DisplayedRectToStored(int orientation, int width, int height, const TRect& rect);

// The picture that shows as `displayed` once a viewer applies
// `orientation`: same format, palette and resolution, sides swapped for
// 5..8. Null for orientation 1 (or any value that is no orientation), which
// needs no copy.
std::unique_ptr<TDibGraphic> StoredForDisplay(const TDibGraphic& displayed, int orientation);

}  // namespace sw
