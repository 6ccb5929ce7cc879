#ifndef KORVOHDR_CPU_FEATURES_H
#define KORVOHDR_CPU_FEATURES_H

// Runtime choice between the baseline code and the AVX2 paths. Both give the
// same bits: the AVX2 paths do the same float operations in the same order,
// only eight pixels at a time.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KORVOHDR_X86_DISPATCH 1
#define KORVOHDR_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))
#else
#define KORVOHDR_X86_DISPATCH 0
#define KORVOHDR_TARGET_AVX2
#endif

#include <cstdlib>
#include <cstring>

namespace korvohdr {

// True when the processor runs AVX2 (with BMI2 and POPCNT, which every AVX2
// processor has) and the environment does not ask for the baseline code with
// KORVOHDR_NO_SIMD=1 (the tests use that to check both paths).
inline bool cpuHasAvx2()
{
    static const bool has = [] {
        const char* off = std::getenv("KORVOHDR_NO_SIMD");
        if (off != nullptr && std::strcmp(off, "1") == 0)
            return false;
#if KORVOHDR_X86_DISPATCH
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")
            && __builtin_cpu_supports("popcnt");
#else
        return false;
#endif
    }();
    return has;
}

} // namespace korvohdr

#endif // KORVOHDR_CPU_FEATURES_H
