// The inner loop of the PNG blend: one source row onto one destination row.
// Kept apart from the rest of the compositing so the arithmetic can use the
// processor's vector unit where it has one that gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sw {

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
