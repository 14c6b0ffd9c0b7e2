#include "image/rotate_transform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "image/cpu_features.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SW_ROTATE_AVX512 1
#endif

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

#if defined(SW_ROTATE_AVX512)
// GCC 12 takes the undefined vector some AVX-512 intrinsics start from for
// an uninitialised variable once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define SW_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Sixteen rows of sixteen 32-bit lanes become sixteen columns: pairs, then
// quads, then 128-bit quarters, then halves change places.
SW_AVX512 inline void Transpose16(__m512i r[16]) {
    __m512i t[16];
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
    }
    for (int i = 0; i < 16; i += 4) {
        r[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
        r[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
        r[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
        r[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int i = 0; i < 16; i += 8)
        for (int j = 0; j < 4; ++j) {
            t[i + j] = _mm512_shuffle_i32x4(r[i + j], r[i + j + 4], 0x88);
            t[i + j + 4] = _mm512_shuffle_i32x4(r[i + j], r[i + j + 4], 0xDD);
        }
    for (int j = 0; j < 8; ++j) {
        r[j] = _mm512_shuffle_i32x4(t[j], t[j + 8], 0x88);
        r[j + 8] = _mm512_shuffle_i32x4(t[j], t[j + 8], 0xDD);
    }
}

// A block of 16 x 16 three-byte pixels turned in registers: first + k step
// is source row k of the block (48 bytes, in the order the result rows take
// them), out[j] + at receives source column j. `wideLoads` and `wideStores`
// say that 16 bytes past the block may be read, and written (the next block
// of the row overwrites them), so whole registers move.
SW_AVX512 void TurnBlock24(const uint8_t* first, ptrdiff_t step, uint8_t* const* out, size_t at, bool wideLoads,
                           bool wideStores) {
    alignas(64) static constexpr auto kWiden = [] {
        std::array<uint8_t, 64> t{};
        for (int i = 0; i < 64; ++i) t[i] = static_cast<uint8_t>(3 * (i / 4) + std::min(i % 4, 2));
        return t;
    }();
    alignas(64) static constexpr auto kNarrow = [] {
        std::array<uint8_t, 64> t{};
        for (int i = 0; i < 48; ++i) t[i] = static_cast<uint8_t>(4 * (i / 3) + i % 3);
        return t;
    }();
    const __m512i toLanes = _mm512_load_si512(kWiden.data()), toBytes = _mm512_load_si512(kNarrow.data());
    const __mmask64 used = wideLoads ? ~uint64_t{0} : (uint64_t{1} << 48) - 1;
    __m512i r[16];
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k)
        r[k] = _mm512_permutexvar_epi8(toLanes, _mm512_maskz_loadu_epi8(used, first + k * step));
    Transpose16(r);
    if (wideStores) {
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) _mm512_storeu_si512(out[j] + at, _mm512_permutexvar_epi8(toBytes, r[j]));
    } else {
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j)
            _mm512_mask_storeu_epi8(out[j] + at, (uint64_t{1} << 48) - 1, _mm512_permutexvar_epi8(toBytes, r[j]));
    }
}

// The true-colour quarter turn in result order: a strip of kStrip source
// columns (result rows) at a time, down all the source rows, so that every
// result row is written front to back while the source strip stays in the
// cache for the next one. Progress still counts source rows, in proportion
// to the strips done.
constexpr int kStrip = 64;
// How far down the strip the source rows are fetched ahead, and how far
// along the result rows their lines (measured: without either a turn takes
// a third longer; 16 to 64 all do well).
constexpr int kFetchAhead = 32;
constexpr int kWriteAhead = 64;

