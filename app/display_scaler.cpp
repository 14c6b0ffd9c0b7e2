/*
 * Turns a picture into opaque 32-bit pixels for a view and works out where it lands there.
 * FitToPage or ZoomedGeometry gives the place and size from the displayed sides that ShownSize
 * reports; ScaleForDisplay then fills an image of that size through one of three scalers and turns
 * it upright if need be. ViewToImage and ImageToView carry positions through the same geometry.
 * Nothing is kept between calls: results go out through return values and reference arguments.
 */
#include "app/display_scaler.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "image/area_scaler.h"
#include "image/orientation.h"

namespace sw {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// Expects `out` to have its sides set and its pixels allocated. The source column and row of each
// display pixel are worked out once, as two index tables, so the loops only look up and pack.
void ScaleNearest(const TDibGraphic& source, TDisplayImage& out) {
    const std::vector<int> xs = NearestIndexes(source.Width(), out.Width);
    const std::vector<int> ys = NearestIndexes(source.Height(), out.Height);
    if (source.ImageFormat() == ifTrueColor) {
        for (int dy = 0; dy < out.Height; ++dy) {
            const uint8_t* row = source.ConstScanLine(ys[dy]);
            uint32_t* dst = out.Pixels.data() + size_t(dy) * out.Width;
            for (int dx = 0; dx < out.Width; ++dx) {
                const uint8_t* p = row + 3 * xs[dx];
                dst[dx] = kOpaque | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
            }
        }
        return;
    }
    // A full 256 entries, so that an index masked with 0xFF stays inside the table.
    uint32_t lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = kOpaque | (source.PaletteColor(i).Value() & 0xFFFFFFu);
    TGetPixelFunc getPixel = source.GetPixelFunc();
    for (int dy = 0; dy < out.Height; ++dy) {
        const uint8_t* row = source.ConstScanLine(ys[dy]);
        uint32_t* dst = out.Pixels.data() + size_t(dy) * out.Width;
        for (int dx = 0; dx < out.Width; ++dx) dst[dx] = lut[getPixel(row, xs[dx]) & 0xFF];
    }
}

// The averaging the resize transform uses, packed for painting.
void ScaleAreaAverage(const TDibGraphic& source, TDisplayImage& out) {
    // Each averaged row is placed by its own `y`, so this code does not depend on the order in
    // which rows arrive.
    AreaAverage(source, out.Width, out.Height, [&out](int y, const uint8_t* bgr) {
        uint32_t* dst = out.Pixels.data() + size_t(y) * out.Width;
        for (int x = 0; x < out.Width; ++x, bgr += 3)
            dst[x] = kOpaque | uint32_t{bgr[2]} << 16 | uint32_t{bgr[1]} << 8 | bgr[0];
    });
}

// Grey and palette pictures in true colour, for averaging.
void ScaleInColour(const TDibGraphic& source, TDisplayImage& out) {
    // Palette indexes cannot be averaged, as the number between two indexes may be an unrelated
    // colour. The picture is first expanded at full size, which costs at least three bytes for
    // each source pixel while this runs.
    TDibGraphic colour;
    colour.NewImage(source.Width(), source.Height(), ifTrueColor, nullptr, 0, 0);
    uint8_t lut[256][3];
    for (int i = 0; i < 256; ++i) {
        const TRgb c = source.PaletteColor(i);
        lut[i][0] = c.Blue;
        lut[i][1] = c.Green;
        lut[i][2] = c.Red;
    }
    TGetPixelFunc getPixel = source.GetPixelFunc();
    for (int y = 0; y < source.Height(); ++y) {
        const uint8_t* row = source.ConstScanLine(y);
        uint8_t* dst = colour.GetScanLine(y);
        for (int x = 0; x < source.Width(); ++x, dst += 3) {
            const uint8_t* c = lut[getPixel(row, x) & 0xFF];
            dst[0] = c[0];
            dst[1] = c[1];
            dst[2] = c[2];
        }
    }
    ScaleAreaAverage(colour, out);
}

// Must stay in ascending order: NextZoomStep takes the first larger step from the front and the
// first smaller one from the back.
constexpr double kZoomSteps[] = {1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3, 1,
                                 1.5,      2,        3,       4,       6,       8,       12,      16};

}  // namespace

