// The quarter turn's vector kernel (see simd_kernels.h).
#include "image/simd_kernels.h"

#if defined(SW_SIMD_KERNELS)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "image/dib_graphic.h"

namespace sw {

namespace {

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

}  // namespace

SW_AVX512 void RotateQuarterTurn24Avx512(const TDibGraphic& source, TDibGraphic& dest, bool clockwise,
                                         const std::function<void(int)>& onRow) {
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

}  // namespace sw

#endif
