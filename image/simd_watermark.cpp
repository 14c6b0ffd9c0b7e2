// The watermark blend's vector kernels (see simd_kernels.h).
#include "image/simd_kernels.h"

#if defined(SW_SIMD_KERNELS)

#include <immintrin.h>

#include <algorithm>

namespace sw {

namespace {

// round(k v / 100) with ties to even, for 16-bit lanes with k v <= 25500:
// t = k v + 50 divided by 100 as (t * 41944) >> 22, exact in that range
// (the error stays below 0.006 where the fraction is at most 0.99), then
// one less where t was a multiple of 100 (a tie) and the quotient is odd.
inline __m128i RoundPercent8(__m128i v, __m128i k) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, k), _mm_set1_epi16(50));
    const __m128i quot = _mm_srli_epi16(_mm_mulhi_epu16(t, _mm_set1_epi16(static_cast<short>(41944))), 6);
    const __m128i tie = _mm_cmpeq_epi16(t, _mm_mullo_epi16(quot, _mm_set1_epi16(100)));
    return _mm_sub_epi16(quot, _mm_and_si128(tie, _mm_and_si128(quot, _mm_set1_epi16(1))));
}

__attribute__((target("avx2"))) inline __m256i RoundPercent16(__m256i v, __m256i k) {
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(v, k), _mm256_set1_epi16(50));
    const __m256i quot = _mm256_srli_epi16(_mm256_mulhi_epu16(t, _mm256_set1_epi16(static_cast<short>(41944))), 6);
    const __m256i tie = _mm256_cmpeq_epi16(t, _mm256_mullo_epi16(quot, _mm256_set1_epi16(100)));
    return _mm256_sub_epi16(quot, _mm256_and_si256(tie, _mm256_and_si256(quot, _mm256_set1_epi16(1))));
}

}  // namespace

__attribute__((target("avx2"))) size_t WatermarkBlendAvx2(const uint8_t* s, const uint8_t* w, uint8_t* d, size_t n,
                                                          int o) {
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

namespace {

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

}  // namespace

SW_VBMI void WatermarkBlendAvx512(const uint8_t* s, const uint8_t* w, uint8_t* d, size_t n, const uint8_t* sourceShare,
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
            _mm512_mask_storeu_epi8(d, m,
                                    Blend64(st, wt, _mm512_maskz_loadu_epi8(m, s), _mm512_maskz_loadu_epi8(m, w)));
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

size_t WatermarkBlendSse2(const uint8_t* s, const uint8_t* w, uint8_t* d, size_t n, int o) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ks = _mm_set1_epi16(static_cast<short>(100 - o)), kw = _mm_set1_epi16(static_cast<short>(o));
    size_t i = 0;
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
    return i;
}

void SimdStoreFence() { _mm_sfence(); }

}  // namespace sw

#endif
