// HEVC and AV1 decoders for libheif that give it 8-bit pictures as R, G, B
// planes, converted from YCbCr here.
//
// libheif (1.15) turns every decoded YCbCr picture into RGB planes before
// anything else, one pixel at a time in floating point and on one thread,
// and runs libde265 with a single worker thread. Handing it RGB planes
// leaves it nothing to convert; the conversion here is in integers, split
// over the processor's cores, and libde265 gets as many threads as there
// are cores. The result is the same picture within one step: the same
// matrix and range, chroma taken from the nearest sample as libheif does.
#pragma once

#include <cstdint>
#include <vector>

namespace sw::heifio {

// The colour description the pictures of a file are converted with: the
// container's, when it has one (libheif lets it override the coded
// stream's).
struct TColourDescription {
    bool FromContainer = false;
    int Matrix = 2;  // matrix_coefficients, ITU-T H.273
    int Primaries = 2;
    bool FullRange = true;
};

// Where a decoder here may write the picture itself, as the model's
// B,G,R rows: for a file whose picture libheif would hand back as decoded
// (one coded picture, nothing turned, mirrored or cropped, no alpha). This
// saves libheif's planes and a pass over the picture; `Written` says
// whether it was done (a picture of more than 8 bits is not).
struct TDirectTarget {
    int Width = 0, Height = 0;
    std::vector<uint8_t*> Rows;  // top-down
    bool Written = false;
};

// Held around every decoding with libheif: one at a time in the process
// (a second waits), since libheif chooses its decoder for all threads at
// once. With `fast`, the decoders here decode the pictures libheif reads
// (HEVC, AV1) with `colour`; otherwise, or when they cannot be opened,
// libheif's own decoders do the work, as for pictures with alpha, whose
// planes libheif takes from the decoder as they come.
class TFastDecoding {
public:
    TFastDecoding(bool fast, const TColourDescription& colour, TDirectTarget* direct = nullptr);
    ~TFastDecoding();
    TFastDecoding(const TFastDecoding&) = delete;
    TFastDecoding& operator=(const TFastDecoding&) = delete;
};

}  // namespace sw::heifio
