#include "image/rotate_transform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "image/simd_kernels.h"
#include "image/simd_level.h"

namespace sw {

namespace {

// Makes dest like source (format, palette, resolution) in the given size.
// Whole-byte formats are overwritten completely, so their pixels are not
// cleared first; packed ones are written bit by bit into a cleared image.
void MakeLike(const TDibGraphic& source, TDibGraphic& dest, int width, int height,
              void (*overwrite)(TDibGraphic&, int, int, TImageFormat, const TMaxLogPalette*, uint16_t, uint16_t)) {
    const TImageFormat format = source.ImageFormat();
    const TMaxLogPalette* palette = format == ifTrueColor ? nullptr : &source.Palette();
    if (format == ifTrueColor || format == ifGray256 || format == ifColor256)
        overwrite(dest, width, height, format, palette, source.XDotsPerInch(), source.YDotsPerInch());
    else
        dest.NewImage(width, height, format, palette, source.XDotsPerInch(), source.YDotsPerInch());
}

// Copies one pixel between rows, by format.
template <int Bytes>
struct ByteCopier {
    void operator()(const uint8_t* from, int fx, uint8_t* to, int tx) const {
        std::memcpy(to + Bytes * tx, from + Bytes * fx, Bytes);
    }
};
struct PackedCopier {
    TGetPixelFunc get;
    TSetPixelProc set;
    void operator()(const uint8_t* from, int fx, uint8_t* to, int tx) const { set(to, tx, get(from, fx)); }
};

// Square tiles: a column of a 4000-pixel picture read row by row touches a
// new cache line, and a new page, for every pixel. Sixteen rows keep the
// pages of a source band and of the result rows it feeds within the
// address-translation cache (measured: 64 was half as fast).
constexpr int kTile = 16;

// A quarter turn walked in tiles. Clockwise, source (x, y) lands at
// (H - 1 - y, x); counter-clockwise at (y, W - 1 - x). Progress counts
// source rows as each band of them is done.
template <typename Copier, typename OnRow>
void QuarterTurnTiled(const TDibGraphic& source, TDibGraphic& dest, bool clockwise, Copier copy, OnRow onRow) {
    const int w = source.Width(), h = source.Height();
    const uint8_t* rows[kTile];
    for (int y0 = 0; y0 < h; y0 += kTile) {
        const int y1 = std::min(h, y0 + kTile);
        for (int y = y0; y < y1; ++y) rows[y - y0] = source.ConstScanLine(y);
        for (int x0 = 0; x0 < w; x0 += kTile) {
            const int x1 = std::min(w, x0 + kTile);
            for (int x = x0; x < x1; ++x) {
                if (clockwise) {
                    // Result row x, columns H-1-y: walk y downwards so the
                    // writes go forwards.
                    uint8_t* out = dest.GetScanLine(x);
                    for (int y = y1 - 1; y >= y0; --y) copy(rows[y - y0], x, out, h - 1 - y);
                } else {
                    uint8_t* out = dest.GetScanLine(w - 1 - x);
                    for (int y = y0; y < y1; ++y) copy(rows[y - y0], x, out, y);
                }
            }
        }
        for (int y = y0; y < y1; ++y) onRow(y);
    }
}

// The true-colour quarter turn: as QuarterTurnTiled, but each pixel moves
// as one 4-byte load and store whose fourth byte the next pixel of the same
// tile row overwrites; the last pixel of a tile row, and any pixel at the
// end of a source row, move as 3 bytes so nothing outside is touched.
template <typename OnRow>
void QuarterTurn24(const TDibGraphic& source, TDibGraphic& dest, bool clockwise, OnRow onRow) {
#if defined(SW_SIMD_KERNELS)
    if (SimdLevel() >= TSimdLevel::Avx512) {
        RotateQuarterTurn24Avx512(source, dest, clockwise, onRow);
        return;
    }
#endif
    const int w = source.Width(), h = source.Height();
    uint8_t* base = dest.Bits();
    const size_t stride = static_cast<size_t>(dest.ScanLineSize());
    const int destHeight = dest.Height();
    const uint8_t* rows[kTile];
    for (int y0 = 0; y0 < h; y0 += kTile) {
        const int y1 = std::min(h, y0 + kTile), n = y1 - y0;
        // In the order the result row takes them: clockwise the bottom row first.
        for (int k = 0; k < n; ++k) rows[k] = source.ConstScanLine(clockwise ? y1 - 1 - k : y0 + k);
        const size_t firstColumn = static_cast<size_t>(clockwise ? h - y1 : y0) * 3;
        for (int x0 = 0; x0 < w; x0 += kTile) {
            const int x1 = std::min(w, x0 + kTile);
            int x = x0;
            // Four source columns at a time: one 16-byte load of a source
            // row feeds four result rows.
            for (; x + 4 <= x1 && x + 6 <= w; x += 4) {
                uint8_t* out[4];
                for (int j = 0; j < 4; ++j) {
                    const int destRow = clockwise ? x + j : w - 1 - x - j;
                    out[j] = base + static_cast<size_t>(destHeight - 1 - destRow) * stride + firstColumn;
                }
                const size_t sx = size_t(x) * 3;
                int k = 0;
                for (; k < n - 1; ++k) {
                    uint8_t v[16];
                    std::memcpy(v, rows[k] + sx, 16);
                    for (int j = 0; j < 4; ++j) std::memcpy(out[j] + 3 * k, v + 3 * j, 4);
                }
                for (int j = 0; j < 4; ++j) std::memcpy(out[j] + 3 * k, rows[k] + sx + 3 * j, 3);
            }
            for (; x < x1; ++x) {
                const int destRow = clockwise ? x : w - 1 - x;
                uint8_t* out = base + static_cast<size_t>(destHeight - 1 - destRow) * stride + firstColumn;
                const size_t sx = size_t(x) * 3;
                const int wide = x < w - 1 ? n - 1 : 0;
                int k = 0;
                for (; k < wide; ++k) {
                    uint32_t v;
                    std::memcpy(&v, rows[k] + sx, 4);
                    std::memcpy(out + 3 * k, &v, 4);
                }
                for (; k < n; ++k) std::memcpy(out + 3 * k, rows[k] + sx, 3);
            }
        }
        for (int y = y0; y < y1; ++y) onRow(y);
    }
}

}  // namespace

int TRotateTransform::WholeAngle(double angle) {
    if (!std::isfinite(angle)) return -1;
    const double a3 = std::nearbyint(angle * 1000) / 1000;
    const double r = std::nearbyint(angle);  // ties to even
    if (!(std::fabs(r - a3) < 0.005)) return -1;
    double e = std::fmod(r, 360.0);
    if (e < 0) e += 360;
    return static_cast<int>(e);
}

void TRotateTransform::ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) {
    StartProgress();
    if (source.IsEmpty()) {
        dest.Assign(&source);
    } else if (!std::isfinite(Angle)) {
        // No angle to turn by: the picture stays as it is.
        dest.Assign(&source);
    } else {
        switch (WholeAngle(Angle)) {
            case 0: dest.Assign(&source); break;
            case 90: Rotate90(source, dest); break;
            case 180: Rotate180(source, dest); break;
            case 270: Rotate270(source, dest); break;
            default: RotateFree(source, dest); break;
        }
    }
    Progress(100, 100);
}

