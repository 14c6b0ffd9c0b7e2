#include "app/display_scaler.h"

#include <algorithm>

#include "image/area_scaler.h"
#include "image/orientation.h"

namespace sw {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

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
    AreaAverage(source, out.Width, out.Height, [&out](int y, const uint8_t* bgr) {
        uint32_t* dst = out.Pixels.data() + size_t(y) * out.Width;
        for (int x = 0; x < out.Width; ++x, bgr += 3)
            dst[x] = kOpaque | uint32_t{bgr[2]} << 16 | uint32_t{bgr[1]} << 8 | bgr[0];
    });
}

}  // namespace

void TDisplayGeometry::ViewToImage(int viewX, int viewY, int& x, int& y) const {
    if (Empty()) {
        x = y = 0;
        return;
    }
    // Rounded to the nearest pixel edge.
    auto map = [](int v, int origin, int shown, int source) {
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
    TDisplayImage& scaled = orientation == 1 ? out : stored;
    DisplayedSize(orientation, width, height, scaled.Width, scaled.Height);
    scaled.Pixels.resize(size_t(width) * height);
    if (UsesAreaAveraging(source))
        ScaleAreaAverage(source, scaled);
    else
        ScaleNearest(source, scaled);
    if (orientation == 1) return;
    out.Width = width;
    out.Height = height;
    out.Pixels.resize(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int sx, sy;
            DisplayedToStored(orientation, stored.Width, stored.Height, x, y, sx, sy);
            out.Pixels[size_t(y) * width + x] = stored.Pixels[size_t(sy) * stored.Width + sx];
        }
}

TRect NormalizedRect(int x1, int y1, int x2, int y2) {
    return TRect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

}  // namespace sw
