#include "image/watermark_transform.h"

#include <algorithm>
#include <cstring>

#include "image/format_transform.h"
#include "image/simd_kernels.h"
#include "image/simd_level.h"

namespace sw {

int RoundPercent(int numerator) {
    int q = numerator / 100, r = numerator % 100;
    if (r > 50 || (r == 50 && (q & 1))) ++q;
    return q;
}

namespace {

// The overlap of the watermark, placed at `at`, with the picture, in
// picture coordinates.
struct TOverlap {
    int Left, Top, Right, Bottom;  // right and bottom exclusive
    bool Empty() const { return Left >= Right || Top >= Bottom; }
};

TOverlap Overlap(const TDibGraphic& picture, const TDibGraphic& mark, TWatermarkTransform::TPosition at) {
    const int64_t left = std::max<int64_t>(at.X, 0), top = std::max<int64_t>(at.Y, 0);
    const int64_t right = std::min<int64_t>(int64_t{at.X} + mark.Width(), picture.Width());
    const int64_t bottom = std::min<int64_t>(int64_t{at.Y} + mark.Height(), picture.Height());
    if (left >= right || top >= bottom) return TOverlap{0, 0, 0, 0};
    return TOverlap{int(left), int(top), int(right), int(bottom)};
}

// d = min(255, round((100 - o) s / 100) + round(o w / 100)) byte by byte:
// the widest form the level allows, the plain loop for what it leaves.
void BlendBytes(const uint8_t* s, const uint8_t* w, uint8_t* d, size_t n, int o, const uint8_t* sourceShare,
                const uint8_t* markShare, bool streaming) {
    size_t i = 0;
#if defined(SW_SIMD_KERNELS)
    const TSimdLevel level = SimdLevel();
    if (level >= TSimdLevel::Avx512) {
        WatermarkBlendAvx512(s, w, d, n, sourceShare, markShare, streaming);
        return;
    }
    if (level >= TSimdLevel::Avx2) i = WatermarkBlendAvx2(s, w, d, n, o);
    if (level >= TSimdLevel::Sse2) i += WatermarkBlendSse2(s + i, w + i, d + i, n - i, o);
#endif
    (void)o;
    (void)streaming;
    for (; i < n; ++i) d[i] = static_cast<uint8_t>(std::min(255, sourceShare[s[i]] + markShare[w[i]]));
}

}  // namespace

void TWatermarkTransform::ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) {
    if (!Watermark || Watermark->IsEmpty()) {
        dest.Assign(&source);
        return;
    }
    if (Opacity > 100) Opacity = 100;
    const int o = Opacity;
    if (source.IsEmpty()) {
        dest.Assign(&source);
        return;
    }

    TDibGraphic mark;
    mark.Assign(Watermark);
    TImageFormatTransform toFormat;  // true colour; nothing happens if it is
    toFormat.Apply(mark);

    const TOverlap area = Overlap(source, mark, Position);
    const int ox = Position.X, oy = Position.Y;  // watermark (x, y) = picture (x + ox, y + oy)

    if (source.ImageFormat() == ifBlackWhite) {
        // Line art stays line art: the watermark's dithered black pixels go
        // in fully black, whatever the opacity; its white ones leave the
        // picture alone.
        toFormat.ImageFormat = ifBlackWhite;
        toFormat.Dither = true;
        toFormat.Apply(mark);
        dest.Assign(&source);
        for (int y = area.Top; y < area.Bottom; ++y)
            for (int x = area.Left; x < area.Right; ++x) {
                const TRgb w = mark.GetRGB(x - ox, y - oy);
                if (w.Blue == 0) dest.SetRGB(x, y, w);
            }
        return;
    }

    // out = min(255, round((100 - o) s / 100) + round(o w / 100)) for each
    // channel, both quotients rounded to even.
    uint8_t sourceShare[256], markShare[256];
    for (int v = 0; v < 256; ++v) {
        sourceShare[v] = static_cast<uint8_t>(RoundPercent((100 - o) * v));
        markShare[v] = static_cast<uint8_t>(RoundPercent(o * v));
    }
    auto blend = [&](uint8_t s, uint8_t w) {
        return static_cast<uint8_t>(std::min(255, sourceShare[s] + markShare[w]));
    };

    if (source.ImageFormat() != ifTrueColor) {
        // Palette pictures store the nearest palette colour of each blend.
        dest.Assign(&source);
        for (int y = area.Top; y < area.Bottom; ++y)
            for (int x = area.Left; x < area.Right; ++x) {
                const TRgb s = source.GetRGB(x, y), w = mark.GetRGB(x - ox, y - oy);
                dest.SetRGB(x, y, MakeRgb(blend(s.Red, w.Red), blend(s.Green, w.Green), blend(s.Blue, w.Blue)));
            }
        return;
    }

    // True colour: every result byte written once, row by row; outside the
    // overlap a copy of the source.
    dest.Assign(&source);
    if (area.Empty()) return;
    NewImageForOverwrite(dest, source.Width(), source.Height(), ifTrueColor, nullptr, source.XDotsPerInch(),
                         source.YDotsPerInch());
    dest.SetXDotsPerInch(source.XDotsPerInch());
    dest.SetYDotsPerInch(source.YDotsPerInch());
    const size_t rowBytes = size_t(source.Width()) * 3;
    const size_t before = size_t(area.Left) * 3, inside = size_t(area.Right - area.Left) * 3;
    // A result larger than the caches is not read again soon: its lines go
    // straight to memory instead of being fetched only to be overwritten.
    const bool streaming = uint64_t(dest.ScanLineSize()) * uint64_t(dest.Height()) > (uint64_t{8} << 20);
    for (int y = 0; y < source.Height(); ++y) {
        const uint8_t* in = source.ConstScanLine(y);
        uint8_t* out = dest.GetScanLine(y);
        if (y < area.Top || y >= area.Bottom) {
            std::memcpy(out, in, rowBytes);
            continue;
        }
        std::memcpy(out, in, before);
        BlendBytes(in + before, mark.ConstScanLine(y - oy) + size_t(area.Left - ox) * 3, out + before, inside, o,
                   sourceShare, markShare, streaming);
        std::memcpy(out + before + inside, in + before + inside, rowBytes - before - inside);
    }
#if defined(SW_SIMD_KERNELS)
    if (streaming) SimdStoreFence();  // the streamed lines are in memory before anyone reads them
#endif
}

}  // namespace sw
