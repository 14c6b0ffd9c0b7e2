// The PCX codec's vector kernels: the steps of the plain code in
// pcx_codec.cpp, many bytes at a time, for the levels of image/simd_level.h.
// Each writes the same bytes as the plain step it stands for; the codec
// picks them by level and the tests hold them to the plain code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sw {

constexpr int kPcxMaxRun = 63;
// Room behind every row and chunk buffer the codec hands a kernel: whole
// 16- or 64-byte loads and stores may run that far past the end.
constexpr size_t kPcxSlack = 128;

// Codes the token at src[i]: a run of the byte (at most 63), or the byte
// alone, behind a code of 1 when it could be taken for one. Moves i past it.
inline uint8_t* PcxCodeToken(const uint8_t* src, size_t n, size_t& i, uint8_t* out) {
    const uint8_t b = src[i];
    size_t run = 1;
    while (run < kPcxMaxRun && i + run < n && src[i + run] == b) ++run;
    if (run > 1 || b >= 0xC0) *out++ = static_cast<uint8_t>(0xC0 | run);
    *out++ = b;
    i += run;
    return out;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define SW_PCX_KERNELS 1

// Level Sse2: the decoder, copying plain bytes 16 at a time; it writes up
// to 16 bytes behind outEnd. (An SSE2 encoder gained too little on the
// plain one to keep.)
bool PcxDecodeSse2(const uint8_t*& in, const uint8_t* inEnd, uint8_t*& out, uint8_t* outEnd);

// Level Avx2 (SSSE3 byte shuffles): eight bytes a step, bytes from 0xC0 up
// included. Reads 17 bytes past n.
uint8_t* PcxEncodeSsse3(const uint8_t* src, size_t n, uint8_t* out, const uint8_t* ahead);

// Level Avx512: 64 bytes a step. Loads and stores may reach kPcxSlack past
// the row and chunk buffers, never past the pixel rows.
bool PcxDecodeAvx512(const uint8_t*& in, const uint8_t* inEnd, uint8_t*& out, uint8_t* outEnd);
uint8_t* PcxEncodeAvx512(const uint8_t* src, size_t n, uint8_t* out, const uint8_t* ahead);
// Red, green and blue planes to blue, green, red pixels and back. With
// `stream` the pixels go past the caches; PcxEndStreaming orders those
// stores before anything that follows.
void PcxJoinPlanesAvx512(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* dest, size_t width,
                         bool stream);
void PcxSplitPlanesAvx512(const uint8_t* src, size_t width, uint8_t* r, uint8_t* g, uint8_t* b);
void PcxEndStreaming();
#endif

}  // namespace sw