TDisplayGeometry ZoomedGeometry(int sourceWidth, int sourceHeight, int viewWidth, int viewHeight, double scale,
                                int& scrollX, int& scrollY) {
    TDisplayGeometry g;
    g.SourceWidth = std::max(sourceWidth, 0);
    g.SourceHeight = std::max(sourceHeight, 0);
    // Written as !(scale > 0) so that a NaN scale is refused too. The geometry returned has no
    // width, so Empty() holds.
    if (g.SourceWidth == 0 || g.SourceHeight == 0 || viewWidth <= 0 || viewHeight <= 0 || !(scale > 0)) {
        scrollX = scrollY = 0;
        return g;
    }
    g.Width = std::max(1, static_cast<int>(std::lround(g.SourceWidth * scale)));
    g.Height = std::max(1, static_cast<int>(std::lround(g.SourceHeight * scale)));
    // Handles one axis. 300 pixels in a view of 400 give scroll 0 and origin 50; 1000 pixels with
    // scroll 700 are clamped to 600 and give origin -600.
    auto place = [](int shown, int view, int& scroll) {
        if (shown <= view) {
            scroll = 0;
            return (view - shown) / 2;
        }
        scroll = std::clamp(scroll, 0, shown - view);
        return -scroll;
    };
    g.Left = place(g.Width, viewWidth, scrollX);
    g.Top = place(g.Height, viewHeight, scrollY);
    return g;
}

double NextZoomStep(double scale, int direction) {
    // A little slack, so that a scale reached by arithmetic counts as its step.
    constexpr double kSlack = 1e-6;
    // From 0.4999999 the slack makes 1/2 count as reached, so the answer is 2/3. At the largest
    // step or beyond, the largest is returned.
    if (direction > 0) {
        for (double step : kZoomSteps)
            if (step > scale * (1 + kSlack)) return step;
        return kZoomSteps[std::size(kZoomSteps) - 1];
    }
    for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it)
        if (*it < scale * (1 - kSlack)) return *it;
    return kZoomSteps[0];
}

void ZoomAround(double from, double to, int cursorX, int cursorY, int left, int top, int& scrollX, int& scrollY) {
    // The picture point under the cursor, then where the scroll must be for
    // it to stay there; ZoomedGeometry clamps it.
    auto keep = [&](int cursor, int origin) {
        // From 1 to 2 with the cursor at 100 and the origin at -50, the point is 150 and the new
        // scroll 300 - 100 = 200. The old scroll is not read, since the origin already holds it;
        // `from` must not be zero.
        const double point = (cursor - origin) / from;
        return static_cast<int>(std::lround(point * to - cursor));
    };
    scrollX = keep(cursorX, left);
    scrollY = keep(cursorY, top);
}

void TDisplayGeometry::ViewToImage(int viewX, int viewY, int& x, int& y) const {
    if (Empty()) {
        x = y = 0;
        return;
    }
    // Rounded to the nearest pixel edge.
    auto map = [](int v, int origin, int shown, int source) {
        // 64 bits keep the product from overflowing. Adding half the divisor rounds: 50 pixels
        // into 300 shown for 100 source pixels is 16.67, and (10000 + 300) / 600 gives 17.
        int64_t num = (int64_t{v} - origin) * source;
        int64_t q = (2 * num + shown) / (2 * int64_t{shown});
        return static_cast<int>(std::clamp<int64_t>(q, 0, source));
    };
    x = map(viewX, Left, Width, SourceWidth);
    y = map(viewY, Top, Height, SourceHeight);
}

