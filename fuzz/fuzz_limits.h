// The limits every fuzz target reads under. A few dozen bytes may rightly
// ask for a picture of 64 MB, and filling one takes a second in an
// instrumented build: the fuzzer would spend its time painting and report
// it as a hang. Smaller pictures reach the same parsing code.
#pragma once

#include "image/limits.h"

inline void SetFuzzingLimits() {
    sw::TImageLimits limits;
    limits.UncheckedPixelBytes = 4u << 20;
    limits.MetafilePixelBytes = 4u << 20;
    limits.PdfImageBytes = 16u << 20;
    limits.JpegLibraryMemory = 64L << 20;
    limits.CodecPixelBytes = 4u << 20;
    sw::SetImageLimits(limits);
}
