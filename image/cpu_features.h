// What the processor offers beyond the baseline the program is built for,
// asked once: the wide paths of the transforms are chosen at run time.
#pragma once

namespace sw {

#if defined(__x86_64__) && defined(__GNUC__)
// AVX-512 byte and word operations.
inline bool CpuHasAvx512Bw() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
}
// And byte permutes across a whole register.
inline bool CpuHasAvx512Vbmi() {
    static const bool has = CpuHasAvx512Bw() && __builtin_cpu_supports("avx512vbmi");
    return has;
}
inline bool CpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace sw
