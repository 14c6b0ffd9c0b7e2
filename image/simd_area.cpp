// The area scaler's vector kernel (see simd_kernels.h).
#include "image/simd_kernels.h"

#if defined(SW_SIMD_KERNELS)

#include <immintrin.h>

namespace sw {

// All the rows at once, 32 columns a step: each sum is stored once instead
// of being read back and written for every row.
__attribute__((target("avx512f,avx512bw"))) void AreaSumRows16Avx512(const uint8_t* const* rows, int n, size_t bytes,
                                                                     uint16_t* acc) {
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        __m512i sum = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[0] + i)));
        for (int k = 1; k < n; ++k)
            sum = _mm512_add_epi16(
                sum, _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i))));
        _mm512_storeu_si512(acc + i, sum);
    }
    for (; i < bytes; ++i) {
        unsigned sum = 0;
        for (int k = 0; k < n; ++k) sum += rows[k][i];
        acc[i] = static_cast<uint16_t>(sum);
    }
}

}  // namespace sw

#endif
