#include "core/align/bit_pyramid.h"

#include "core/common/cpu_features.h"
#include "core/common/mtb_search.h"
#include "core/common/parallel_rows.h"

#include <algorithm>
#include <mutex>
#include <vector>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

// The nine difference counts of a level and the coarse-to-fine search.

// The band loop below is written once and inlined into a baseline entry and an
// AVX2 entry. The AVX2 entry counts four words a step with nibble look-ups,
// about 1.6 times as fast as one POPCNT a word on this project's machine
// (a row of 94 words: 0.065 against 0.10 s for the same rows); the baseline
// uses the portable popcount.
#define KORVOHDR_INLINE inline __attribute__((always_inline))

namespace {

// dst(x) = src(x - shift) over `words` words, 0 where x - shift lies outside.
KORVOHDR_INLINE void shiftRow(const std::uint64_t* src, int words, int shift, std::uint64_t* dst)
{
    auto at = [src, words](int i) -> std::uint64_t {
        return (i >= 0 && i < words) ? src[i] : 0;
    };
    if (shift >= 0) {
        const int q = shift >> 6;
        const int r = shift & 63;
        if (r == 0) {
            for (int i = 0; i < words; ++i)
                dst[i] = at(i - q);
        } else {
            for (int i = 0; i < words; ++i)
                dst[i] = (at(i - q) << r) | (at(i - q - 1) >> (64 - r));
        }
    } else {
        const int q = (-shift) >> 6;
        const int r = (-shift) & 63;
        if (r == 0) {
            for (int i = 0; i < words; ++i)
                dst[i] = at(i + q);
        } else {
            for (int i = 0; i < words; ++i)
                dst[i] = (at(i + q) >> r) | (at(i + q + 1) << (64 - r));
        }
    }
}

// Difference count of one reference row against one shifted moving row.
KORVOHDR_INLINE std::int64_t rowDifferences(const std::uint64_t* t1, const std::uint64_t* c1,
                                   const std::uint64_t* t2, const std::uint64_t* c2, int words)
{
    std::int64_t count = 0;
    for (int i = 0; i < words; ++i)
        count += std::int64_t(__builtin_popcountll((t1[i] ^ t2[i]) & c1[i] & c2[i]));
    return count;
}

#if KORVOHDR_X86_DISPATCH
// The same, four words a step: the popcount of each byte from two nibble
// look-ups, summed with SAD; the last words one by one.
KORVOHDR_TARGET_AVX2 std::int64_t rowDifferencesAvx2(const std::uint64_t* t1,
                                                     const std::uint64_t* c1,
                                                     const std::uint64_t* t2,
                                                     const std::uint64_t* c2, int words)
{
    const __m256i nibbleCounts = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                                  0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i lowNibble = _mm256_set1_epi8(0x0F);
    __m256i total = _mm256_setzero_si256();
    int i = 0;
    for (; i + 4 <= words; i += 4) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t1 + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t2 + i));
        const __m256i ca = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c1 + i));
        const __m256i cb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c2 + i));
        const __m256i v = _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(a, b), ca), cb);
        const __m256i bytes = _mm256_add_epi8(
            _mm256_shuffle_epi8(nibbleCounts, _mm256_and_si256(v, lowNibble)),
            _mm256_shuffle_epi8(nibbleCounts, _mm256_and_si256(_mm256_srli_epi16(v, 4), lowNibble)));
        total = _mm256_add_epi64(total, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
    }
    std::int64_t count = _mm256_extract_epi64(total, 0) + _mm256_extract_epi64(total, 1)
                       + _mm256_extract_epi64(total, 2) + _mm256_extract_epi64(total, 3);
    for (; i < words; ++i)
        count += std::int64_t(__builtin_popcountll((t1[i] ^ t2[i]) & c1[i] & c2[i]));
    return count;
}
#endif