template <typename OnRow>
SW_AVX512 void QuarterTurn24InRegisters(const TDibGraphic& source, TDibGraphic& dest, bool clockwise, OnRow onRow) {
    const int w = source.Width(), h = source.Height();
    const uint8_t* srcBase = source.ConstBits();
    const ptrdiff_t srcStride = source.ScanLineSize();
    uint8_t* base = dest.Bits();
    const size_t stride = static_cast<size_t>(dest.ScanLineSize());
    const int destHeight = dest.Height();
    // Result column c takes source row y = h - 1 - c clockwise, y = c
    // counter-clockwise; rows lie bottom-up in memory.
    auto sourceRow = [&](int c) {
        const int memoryRow = clockwise ? c : h - 1 - c;
        return srcBase + static_cast<ptrdiff_t>(memoryRow) * srcStride;
    };
    const ptrdiff_t step = clockwise ? srcStride : -srcStride;
    const int strips = (w + kStrip - 1) / kStrip;
    int rowsReported = 0;
    for (int s = 0; s < strips; ++s) {
        const int x0 = kStrip * s, n = std::min(w - x0, kStrip);
        uint8_t* out[kStrip];
        for (int j = 0; j < n; ++j) {
            const int destRow = clockwise ? x0 + j : w - 1 - x0 - j;
            out[j] = base + static_cast<size_t>(destHeight - 1 - destRow) * stride;
        }
        const int blocks = n / 16;  // whole blocks of 16 columns
        int c = 0;
        for (; c + 16 <= h && blocks > 0; c += 16) {
            // The source rows of a block further down: a strip reads from
            // more rows at once than the processor's own prefetching follows.
            if (c + kFetchAhead + 16 <= h)
                for (int k = 0; k < 16; ++k) {
                    const uint8_t* p = sourceRow(c + kFetchAhead + k) + size_t(x0) * 3;
                    for (int line = 0; line < 16 * blocks * 3; line += 64) __builtin_prefetch(p + line);
                }
            // And the result lines further along, for writing.
            if (c + kWriteAhead + 16 <= h)
                for (int j = 0; j < 16 * blocks; ++j) __builtin_prefetch(out[j] + size_t(c + kWriteAhead) * 3, 1);
            for (int b = 0; b < blocks; ++b) {
                const int x = x0 + 16 * b;
                TurnBlock24(sourceRow(c) + size_t(x) * 3, step, out + 16 * b, size_t(c) * 3,
                            size_t(x) * 3 + 64 <= size_t(w) * 3, c + 32 <= h);
            }
        }
        // What the blocks leave: the last rows of whole blocks, then the
        // columns past them.
        for (int cc = c; cc < h; ++cc) {
            const uint8_t* row = sourceRow(cc);
            for (int j = 0; j < 16 * blocks; ++j) std::memcpy(out[j] + size_t(cc) * 3, row + size_t(x0 + j) * 3, 3);
        }
        for (int cc = 0; cc < h; ++cc) {
            const uint8_t* row = sourceRow(cc);
            for (int j = 16 * blocks; j < n; ++j) std::memcpy(out[j] + size_t(cc) * 3, row + size_t(x0 + j) * 3, 3);
        }
        const int rowsDone = static_cast<int>(int64_t{h} * (s + 1) / strips);
        for (; rowsReported < rowsDone; ++rowsReported) onRow(rowsReported);
    }
}
#undef SW_AVX512
#pragma GCC diagnostic pop

#endif

// The true-colour quarter turn: as QuarterTurnTiled, but each pixel moves
// as one 4-byte load and store whose fourth byte the next pixel of the same
// tile row overwrites; the last pixel of a tile row, and any pixel at the
// end of a source row, move as 3 bytes so nothing outside is touched.
template <typename OnRow>
void QuarterTurn24(const TDibGraphic& source, TDibGraphic& dest, bool clockwise, OnRow onRow) {
#if defined(SW_ROTATE_AVX512)
    if (CpuHasAvx512Vbmi()) {
        QuarterTurn24InRegisters(source, dest, clockwise, onRow);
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
            case 0:
                dest.Assign(&source);
                break;
            case 90:
                Rotate90(source, dest);
                break;
            case 180:
                Rotate180(source, dest);
                break;
            case 270:
                Rotate270(source, dest);
                break;
            default:
                RotateFree(source, dest);
                break;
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
        case ifTrueColor:
            QuarterTurn24(source, dest, clockwise, onRow);
            break;
        case ifGray256:
        case ifColor256:
            QuarterTurnTiled(source, dest, clockwise, ByteCopier<1>{}, onRow);
            break;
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
        case ifTrueColor:
            rotateRows(ByteCopier<3>{});
            break;
        case ifGray256:
        case ifColor256:
            rotateRows(ByteCopier<1>{});
            break;
        default:
            rotateRows(PackedCopier{source.GetPixelFunc(), dest.SetPixelProc()});
            break;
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