void TDisplayGeometry::ImageToView(int x, int y, int& viewX, int& viewY) const {
    if (Empty()) {
        viewX = Left;
        viewY = Top;
        return;
    }
    // The fraction is dropped here, not rounded: with 1000 columns shown in 300, x = 5 gives 1.
    // Positions outside the picture are not clamped.
    viewX = Left + static_cast<int>(int64_t{x} * Width / SourceWidth);
    viewY = Top + static_cast<int>(int64_t{y} * Height / SourceHeight);
}

TDisplayGeometry FitToPage(int sourceWidth, int sourceHeight, int viewWidth, int viewHeight) {
    TDisplayGeometry g;
    g.SourceWidth = std::max(sourceWidth, 0);
    g.SourceHeight = std::max(sourceHeight, 0);
    if (g.SourceWidth == 0 || g.SourceHeight == 0 || viewWidth <= 0 || viewHeight <= 0) return g;
    // Compare the two proportions exactly: the side that meets the view's
    // edge first decides the zoom.
    if (int64_t{g.SourceWidth} * viewHeight >= int64_t{g.SourceHeight} * viewWidth) {
        // 4000 x 3000 in a view of 800 x 800 comes here: the width is 800 and the height 4804000 /
        // 8000, cut to 600.
        g.Width = viewWidth;
        g.Height =
            static_cast<int>((int64_t{g.SourceHeight} * viewWidth * 2 + g.SourceWidth) / (2 * int64_t{g.SourceWidth}));
    } else {
        g.Height = viewHeight;
        g.Width = static_cast<int>((int64_t{g.SourceWidth} * viewHeight * 2 + g.SourceHeight) /
                                   (2 * int64_t{g.SourceHeight}));
    }
    g.Width = std::max(g.Width, 1);
    g.Height = std::max(g.Height, 1);
    g.Left = (viewWidth - g.Width) / 2;
    g.Top = (viewHeight - g.Height) / 2;
    return g;
}

void ShownSize(const TDibGraphic& picture, int& width, int& height) {
    DisplayedSize(picture.Orientation(), picture.Width(), picture.Height(), width, height);
}

void ScaleForDisplay(const TDibGraphic& source, int width, int height, TDisplayImage& out) {
    if (source.IsEmpty() || source.Width() <= 0 || source.Height() <= 0 || width <= 0 || height <= 0) {
        out.Width = out.Height = 0;
        out.Pixels.clear();
        return;
    }
    const int orientation = source.Orientation();
    // A photo turned for display is scaled as stored, then turned: only the
    // small copy is.
    TDisplayImage stored;
    // An upright picture is scaled straight into `out`, without a second buffer.
    TDisplayImage& scaled = orientation == 1 ? out : stored;
    // Swapping sides undoes itself, so the same call leads from displayed sides back to stored
    // ones. The pixel count is equal either way.
    DisplayedSize(orientation, width, height, scaled.Width, scaled.Height);
    scaled.Pixels.resize(size_t(width) * height);
    // Compares stored sides with stored sides; `width` and `height` may be swapped against the
    // source.
    const bool smaller = scaled.Width < source.Width() || scaled.Height < source.Height();
    if (UsesAreaAveraging(source))
        ScaleAreaAverage(source, scaled);
    else if (smaller && source.ImageFormat() != ifTrueColor)
        ScaleInColour(source, scaled);
    else
        ScaleNearest(source, scaled);
    if (orientation == 1) return;
    out.Width = width;
    out.Height = height;
    out.Pixels.resize(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Walks the displayed pixels and asks where each one is stored, so every output pixel
            // is written exactly once.
            int sx, sy;
            DisplayedToStored(orientation, stored.Width, stored.Height, x, y, sx, sy);
            out.Pixels[size_t(y) * width + x] = stored.Pixels[size_t(sy) * stored.Width + sx];
        }
}

TRect NormalizedRect(int x1, int y1, int x2, int y2) {
    // Each axis is sorted by itself, so a drag in any direction works: (9, 2) and (3, 8) give 3,
    // 2, 9, 8.
    return TRect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

}  // namespace sw
