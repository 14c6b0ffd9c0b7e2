#include "image/watermark_transform.h"

#include <algorithm>
#include <cstring>

#include "image/cpu_features.h"
#include "image/format_transform.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// round(k v / 100) with ties to even, for 16-bit lanes with k v <= 25500:
// t = k v + 50 divided by 100 as (t * 41944) >> 22, exact in that range
// (the error stays below 0.006 where the fraction is at most 0.99), then
// one less where t was a multiple of 100 (a tie) and the quotient is odd.
#if defined(__SSE2__)
inline __m128i RoundPercent8(__m128i v, __m128i k) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, k), _mm_set1_epi16(50));
    const __m128i quot = _mm_srli_epi16(_mm_mulhi_epu16(t, _mm_set1_epi16(static_cast<short>(41944))), 6);
    const __m128i tie = _mm_cmpeq_epi16(t, _mm_mullo_epi16(quot, _mm_set1_epi16(100)));
    return _mm_sub_epi16(quot, _mm_and_si128(tie, _mm_and_si128(quot, _mm_set1_epi16(1))));
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define SW_WATERMARK_AVX2 1
__attribute__((target("avx2"))) inline __m256i RoundPercent16(__m256i v, __m256i k) {
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(v, k), _mm256_set1_epi16(50));
    const __m256i quot = _mm256_srli_epi16(_mm256_mulhi_epu16(t, _mm256_set1_epi16(static_cast<short>(41944))), 6);
    const __m256i tie = _mm256_cmpeq_epi16(t, _mm256_mullo_epi16(quot, _mm256_set1_epi16(100)));
    return _mm256_sub_epi16(quot, _mm256_and_si256(tie, _mm256_and_si256(quot, _mm256_set1_epi16(1))));
}

// Thirty-two bytes a step where the processor has AVX2; returns how many
// bytes it did.
__attribute__((target("avx2"))) size_t BlendBytesAvx2(const uint8_t* s, const uint8_t* w, uint8_t* d, size_t n, int o) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ks = _mm256_set1_epi16(static_cast<short>(100 - o)), kw = _mm256_set1_epi16(static_cast<short>(o));
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
        // Unpacking works within each 128-bit half, and packing undoes it.
        const __m256i lo = _mm256_add_epi16(RoundPercent16(_mm256_unpacklo_epi8(sv, zero), ks),
                                            RoundPercent16(_mm256_unpacklo_epi8(wv, zero), kw));
        const __m256i hi = _mm256_add_epi16(RoundPercent16(_mm256_unpackhi_epi8(sv, zero), ks),
                                            RoundPercent16(_mm256_unpackhi_epi8(wv, zero), kw));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_packus_epi16(lo, hi));
    }
    return i;
}

// With byte permutes over two registers (128 entries each), both shares
// are table lookups: four permutes and two blends per 64 bytes instead of
// the arithmetic. The masked tail keeps every access inside the rows.
#define SW_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
struct TShareTable {
    __m512i Part[4];
};

SW_VBMI inline __m512i LookUp(const TShareTable& t, __m512i v) {
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), _mm512_permutex2var_epi8(t.Part[0], v, t.Part[1]),
                                  _mm512_permutex2var_epi8(t.Part[2], v, t.Part[3]));
}

SW_VBMI inline __m512i Blend64(const TShareTable& st, const TShareTable& wt, __m512i sv, __m512i wv) {
    return _mm512_adds_epu8(LookUp(st, sv), LookUp(wt, wv));  // saturates at 255: the min of the sum
}

SW_VBMI void BlendBytesVbmi(const uint8_t* s, const uint8_t* w, uint8_t* d, size_t n, const uint8_t* sourceShare,
                            const uint8_t* markShare, bool streaming) {
    TShareTable st, wt;
    for (int k = 0; k < 4; ++k) {
        st.Part[k] = _mm512_loadu_si512(sourceShare + 64 * k);
        wt.Part[k] = _mm512_loadu_si512(markShare + 64 * k);
    }
    size_t i = 0;
    if (streaming) {
        // Up to the first whole line of the result, then whole lines that
        // go to memory without being read into the cache first.
        const size_t head = std::min(n, (64 - reinterpret_cast<uintptr_t>(d) % 64) % 64);
        if (head) {
            const __mmask64 m = (uint64_t{1} << head) - 1;
            _mm512_mask_storeu_epi8(d, m, Blend64(st, wt, _mm512_maskz_loadu_epi8(m, s), _mm512_maskz_loadu_epi8(m, w)));
            i = head;
        }
        for (; i + 64 <= n; i += 64)
            _mm512_stream_si512(reinterpret_cast<__m512i*>(d + i),
                                Blend64(st, wt, _mm512_loadu_si512(s + i), _mm512_loadu_si512(w + i)));
    }
    for (; i + 64 <= n; i += 64)
        _mm512_storeu_si512(d + i, Blend64(st, wt, _mm512_loadu_si512(s + i), _mm512_loadu_si512(w + i)));
    if (i < n) {
        const __mmask64 tail = (uint64_t{1} << (n - i)) - 1;  // n - i < 64
        _mm512_mask_storeu_epi8(
            d + i, tail, Blend64(st, wt, _mm512_maskz_loadu_epi8(tail, s + i), _mm512_maskz_loadu_epi8(tail, w + i)));
    }
}
#undef SW_VBMI
#endif

// d = min(255, round((100 - o) s / 100) + round(o w / 100)) byte by byte.
void BlendBytes(const uint8_t* s, const uint8_t* w, uint8_t* d, size_t n, int o, const uint8_t* sourceShare,
                const uint8_t* markShare, bool streaming) {
    size_t i = 0;
#if defined(SW_WATERMARK_AVX2)
    if (CpuHasAvx512Vbmi()) {
        BlendBytesVbmi(s, w, d, n, sourceShare, markShare, streaming);
        return;
    }
    if (CpuHasAvx2()) i = BlendBytesAvx2(s, w, d, n, o);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i ks = _mm_set1_epi16(static_cast<short>(100 - o)), kw = _mm_set1_epi16(static_cast<short>(o));
    for (; i + 16 <= n; i += 16) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
        const __m128i lo = _mm_add_epi16(RoundPercent8(_mm_unpacklo_epi8(sv, zero), ks),
                                         RoundPercent8(_mm_unpacklo_epi8(wv, zero), kw));
        const __m128i hi = _mm_add_epi16(RoundPercent8(_mm_unpackhi_epi8(sv, zero), ks),
                                         RoundPercent8(_mm_unpackhi_epi8(wv, zero), kw));
        // Packing saturates at 255: the min of the sum.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
    }
#endif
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
#if defined(__SSE2__)
    if (streaming) _mm_sfence();  // the streamed lines are in memory before anyone reads them
#endif
}

}  // namespace sw
