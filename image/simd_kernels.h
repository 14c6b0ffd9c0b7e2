// The image library's vector kernels, kept apart from the plain code they
// stand in for: each does what its caller's plain loop does, for the level
// of simd_level.h it is named after, and the caller picks it by
// SimdLevel(). Built on x86-64 only; elsewhere only the plain code exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sw {

class TDibGraphic;

#if defined(__x86_64__) && defined(__GNUC__)
#define SW_SIMD_KERNELS 1

// d = min(255, round((100 - o) s / 100) + round(o w / 100)), rounding ties
// to even (simd_watermark.cpp). The Sse2 and Avx2 forms do whole steps of
// 16 and 32 bytes and return how many bytes they did; the Avx512 form does
// all n through the two tables of shares, with `streaming` writing whole
// lines of d past the caches (SimdStoreFence orders them after).
size_t WatermarkBlendSse2(const uint8_t* s, const uint8_t* w, uint8_t* d, size_t n, int o);
size_t WatermarkBlendAvx2(const uint8_t* s, const uint8_t* w, uint8_t* d, size_t n, int o);
void WatermarkBlendAvx512(const uint8_t* s, const uint8_t* w, uint8_t* d, size_t n, const uint8_t* sourceShare,
                          const uint8_t* markShare, bool streaming);
void SimdStoreFence();

// acc = the sum of n rows (n >= 1) of `bytes` bytes, column by column
// (simd_area.cpp).
void AreaSumRows16Avx512(const uint8_t* const* rows, int n, size_t bytes, uint16_t* acc);

// The true-colour quarter turn of `source` into `dest`, already made in
// the turned size (simd_rotate.cpp); onRow(y) as source row y is done.
void RotateQuarterTurn24Avx512(const TDibGraphic& source, TDibGraphic& dest, bool clockwise,
                               const std::function<void(int)>& onRow);
#endif

}  // namespace sw
