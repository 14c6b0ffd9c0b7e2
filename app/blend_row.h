// The arithmetic of the PNG blend: the weight of an alpha, one blended byte,
// and the inner loop over one source row onto one destination row. Kept
// apart from the rest of the compositing so the loop can use the processor's
// vector unit where it has one that gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sw {

// The blend weight of a source alpha: sa * 100 / 255 / 100 in extended
// precision, rounded to a 32-bit float (sa / 255, 0 to 1).
float BlendFactor(uint8_t sourceAlpha);

// One blended byte: (s - d) * f + d rounded to a 32-bit float, then cut
// toward zero. The product needs at most 8 + 24 significant bits and the
// sum at most 40, so double holds it exactly and rounding it once to float
// gives what extended precision gives.
inline uint8_t BlendByte(int s, int d, float f) {
    double exact = static_cast<double>(s - d) * static_cast<double>(f) + static_cast<double>(d);
    return static_cast<uint8_t>(static_cast<int>(static_cast<float>(exact)));
}

// The rows one source row blends: colour bytes blue, green, red per pixel
// and an alpha byte per pixel, as TPngImage keeps them.
struct TBlendRows {
    const uint8_t* sourceColour;
    const uint8_t* sourceAlpha;
    int sourceWidth;
    uint8_t* destColour;
    uint8_t* destAlpha;
};

// Blends source pixels sources[0], sources[1], ... (non-decreasing) onto the
// consecutive destination pixels first, first + 1, ...: what a row shrunk
// or kept at its size gives, where every destination pixel gets one.
void BlendRun(const TBlendRows& rows, int first, const int* sources, size_t count);

}  // namespace sw
