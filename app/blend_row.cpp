#include "app/blend_row.h"

#include <array>
#include <cstring>

#include "image/simd_level.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define SW_VECTOR_BLEND 1
#endif

namespace sw {

float BlendFactor(uint8_t sourceAlpha) {
    return static_cast<float>(static_cast<long double>(sourceAlpha) * 100 / 255 / 100);
}

namespace {

// BlendFactor of every alpha.
const std::array<float, 256> kBlendFactors = [] {
    std::array<float, 256> f{};
    for (int sa = 0; sa < 256; ++sa) f[static_cast<size_t>(sa)] = BlendFactor(static_cast<uint8_t>(sa));
    return f;
}();

// Source pixel `source` onto destination pixel `target`, one at a time.
void BlendPixel(const TBlendRows& rows, int target, int source) {
    uint8_t sa = rows.sourceAlpha[source];
    if (sa == 0) return;  // f = 0: the target keeps its value
    const uint8_t* s = rows.sourceColour + 3 * source;
    uint8_t* d = rows.destColour + 3 * target;
    if (sa == 255) {  // f = 1: the source pixel, opaque
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
        rows.destAlpha[target] = 255;
        return;
    }
    float f = kBlendFactors[sa];
    rows.destAlpha[target] = BlendByte(sa, rows.destAlpha[target], f);
    d[0] = BlendByte(s[0], d[0], f);
    d[1] = BlendByte(s[1], d[1], f);
    d[2] = BlendByte(s[2], d[2], f);
}

}  // namespace

#ifdef SW_VECTOR_BLEND

namespace {

// Four source pixels onto four consecutive destination pixels per step.
// The pixels are widened to 32-bit floats and mixed with one fused
// multiply-add, which rounds (s - d) * f + d to a float once, from the exact
// value: the single rounding BlendByte gets from its exact double, so the
// bytes are the same. A source pixel's colour is read as four bytes, so the
// loop stops before the row's last pixel. Returns how many pixels were
// blended.
__attribute__((target("avx2,fma"))) size_t BlendRunVector(const TBlendRows& rows, int first, const int* sources,
                                                          size_t count) {
    // Destination bytes: twelve colour bytes then four alpha bytes, to and
    // from four pixels of blue, green, red, alpha.
    const __m128i toPixels = _mm_setr_epi8(0, 1, 2, 12, 3, 4, 5, 13, 6, 7, 8, 14, 9, 10, 11, 15);
    const __m128i fromPixels = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
    const __m256i firstTwo = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i lastTwo = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);

    size_t k = 0;
    for (; k + 4 <= count && sources[k + 3] + 2 <= rows.sourceWidth; k += 4) {
        auto sourcePixel = [&](int c) {
            uint32_t word;
            std::memcpy(&word, rows.sourceColour + 3 * size_t(c), 4);  // blue, green, red and one more
            return static_cast<int>((word & 0x00FFFFFF) | uint32_t{rows.sourceAlpha[c]} << 24);
        };
        __m128i s = _mm_setr_epi32(sourcePixel(sources[k]), sourcePixel(sources[k + 1]), sourcePixel(sources[k + 2]),
                                   sourcePixel(sources[k + 3]));
        // sa / 255 as a correctly rounded float is BlendFactor(sa) for
        // every alpha; the tests hold the two ways to the same bytes.
        __m256 f = _mm256_castps128_ps256(_mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(s, 24)), _mm_set1_ps(255.0f)));

        uint8_t* dc = rows.destColour + 3 * (size_t(first) + k);
        uint8_t* da = rows.destAlpha + first + k;
        uint32_t colourTail, alphaWord;
        std::memcpy(&colourTail, dc + 8, 4);
        std::memcpy(&alphaWord, da, 4);
        __m128i packed = _mm_insert_epi32(
            _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dc)), static_cast<int>(colourTail), 2),
            static_cast<int>(alphaWord), 3);
        __m128i d = _mm_shuffle_epi8(packed, toPixels);

        __m256 sLow = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(s));
        __m256 sHigh = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(s, 8)));
        __m256 dLow = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(d));
        __m256 dHigh = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(d, 8)));
        __m256 fLow = _mm256_permutevar8x32_ps(f, firstTwo);
        __m256 fHigh = _mm256_permutevar8x32_ps(f, lastTwo);
        __m256i rLow = _mm256_cvttps_epi32(_mm256_fmadd_ps(_mm256_sub_ps(sLow, dLow), fLow, dLow));
        __m256i rHigh = _mm256_cvttps_epi32(_mm256_fmadd_ps(_mm256_sub_ps(sHigh, dHigh), fHigh, dHigh));
        // packus works within 128-bit lanes; 0xD8 puts the words back in order.
        __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(rLow, rHigh), 0xD8);
        __m128i result = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));

        __m128i out = _mm_shuffle_epi8(result, fromPixels);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dc), out);
        colourTail = static_cast<uint32_t>(_mm_extract_epi32(out, 2));
        alphaWord = static_cast<uint32_t>(_mm_extract_epi32(out, 3));
        std::memcpy(dc + 8, &colourTail, 4);
        std::memcpy(da, &alphaWord, 4);
    }
    return k;
}

}  // namespace

#endif

void BlendRun(const TBlendRows& rows, int first, const int* sources, size_t count) {
    size_t k = 0;
#ifdef SW_VECTOR_BLEND
    if (SimdLevel() >= TSimdLevel::Avx2) k = BlendRunVector(rows, first, sources, count);
#endif
    for (; k < count; ++k) BlendPixel(rows, first + static_cast<int>(k), sources[k]);
}

}  // namespace sw
