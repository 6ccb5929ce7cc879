#ifndef KORVOHDR_WARP_BOUNDS_AVX2_H
#define KORVOHDR_WARP_BOUNDS_AVX2_H

// What the AVX2 readers of a warped row share: which of eight positions
// (1/kWarpUnit pixel) fall on the picture, the limits that keep their
// neighbours' reads inside it and those neighbours' words; and whether the
// processor has AVX-512.

#include "core/common/cpu_features.h"
#include "core/common/warped_rows.h"

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#define KORVOHDR_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx2,bmi,bmi2,popcnt")))

namespace korvohdr {

// Processors with AVX-512 (foundation, byte and word) run the loops written
// for it, sixteen pixels where the AVX2 ones take eight: the same operations
// on twice the lanes, so the same results. KORVOHDR_NO_AVX512=1 keeps the
// AVX2 loops alone (the tests run them that way too).
inline bool cpuHasAvx512()
{
    static const bool has = [] {
        if (!cpuHasAvx2())
            return false;
        const char* off = std::getenv("KORVOHDR_NO_AVX512");
        if (off != nullptr && std::strcmp(off, "1") == 0)
            return false;
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    }();
    return has;
}

struct WarpBoundsAvx2
{
    // A position is on the picture within half a pixel of its edge pixels' centres.
    __m256i minusHalf, right, bottom;
    // The last position and the last column and row reads are clamped to.
    __m256i lastX, lastY, lastColumn, lastRow;
    __m256i stride; // words a row
};

KORVOHDR_TARGET_AVX2 inline WarpBoundsAvx2 warpBoundsAvx2(int width, int height, qsizetype strideWords)
{
    WarpBoundsAvx2 b;
    b.minusHalf = _mm256_set1_epi32(-kWarpUnit / 2);
    b.right = _mm256_set1_epi32(width * kWarpUnit - kWarpUnit / 2);
    b.bottom = _mm256_set1_epi32(height * kWarpUnit - kWarpUnit / 2);
    b.lastX = _mm256_set1_epi32((width - 1) * kWarpUnit);
    b.lastY = _mm256_set1_epi32((height - 1) * kWarpUnit);
    b.lastColumn = _mm256_set1_epi32(width - 1);
    b.lastRow = _mm256_set1_epi32(height - 1);
    b.stride = _mm256_set1_epi32(int(strideWords));
    return b;
}

// All ones in the lanes whose position (x, y) lies on the picture.
KORVOHDR_TARGET_AVX2 inline __m256i insideAvx2(const WarpBoundsAvx2& b, __m256i x, __m256i y)
{
    return _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(x, b.minusHalf), _mm256_cmpgt_epi32(b.right, x)),
        _mm256_and_si256(_mm256_cmpgt_epi32(y, b.minusHalf), _mm256_cmpgt_epi32(b.bottom, y)));
}

// The words at whole positions (ix, iy) of eight lanes and at their right,
// lower and lower-right neighbours, clamped to the picture's last column and
// row: what a bilinear blend of those lanes reads. Lanes outside `inside`
// read word 0 (their value is dropped).
struct CornerWordsAvx2
{
    __m256i a, b, c, d;
};

KORVOHDR_TARGET_AVX2 inline CornerWordsAvx2 gatherCornersAvx2(const int* base, const WarpBoundsAvx2& b,
                                                              __m256i ix, __m256i iy, __m256i inside)
{
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i stepX = _mm256_sub_epi32(_mm256_min_epi32(_mm256_add_epi32(ix, one), b.lastColumn), ix);
    const __m256i stepY = _mm256_mullo_epi32(
        _mm256_sub_epi32(_mm256_min_epi32(_mm256_add_epi32(iy, one), b.lastRow), iy), b.stride);
    const __m256i i00 = _mm256_and_si256(_mm256_add_epi32(_mm256_mullo_epi32(iy, b.stride), ix), inside);
    const __m256i i01 = _mm256_and_si256(_mm256_add_epi32(i00, stepX), inside);
    const __m256i i10 = _mm256_and_si256(_mm256_add_epi32(i00, stepY), inside);
    const __m256i i11 = _mm256_and_si256(_mm256_add_epi32(i10, stepX), inside);
    return {_mm256_i32gather_epi32(base, i00, 4), _mm256_i32gather_epi32(base, i01, 4),
            _mm256_i32gather_epi32(base, i10, 4), _mm256_i32gather_epi32(base, i11, 4)};
}

// The same words where all eight lanes lie on neighbouring columns of one
// row pair, `top` the first lane's word: four plain loads.
KORVOHDR_TARGET_AVX2 inline CornerWordsAvx2 loadCornersAvx2(const int* top, qsizetype strideWords)
{
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(top)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 1)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + strideWords)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + strideWords + 1))};
}

} // namespace korvohdr

#endif

#endif