// Counts of reference rows [y0, y1) for the nine candidates. Each moving row
// is shifted sideways once per candidate column and met with the three
// reference rows it lands on.
template <bool Avx2>
KORVOHDR_INLINE void countBand(const BitLevel& ref, const BitLevel& mov, int sx, int sy, int y0, int y1,
               std::int64_t counts[kCandidateCount])
{
    const int words = ref.words;
    const int h = ref.height;
    std::vector<std::uint64_t> shifted(size_t(2) * size_t(words));
    std::uint64_t* st = shifted.data();
    std::uint64_t* sc = shifted.data() + words;
    // Moving row m lands on reference row m + cy with cy in sy - 1 .. sy + 1.
    const int m0 = std::max(0, y0 - sy - 1);
    const int m1 = std::min(mov.height, y1 - sy + 1);
    for (int m = m0; m < m1; ++m) {
        const std::uint64_t* mt = mov.threshold.data() + size_t(m) * size_t(words);
        const std::uint64_t* mc = mov.counted.data() + size_t(m) * size_t(words);
        for (int X = -1; X <= 1; ++X) {
            bool shiftedReady = false;
            for (int Y = -1; Y <= 1; ++Y) {
                const int y = m + sy + Y;
                if (y < y0 || y >= y1 || y < 0 || y >= h)
                    continue;
                if (!shiftedReady) {
                    shiftRow(mt, words, sx + X, st);
                    shiftRow(mc, words, sx + X, sc);
                    shiftedReady = true;
                }
                const std::uint64_t* rt = ref.threshold.data() + size_t(y) * size_t(words);
                const std::uint64_t* rc = ref.counted.data() + size_t(y) * size_t(words);
#if KORVOHDR_X86_DISPATCH
                counts[(X + 1) * 3 + (Y + 1)] += Avx2 ? rowDifferencesAvx2(rt, rc, st, sc, words)
                                                      : rowDifferences(rt, rc, st, sc, words);
#else
                counts[(X + 1) * 3 + (Y + 1)] += rowDifferences(rt, rc, st, sc, words);
#endif
            }
        }
    }
}

void countBandBaseline(const BitLevel& ref, const BitLevel& mov, int sx, int sy, int y0, int y1,
                       std::int64_t counts[kCandidateCount])
{
    countBand<false>(ref, mov, sx, sy, y0, y1, counts);
}

#if KORVOHDR_X86_DISPATCH
KORVOHDR_TARGET_AVX2 void countBandAvx2(const BitLevel& ref, const BitLevel& mov, int sx, int sy,
                                        int y0, int y1, std::int64_t counts[kCandidateCount])
{
    countBand<true>(ref, mov, sx, sy, y0, y1, counts);
}
#endif

} // namespace

void countCandidates(const BitLevel& reference, const BitLevel& moving, int sx, int sy,
                     std::int64_t counts[kCandidateCount])
{
    std::fill(counts, counts + kCandidateCount, std::int64_t(0));
    const bool avx2 = korvohdr::cpuHasAvx2();
    std::mutex sumLock;
    korvohdr::parallelForRows(reference.height, [&](int y0, int y1) {
        std::int64_t local[kCandidateCount] = {};
#if KORVOHDR_X86_DISPATCH
        if (avx2)
            countBandAvx2(reference, moving, sx, sy, y0, y1, local);
        else
            countBandBaseline(reference, moving, sx, sy, y0, y1, local);
#else
        (void)avx2;
        countBandBaseline(reference, moving, sx, sy, y0, y1, local);
#endif
        std::lock_guard<std::mutex> guard(sumLock);
        for (int i = 0; i < kCandidateCount; ++i)
            counts[i] += local[i];
    }, std::max(1, (1 << 18) / std::max(1, reference.width)));
}

void searchBitPyramids(const BitPyramid& reference, const BitPyramid& moving, int& dx, int& dy,
                       std::vector<SearchStep>* walk)
{
    if (walk)
        walk->clear();
    searchCoarseToFine(int(reference.size()) - 1,
                       [&](int level, int sx, int sy, std::int64_t counts[kCandidateCount]) {
                           countCandidates(reference[size_t(level)], moving[size_t(level)], sx, sy,
                                           counts);
                           if (walk) {
                               SearchStep step;
                               step.sx = sx;
                               step.sy = sy;
                               std::copy(counts, counts + kCandidateCount, step.counts);
                               walk->push_back(step);
                           }
                           return true;
                       },
                       dx, dy);
}
