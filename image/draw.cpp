// Drawing: an image painted into a rectangle of another image's canvas,
// stretched with the nearest pixel, optionally leaving out one colour.

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/dib_graphic.h"

namespace sw {

namespace {

// Which source pixels feed destination pixel d along one axis: the nearest
// one (centre) and, when shrinking, the whole run [lo, hi) merged into it.
struct AxisMap {
    std::vector<int> centre, lo, hi;
};

AxisMap MapAxis(int first, int last, int origin, int64_t dst, int src) {
    AxisMap m;
    int n = last - first;
    m.centre.resize(n);
    m.lo.resize(n);
    m.hi.resize(n);
    // 128-bit products: the rectangle may be far larger than any picture.
    using Wide = __int128;
    for (int i = 0; i < n; ++i) {
        Wide d = Wide{first} + i - origin;
        int c = static_cast<int>(((2 * d + 1) * src) / (2 * Wide{dst}));
        if (src > dst) {
            int lo = static_cast<int>(d * src / dst);
            int hi = static_cast<int>((d + 1) * src / dst);
            m.lo[i] = lo;
            m.hi[i] = std::max(hi, lo + 1);
            m.centre[i] = std::clamp(c, lo, m.hi[i] - 1);
        } else {
            m.centre[i] = c;
            m.lo[i] = c;
            m.hi[i] = c + 1;
        }
    }
    return m;
}

// Writes one colour into a destination row: exact bytes for true colour,
// the nearest palette entry otherwise.
inline void Put(TDibGraphic& dest, uint8_t* row, int x, TRgb c) {
    if (dest.ImageFormat() == ifTrueColor) {
        uint8_t* p = row + 3 * x;
        p[0] = c.Blue;
        p[1] = c.Green;
        p[2] = c.Red;
    } else {
        dest.SetPixelProc()(row, x, dest.RgbToPaletteConverter()->GetIndex(c));
    }
}

}  // namespace

TColor TDibGraphic::ResolveTransparentColor() const {
    TRgb c;
    switch (TransparentPixel) {
        case tpTopLeft: c = GetRGB(0, 0); break;
        case tpTopRight: c = GetRGB(Width() - 1, 0); break;
        case tpBottomLeft: c = GetRGB(0, Height() - 1); break;
        case tpBottomRight: c = GetRGB(Width() - 1, Height() - 1); break;
        case tpUseTransparentColor: c = TransparentColor; break;
        default: throw Exception("Invalid TransparentPixel");
    }
    return RgbToColor(c);
}

void TDibGraphic::Draw(TCanvas& canvas, const TRect& rect) {
    // Resolve first, so a bad setting raises before anything is drawn.
    bool transparent = transparent_ && !IsEmpty();
    TRgb key{};
    if (transparent) key = ColorToRgb(ResolveTransparentColor());

    TDibGraphic& dest = canvas.Target();
    int64_t dw = rect.Width(), dh = rect.Height();
    // An empty or inverted rectangle draws nothing, and nothing is ever
    // written outside the destination picture.
    if (!IsEmpty() && !dest.IsEmpty() && dw > 0 && dh > 0) {
        int x0 = std::max(rect.Left, 0), x1 = std::min(rect.Right, dest.Width());
        int y0 = std::max(rect.Top, 0), y1 = std::min(rect.Bottom, dest.Height());
        if (x0 < x1 && y0 < y1) {
            AxisMap mx = MapAxis(x0, x1, rect.Left, dw, Width());
            AxisMap my = MapAxis(y0, y1, rect.Top, dh, Height());
            // Source rows as colours, converted once each when first needed.
            std::vector<std::vector<TRgb>> rows(static_cast<size_t>(Height()));
            auto sourceRow = [&](int sy) -> const std::vector<TRgb>& {
                auto& r = rows[static_cast<size_t>(sy)];
                if (r.empty()) {
                    r.resize(static_cast<size_t>(Width()));
                    const uint8_t* line = ConstScanLine(sy);
                    if (imageFormat_ == ifTrueColor) {
                        for (int x = 0; x < Width(); ++x) r[x] = TRgb{line[3 * x], line[3 * x + 1], line[3 * x + 2], 0};
                    } else {
                        for (int x = 0; x < Width(); ++x) r[x] = PaletteColor(getPixel_(line, x));
                    }
                }
                return r;
            };
            for (int y = y0; y < y1; ++y) {
                int iy = y - y0;
                uint8_t* out = dest.GetScanLine(y);
                const auto& centreRow = sourceRow(my.centre[iy]);
                for (int x = x0; x < x1; ++x) {
                    int ix = x - x0;
                    TRgb c = centreRow[static_cast<size_t>(mx.centre[ix])];
                    if (transparent && c == key) {
                        // A shrunk pixel stays see-through only when every
                        // source pixel merged into it is; otherwise it takes
                        // the first visible one.
                        bool found = false;
                        for (int sy = my.lo[iy]; sy < my.hi[iy] && !found; ++sy) {
                            const auto& r = sourceRow(sy);
                            for (int sx = mx.lo[ix]; sx < mx.hi[ix]; ++sx) {
                                if (!(r[static_cast<size_t>(sx)] == key)) {
                                    c = r[static_cast<size_t>(sx)];
                                    found = true;
                                    break;
                                }
                            }
                        }
                        if (!found) continue;
                    }
                    Put(dest, out, x, c);
                }
            }
        }
    }
    if (AfterDraw) AfterDraw(this);
}

void TCanvas::FillRect(const TRect& rect) {
    TDibGraphic& img = *target_;
    if (Brush.Style != bsSolid || img.IsEmpty()) return;
    int x0 = std::max(rect.Left, 0), x1 = std::min(rect.Right, img.Width());
    int y0 = std::max(rect.Top, 0), y1 = std::min(rect.Bottom, img.Height());
    if (x0 >= x1 || y0 >= y1) return;
    TRgb c = ColorToRgb(Brush.Color);
    if (img.ImageFormat() == ifTrueColor) {
        std::vector<uint8_t> pattern(static_cast<size_t>(x1 - x0) * 3);
        for (size_t i = 0; i < pattern.size(); i += 3) {
            pattern[i] = c.Blue;
            pattern[i + 1] = c.Green;
            pattern[i + 2] = c.Red;
        }
        for (int y = y0; y < y1; ++y) std::memcpy(img.GetScanLine(y) + 3 * x0, pattern.data(), pattern.size());
    } else {
        int index = img.RgbToPaletteConverter()->GetIndex(c);
        TSetPixelProc set = img.SetPixelProc();
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = img.GetScanLine(y);
            for (int x = x0; x < x1; ++x) set(row, x, index);
        }
    }
}

void TCanvas::StretchDraw(const TRect& rect, TDibGraphic& graphic) { graphic.Draw(*this, rect); }

}  // namespace sw
