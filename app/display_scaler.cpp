#include "app/display_scaler.h"

#include <algorithm>

namespace sw {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// Source column (or row) ranges: display pixel d covers [Start[d], End[d]),
// never empty, so an enlargement repeats source pixels.
struct TSpans {
    std::vector<int> Start, End;
};

TSpans MakeSpans(int source, int display) {
    TSpans spans;
    spans.Start.resize(display);
    spans.End.resize(display);
    for (int d = 0; d < display; ++d) {
        int s0 = static_cast<int>(int64_t{d} * source / display);
        int s1 = static_cast<int>(int64_t{d + 1} * source / display);
        spans.Start[d] = std::min(s0, source - 1);
        spans.End[d] = std::max(s1, spans.Start[d] + 1);
    }
    return spans;
}

// The source pixel whose centre is nearest to display pixel d's centre.
std::vector<int> NearestIndexes(int source, int display) {
    std::vector<int> index(display);
    for (int d = 0; d < display; ++d)
        index[d] = std::min(source - 1, static_cast<int>((int64_t{2} * d + 1) * source / (int64_t{2} * display)));
    return index;
}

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

// Rounded division by n as a multiplication: exact for every x up to
// 256 * n while n stays below 65536 (the error x / 2^40 stays under 1 / n);
// larger areas divide.
class TRoundedDivider {
public:
    uint32_t Divide(uint64_t sum, uint64_t n) {
        if (n != n_) {
            n_ = n;
            multiplier_ = n < 65536 ? (uint64_t{1} << 40) / n + 1 : 0;
        }
        const uint64_t x = sum + n / 2;
        return static_cast<uint32_t>(multiplier_ ? (x * multiplier_) >> 40 : x / n);
    }

private:
    uint64_t n_ = 0;
    uint64_t multiplier_ = 0;
};

// Column sums of the rows one display row covers, in a straight pass over
// each source row that the compiler turns into wide additions; 16-bit sums
// while up to 257 rows of 255 fit.
template <typename TSum>
void ScaleAreaAverageWith(const TDibGraphic& source, const TSpans& xs, const TSpans& ys, TDisplayImage& out) {
    const size_t rowBytes = size_t(source.Width()) * 3;
    std::vector<TSum> sums(rowBytes);
    TRoundedDivider divider;
    // Rows lie bottom-up in memory: walking the picture from its last row
    // up reads the pixels as one ascending stream.
    for (int dy = out.Height - 1; dy >= 0; --dy) {
        const int y0 = ys.Start[dy], y1 = ys.End[dy];
        {
            const uint8_t* row = source.ConstScanLine(y1 - 1);
            TSum* acc = sums.data();
            for (size_t i = 0; i < rowBytes; ++i) acc[i] = row[i];
        }
        for (int y = y1 - 2; y >= y0; --y) {
            const uint8_t* row = source.ConstScanLine(y);
            TSum* acc = sums.data();
            for (size_t i = 0; i < rowBytes; ++i) acc[i] = static_cast<TSum>(acc[i] + row[i]);
        }
        uint32_t* dst = out.Pixels.data() + size_t(dy) * out.Width;
        const uint64_t rows = static_cast<uint64_t>(y1 - y0);
        for (int dx = 0; dx < out.Width; ++dx) {
            const int x0 = xs.Start[dx], x1 = xs.End[dx];
            uint64_t b = 0, g = 0, r = 0;
            for (const TSum* p = sums.data() + 3 * x0; p != sums.data() + 3 * x1; p += 3) {
                b += p[0];
                g += p[1];
                r += p[2];
            }
            const uint64_t n = rows * static_cast<uint64_t>(x1 - x0);
            dst[dx] = kOpaque | divider.Divide(r, n) << 16 | divider.Divide(g, n) << 8 | divider.Divide(b, n);
        }
    }
}

void ScaleAreaAverage(const TDibGraphic& source, TDisplayImage& out) {
    const TSpans xs = MakeSpans(source.Width(), out.Width);
    const TSpans ys = MakeSpans(source.Height(), out.Height);
    int maxRows = 0;
    for (int dy = 0; dy < out.Height; ++dy) maxRows = std::max(maxRows, ys.End[dy] - ys.Start[dy]);
    if (maxRows <= 257)
        ScaleAreaAverageWith<uint16_t>(source, xs, ys, out);
    else
        ScaleAreaAverageWith<uint32_t>(source, xs, ys, out);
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

bool UsesAreaAveraging(const TDibGraphic& source) {
    return source.ImageFormat() == ifTrueColor && int64_t{source.Width()} * source.Height() > 1024;
}

void ScaleForDisplay(const TDibGraphic& source, int width, int height, TDisplayImage& out) {
    if (source.IsEmpty() || source.Width() <= 0 || source.Height() <= 0 || width <= 0 || height <= 0) {
        out.Width = out.Height = 0;
        out.Pixels.clear();
        return;
    }
    out.Width = width;
    out.Height = height;
    out.Pixels.resize(size_t(width) * height);
    if (UsesAreaAveraging(source))
        ScaleAreaAverage(source, out);
    else
        ScaleNearest(source, out);
}

TRect NormalizedRect(int x1, int y1, int x2, int y2) {
    return TRect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

}  // namespace sw
