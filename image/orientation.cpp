/*
 * Translates positions, rectangles and whole pictures between the stored and the displayed side of
 * an Exif orientation. Map and MapBack are inverses of each other, and both take the stored sides,
 * whichever way they convert. Rectangles are mirrored separately by their edges, and
 * StoredForDisplay builds its picture by asking, for each stored pixel, where it is displayed. A
 * value outside 1..8 acts like 1 throughout.
 */
#include "image/orientation.h"

#include <algorithm>
#include <cstdint>

#include "image/dib_graphic.h"

namespace sw {

bool IsOrientation(int orientation) { return orientation >= 1 && orientation <= 8; }

bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

void DisplayedSize(int orientation, int width, int height, int& displayedWidth, int& displayedHeight) {
    const bool swap = SwapsSides(orientation);
    displayedWidth = swap ? height : width;
    displayedHeight = swap ? width : height;
}

namespace {

// Stored to displayed over a span of `w` x `h` stored units; `last` is 1 for
// pixels (the last pixel is w - 1) and 0 for edges (the last edge is w).
void Map(int orientation, int w, int h, int last, int x, int y, int& dx, int& dy) {
    // The mirrored coordinates. In a stored picture of 3 x 2 pixels under orientation 6, pixel (0,
    // 0) has my = 2 - 1 - 0 = 1 and so lands at (1, 0), the top right of the displayed 2 x 3
    // picture.
    const int mx = w - last - x, my = h - last - y;
    switch (orientation) {
        case 2: dx = mx, dy = y; break;
        case 3: dx = mx, dy = my; break;
        case 4: dx = x, dy = my; break;
        case 5: dx = y, dy = x; break;
        case 6: dx = my, dy = x; break;
        case 7: dx = my, dy = mx; break;
        case 8: dx = y, dy = mx; break;
        default: dx = x, dy = y; break;
    }
}

// Undoes Map case by case; a change to one needs its counterpart in the other. Orientations 6 and
// 8 are not their own inverse, so their formulas differ from those in Map. With 3 x 2 stored
// pixels and orientation 6, displayed (1, 0) gives x = 0 and y = 2 - 1 - 1 = 0 again.
void MapBack(int orientation, int w, int h, int last, int dx, int dy, int& x, int& y) {
    switch (orientation) {
        case 2: x = w - last - dx, y = dy; break;
        case 3: x = w - last - dx, y = h - last - dy; break;
        case 4: x = dx, y = h - last - dy; break;
        case 5: x = dy, y = dx; break;
        case 6: x = dy, y = h - last - dx; break;
        case 7: x = w - last - dy, y = h - last - dx; break;
        case 8: x = w - last - dy, y = dx; break;
        default: x = dx, y = dy; break;
    }
}

}  // namespace

void StoredToDisplayed(int orientation, int width, int height, int x, int y, int& dx, int& dy) {
    Map(orientation, width, height, 1, x, y, dx, dy);
}

void DisplayedToStored(int orientation, int width, int height, int dx, int dy, int& x, int& y) {
    MapBack(orientation, width, height, 1, dx, dy, x, y);
}

TRect DisplayedRectToStored(int orientation, int width, int height, const TRect& rect) {
    if (!IsOrientation(orientation) || orientation == 1) return rect;
    // The stamping rectangle may reach far outside the picture (an absurd
    // margin): mirrored in 64 bits and pinned, drawing clips it away.
    auto mirror = [](int64_t side, int64_t v) {
        // These are edges, not pixels, so the mirror of v is side - v with no 1 taken off.
        return static_cast<int>(std::clamp<int64_t>(side - v, INT32_MIN, INT32_MAX));
    };
    int x1 = rect.Left, y1 = rect.Top, x2 = rect.Right, y2 = rect.Bottom;
    // The two sets are the orientations for which MapBack subtracts from w and from h; they have
    // to stay in step with it.
    const bool mirrorX = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool mirrorY = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    // Swapping comes first, so that x is already a stored column when it is mirrored in the stored
    // width. For orientation 6 and 100 x 60 stored pixels, the displayed rectangle (0, 0, 10, 20)
    // becomes (0, 0, 20, 10), and mirroring y in 60 then gives (0, 50, 20, 60).
    if (SwapsSides(orientation)) std::swap(x1, y1), std::swap(x2, y2);
    // Displayed columns are stored rows for 5..8: mirror in the stored sides.
    if (mirrorX) x1 = mirror(width, x1), x2 = mirror(width, x2);
    if (mirrorY) y1 = mirror(height, y1), y2 = mirror(height, y2);
    // Mirroring exchanges the near and far edges, so they are put back in order.
    return TRect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

std::unique_ptr<TDibGraphic> StoredForDisplay(const TDibGraphic& displayed, int orientation) {
    // An empty picture also gives null, so a caller that gets null goes on with the picture it
    // passed in.
    if (!IsOrientation(orientation) || orientation == 1 || displayed.IsEmpty()) return nullptr;
    int width, height;  // the stored picture's sides are the displayed ones, swapped for 5..8
    // Swapping the sides is its own inverse, so the same function leads from the displayed size
    // back to the stored one.
    DisplayedSize(orientation, displayed.Width(), displayed.Height(), width, height);
    auto stored = std::make_unique<TDibGraphic>();
    const TMaxLogPalette* palette = IsPaletteFormat(displayed.ImageFormat()) ? &displayed.Palette() : nullptr;
    stored->NewImage(width, height, displayed.ImageFormat(), palette, displayed.XDotsPerInch(),
                     displayed.YDotsPerInch());
    const TGetPixelFunc get = displayed.GetPixelFunc();
    const TSetPixelProc set = stored->SetPixelProc();
    for (int y = 0; y < height; ++y) {
        uint8_t* row = stored->GetScanLine(y);
        for (int x = 0; x < width; ++x) {
            int dx, dy;
            // Walking the stored pixels and fetching each from its displayed place writes every
            // one exactly once, with no gaps.
            StoredToDisplayed(orientation, width, height, x, y, dx, dy);
            set(row, x, get(displayed.ConstScanLine(dy), dx));
        }
    }
    return stored;
}

}  // namespace sw
