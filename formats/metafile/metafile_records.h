// What the metafile player, its WMF and EMF halves and the EMF writer share:
// the message for a damaged file, the fixed numbers of the two formats and
// the rounding their units want.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sw {

inline constexpr const char* kInvalidMetafile = "Metafile is not valid";
// Where the plain WMF header keeps the size of its largest record, in
// 16-bit words: libwmf allocates that much before it reads a record.
inline constexpr size_t kWmfLargestRecordAt = 12;
inline constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
inline constexpr int kHundredthMmPerInch = 2540;

// a * b / c rounded to nearest, halves away from zero.
constexpr int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
    const int64_t n = a * b;
    return n >= 0 ? (n + c / 2) / c : -((-n + c / 2) / c);
}

}  // namespace sw