void TRotateTransform::Rotate90(const TDibGraphic& source, TDibGraphic& dest) { QuarterTurn(source, dest, true); }

void TRotateTransform::Rotate270(const TDibGraphic& source, TDibGraphic& dest) { QuarterTurn(source, dest, false); }

void TRotateTransform::QuarterTurn(const TDibGraphic& source, TDibGraphic& dest, bool clockwise) {
    const int w = source.Width(), h = source.Height();
    MakeLike(source, dest, h, w, &TImageTransform::NewImageForOverwrite);
    auto onRow = [&](int y) { Progress(y, h - 1); };
    switch (source.ImageFormat()) {
        case ifTrueColor: QuarterTurn24(source, dest, clockwise, onRow); break;
        case ifGray256:
        case ifColor256: QuarterTurnTiled(source, dest, clockwise, ByteCopier<1>{}, onRow); break;
        default:
            QuarterTurnTiled(source, dest, clockwise, PackedCopier{source.GetPixelFunc(), dest.SetPixelProc()}, onRow);
            break;
    }
}

void TRotateTransform::Rotate180(const TDibGraphic& source, TDibGraphic& dest) {
    const int w = source.Width(), h = source.Height();
    MakeLike(source, dest, w, h, &TImageTransform::NewImageForOverwrite);
    auto rotateRows = [&](auto copy) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = source.ConstScanLine(y);
            uint8_t* out = dest.GetScanLine(h - 1 - y);
            for (int x = 0; x < w; ++x) copy(in, x, out, w - 1 - x);
            Progress(y, h - 1);
        }
    };
    switch (source.ImageFormat()) {
        case ifTrueColor: rotateRows(ByteCopier<3>{}); break;
        case ifGray256:
        case ifColor256: rotateRows(ByteCopier<1>{}); break;
        default: rotateRows(PackedCopier{source.GetPixelFunc(), dest.SetPixelProc()}); break;
    }
}

