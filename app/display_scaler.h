// The zoomed copy an image view paints: the picture fitted to the view,
// scaled with the nearest pixel or by area averaging, and the arithmetic
// that maps view positions back to picture pixels. Plain code, so that the
// widget only paints and forwards the mouse.
#pragma once

#include <cstdint>
#include <vector>

#include "image/area_scaler.h"
#include "image/canvas.h"
#include "image/dib_graphic.h"

namespace sw {

// 32-bit pixels 0xFFRRGGBB, top row first, no padding: the layout the
// window system paints directly.
struct TDisplayImage {
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Pixels;
};

// Where a picture of SourceWidth x SourceHeight lands in a view: fitted to
// the view with its proportions kept, centred.
struct TDisplayGeometry {
    int SourceWidth = 0, SourceHeight = 0;
    int Left = 0, Top = 0, Width = 0, Height = 0;

    bool Empty() const { return Width <= 0 || Height <= 0; }
    // The picture coordinate under a view position (pixel edges, rounded),
    // clamped to 0..SourceWidth and 0..SourceHeight; (0, 0) when empty.
    void ViewToImage(int viewX, int viewY, int& x, int& y) const;
    // The view position of a picture coordinate (pixel edges, so that
    // SourceWidth maps to the right edge of the shown picture).
    void ImageToView(int x, int y, int& viewX, int& viewY) const;
};

// Fit to page: as large as the view allows in both directions, at least one
// pixel each way for a picture that is not empty.
TDisplayGeometry FitToPage(int sourceWidth, int sourceHeight, int viewWidth, int viewHeight);

// A picture at a fixed scale (1 = one picture pixel per view pixel). Where
// the scaled picture is narrower or lower than the view it is centred;
// otherwise `scrollX` and `scrollY` (the scaled picture's pixel at the
// view's left and top edge) place it, and are clamped to what can be shown.
TDisplayGeometry ZoomedGeometry(int sourceWidth, int sourceHeight, int viewWidth, int viewHeight, double scale,
                                int& scrollX, int& scrollY);

// The zoom steps of Zoom In and Zoom Out: the next scale above (`direction`
// 1) or below (-1) `scale`, within 1/16 and 16.
double NextZoomStep(double scale, int direction);

// The scroll position that keeps the picture point under view position
// (cursorX, cursorY) in place when the scale goes from `from` to `to`.
// `scrollX`, `scrollY` hold the position at `from`; `left`, `top` are where
// the picture's corner stood in the view then (centred pictures have no
// scroll).
void ZoomAround(double from, double to, int cursorX, int cursorY, int left, int top, int& scrollX, int& scrollY);

// Large true-colour pictures are averaged over the area each display pixel
// covers, as the resize transform's scaler does (UsesAreaAveraging,
// image/area_scaler.h); grey and palette pictures are averaged in colour
// when they are shown smaller than they are, so that fine patterns do not
// turn into moiré. Otherwise each display pixel is the nearest source pixel.

// The size a picture shows at: its own, with the sides swapped when its Exif
// orientation turns it on its side. Views fit and select in these
// (displayed) coordinates.
void ShownSize(const TDibGraphic& picture, int& width, int& height);

// Scales the whole picture into `out` (width x height); an empty picture or
// size gives an empty display image. Only reads the picture's pixels. A
// photo with an Exif orientation shows upright, as viewers show it: width x
// height are its displayed sides.
void ScaleForDisplay(const TDibGraphic& source, int width, int height, TDisplayImage& out);

// A rectangle spanned by two corners, with Left <= Right and Top <= Bottom.
TRect NormalizedRect(int x1, int y1, int x2, int y2);

}  // namespace sw
