#include "image/simd_level.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <atomic>
#include <cstdlib>
#include <vector>

namespace sw {

namespace {

struct TFeature {
    TSimdLevel Level;
    const char* Name;  // as __builtin_cpu_supports and /proc/cpuinfo spell it
    bool Present;
};

// Every feature a kernel is built for, with the level that allows it.
// __builtin_cpu_supports also asks the system whether it saves the AVX and
// AVX-512 registers, without which those instructions fault.
#if defined(__x86_64__) && defined(__GNUC__)
// LZCNT is bit 5 of ECX in the extended leaf 0x80000001 (called ABM by
// AMD). Asked directly: not every compiler's __builtin_cpu_supports knows
// its name.
bool HasLzcnt() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5)) != 0;
}
#endif

std::vector<TFeature> Features() {
    std::vector<TFeature> features;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    auto add = [&](TSimdLevel level, const char* name, bool present) { features.push_back({level, name, present}); };
    add(TSimdLevel::Sse2, "sse2", __builtin_cpu_supports("sse2"));
    add(TSimdLevel::Avx2, "avx2", __builtin_cpu_supports("avx2"));
    add(TSimdLevel::Avx2, "fma", __builtin_cpu_supports("fma"));
    add(TSimdLevel::Avx2, "ssse3", __builtin_cpu_supports("ssse3"));
    add(TSimdLevel::Avx2, "sse4.1", __builtin_cpu_supports("sse4.1"));
    add(TSimdLevel::Avx2, "sse4.2", __builtin_cpu_supports("sse4.2"));
    add(TSimdLevel::Avx2, "popcnt", __builtin_cpu_supports("popcnt"));
    add(TSimdLevel::Avx2, "bmi", __builtin_cpu_supports("bmi"));
    add(TSimdLevel::Avx2, "bmi2", __builtin_cpu_supports("bmi2"));
    // Without LZCNT its code runs as BSR, which counts from the other end.
    add(TSimdLevel::Avx2, "lzcnt", HasLzcnt());
    add(TSimdLevel::Avx512, "avx512f", __builtin_cpu_supports("avx512f"));
    add(TSimdLevel::Avx512, "avx512bw", __builtin_cpu_supports("avx512bw"));
    add(TSimdLevel::Avx512, "avx512vl", __builtin_cpu_supports("avx512vl"));
    add(TSimdLevel::Avx512, "avx512vbmi", __builtin_cpu_supports("avx512vbmi"));
    add(TSimdLevel::Avx512, "avx512vbmi2", __builtin_cpu_supports("avx512vbmi2"));
#endif
    return features;
}

// Which features of `level` and below the processor lacks, by name.
std::string MissingFeatures(TSimdLevel level) {
    std::string missing;
#if defined(__x86_64__) && defined(__GNUC__)
    for (const TFeature& f : Features())
        if (f.Level <= level && !f.Present) missing += std::string(missing.empty() ? "" : ", ") + f.Name;
#else
    if (level > TSimdLevel::Plain) missing = "an x86-64 processor";
#endif
    return missing;
}

constexpr int kNotForced = -1;
std::atomic<int> forcedLevel{kNotForced};

}  // namespace

const char* SimdLevelName(TSimdLevel level) {
    switch (level) {
        case TSimdLevel::Plain: return "plain";
        case TSimdLevel::Sse2: return "sse2";
        case TSimdLevel::Avx2: return "avx2";
        case TSimdLevel::Avx512: return "avx512";
    }
    return "plain";
}

TSimdLevel ProcessorSimdLevel() {
    static const TSimdLevel level = [] {
        TSimdLevel best = TSimdLevel::Plain;
        for (TSimdLevel l : kSimdLevels)
            if (MissingFeatures(l).empty()) best = l;
        return best;
    }();
    return level;
}

TSimdLevel CapSimdLevel(TSimdLevel processor, const char* setting) {
    if (!setting) return processor;
    const std::string_view wanted(setting);
    for (TSimdLevel l : kSimdLevels)
        if (wanted == SimdLevelName(l)) return l < processor ? l : processor;
    return TSimdLevel::Plain;
}

TSimdLevel SimdLevelCeiling() {
    static const TSimdLevel level = CapSimdLevel(ProcessorSimdLevel(), std::getenv("STAMPWRIGHT_SIMD"));
    return level;
}

TSimdLevel SimdLevel() {
    const int forced = forcedLevel.load(std::memory_order_relaxed);
    return forced == kNotForced ? SimdLevelCeiling() : static_cast<TSimdLevel>(forced);
}

std::string SimdLevelUnavailable(TSimdLevel level) {
    if (level <= SimdLevelCeiling()) return {};
    if (level > ProcessorSimdLevel()) return "this processor lacks " + MissingFeatures(level);
    return std::string("STAMPWRIGHT_SIMD holds the level at ") + SimdLevelName(SimdLevelCeiling());
}

TScopedSimdLevel::TScopedSimdLevel(TSimdLevel level)
    : previous_(forcedLevel.load(std::memory_order_relaxed)), forced_(level <= SimdLevelCeiling()) {
    if (forced_) forcedLevel.store(static_cast<int>(level), std::memory_order_relaxed);
}

TScopedSimdLevel::~TScopedSimdLevel() {
    if (forced_) forcedLevel.store(previous_, std::memory_order_relaxed);
}

}  // namespace sw
