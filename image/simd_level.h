// Which vector code the program's hot loops run: one question to the
// processor, asked once, for every kernel in every layer. Each kernel has
// a plain C++ form, built on every machine, and vector forms for some of
// the levels below; it runs the best form not above SimdLevel().
//
// STAMPWRIGHT_SIMD=plain|sse2|avx2|avx512 in the environment lowers the
// level (never above what the processor has), so that the plain code can be
// run and tested on any machine.
#pragma once

#include <string>
#include <string_view>

namespace sw {

// Each level includes the ones before it.
//   Sse2:   SSE2 (every x86-64 processor).
//   Avx2:   AVX2, FMA, SSSE3, SSE4.1, SSE4.2, POPCNT, BMI1, BMI2, LZCNT.
//   Avx512: AVX-512 F, BW, VL, VBMI and VBMI2 on top.
// A kernel built for a level may use any feature of that level.
enum class TSimdLevel { Plain, Sse2, Avx2, Avx512 };

inline constexpr TSimdLevel kSimdLevels[] = {TSimdLevel::Plain, TSimdLevel::Sse2, TSimdLevel::Avx2, TSimdLevel::Avx512};

// "plain", "sse2", "avx2", "avx512": the values STAMPWRIGHT_SIMD takes.
const char* SimdLevelName(TSimdLevel level);

// The highest level this processor (and the system's saving of its
// registers) supports.
TSimdLevel ProcessorSimdLevel();

// The processor's level lowered by a setting of STAMPWRIGHT_SIMD (`setting`
// null when there is none). A value that names no level gives Plain: a
// misspelt request for the plain code must not leave the vector code on.
TSimdLevel CapSimdLevel(TSimdLevel processor, const char* setting);

// The highest level the program may use: the processor's, capped by the
// environment, decided once.
TSimdLevel SimdLevelCeiling();

// The level the kernels use now: the ceiling, or a lower one a test forced.
TSimdLevel SimdLevel();

// Empty when `level` can be forced here; else why not (the processor's
// missing features, or the environment's cap).
std::string SimdLevelUnavailable(TSimdLevel level);

// Forces a level for its lifetime, for tests and benchmarks that run each
// form of a kernel in turn. A level above the ceiling is not forced:
// Forced() says so, and SimdLevel() stays what it was.
class TScopedSimdLevel {
public:
    explicit TScopedSimdLevel(TSimdLevel level);
    ~TScopedSimdLevel();
    TScopedSimdLevel(const TScopedSimdLevel&) = delete;
    TScopedSimdLevel& operator=(const TScopedSimdLevel&) = delete;
    bool Forced() const { return forced_; }

private:
    int previous_;
    bool forced_;
};

}  // namespace sw