void TRotateTransform::RotateFree(const TDibGraphic& source, TDibGraphic& dest) {
    const int w = source.Width(), h = source.Height();
    const double theta = Angle * std::numbers::pi / 180;
    const double c = std::cos(theta), s = std::sin(theta);
    const int cx = w / 2, cy = h / 2;

    // The rotated corners give the size of the result.
    const int corners[4][2] = {{0, 0}, {0, h - 1}, {w - 1, h - 1}, {w - 1, 0}};
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        const double dx = corners[i][0] - cx, dy = corners[i][1] - cy;
        const double X = std::nearbyint(dx * c - dy * s + cx), Y = std::nearbyint(dx * s + dy * c + cy);
        if (i == 0 || X < minX) minX = X;
        if (i == 0 || X > maxX) maxX = X;
        if (i == 0 || Y < minY) minY = Y;
        if (i == 0 || Y > maxY) maxY = Y;
    }
    const int w2 = static_cast<int>(maxX - minX) + 1, h2 = static_cast<int>(maxY - minY) + 1;
    const TImageFormat format = source.ImageFormat();
    dest.NewImage(w2, h2, format, format == ifTrueColor ? nullptr : &source.Palette(), source.XDotsPerInch(),
                  source.YDotsPerInch());

    const int cx2 = w2 / 2, cy2 = h2 / 2;
    const TGetPixelFunc get = source.GetPixelFunc();
    const TSetPixelProc set = dest.SetPixelProc();
    // What SetRGB would store for the background: its colour, or the
    // nearest palette entry.
    const int background = format == ifTrueColor ? static_cast<int>(BackgroundColor.Value() & 0xFFFFFF)
                                                 : dest.RgbToPaletteConverter()->GetIndex(BackgroundColor);
    for (int y2 = 0; y2 < h2; ++y2) {
        uint8_t* out = dest.GetScanLine(y2);
        const double dy = y2 - cy2;
        for (int x2 = 0; x2 < w2; ++x2) {
            const double dx = x2 - cx2;
            double sx = std::nearbyint(dx * c + dy * s + cx), sy = std::nearbyint(-dx * s + dy * c + cy);
            if (sx == w) sx = w - 1;
            if (sy == h) sy = h - 1;
            if (sx < 0 || sy < 0 || sx >= w || sy >= h)
                set(out, x2, background);
            else
                set(out, x2, get(source.ConstScanLine(static_cast<int>(sy)), static_cast<int>(sx)));
        }
        Progress(y2, h2 - 1);
    }
}

}  // namespace sw
