/*
 * Builds the bit pyramid used for alignment. Each grey row is packed 64 pixels a word into two
 * planes: one marks pixels at or above the threshold, the other marks pixels far enough from it to
 * count. Each coarser level is then picked from the level below by a parallel bit extract of the
 * kept columns. Rows are shared among threads, and AVX2 and BMI2 code runs when the processor
 * reports AVX2, with scalar code finishing what the wide code leaves. Callers can build a pyramid
 * whole, or pack the full level row by row and add the halved levels afterwards.
 */
#include "core/align/bit_pyramid.h"
#include "core/align/word_gather.h"

#include "core/common/cpu_features.h"
#include "core/common/half_sampling.h"
#include "core/common/parallel_rows.h"

#include <algorithm>
#include <new>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

// Packing a grey image into the two bit planes, and picking each coarser
// level from the bits of the one below.

// Inlined into the baseline and the BMI2 entry alike.
#define KORVOHDR_INLINE inline __attribute__((always_inline))

namespace {

// What a grey level means for the two planes: bit 0 threshold, bit 1 counted.
struct LevelCodes
{
    // Greys at or above this set the threshold-plane bit.
    int threshold;
    int low;  // grey <= low is counted (low < 0: none)
    int high; // grey >= high is counted (high > 255: none)
};

void packRowScalar(const uchar* grey, int width, const LevelCodes& codes, std::uint64_t* t,
                   std::uint64_t* c, int firstWord)
{
    // Words round up: a 100-pixel row takes two words, and the second holds 36 pixels with its
    // upper 28 bits left 0.
    const int words = (width + 63) / 64;
    for (int word = firstWord; word < words; ++word) {
        std::uint64_t tw = 0, cw = 0;
        const int x0 = word * 64;
        const int x1 = std::min(width, x0 + 64);
        for (int x = x0; x < x1; ++x) {
            const int p = grey[x];
            // Bit x - x0 of the word is pixel x, so pixels run from the low bit up.
            tw |= std::uint64_t(p >= codes.threshold) << (x - x0);
            // Counted unless strictly between low and high: with threshold 128 and noise 4, greys
            // up to 124 and from 132 count.
            cw |= std::uint64_t(p <= codes.low || p >= codes.high) << (x - x0);
        }
        t[word] = tw;
        c[word] = cw;
    }
}

#if KORVOHDR_X86_DISPATCH
// Whole words only (64 pixels); returns how many words it did.
KORVOHDR_TARGET_AVX2 int packRowAvx2(const uchar* grey, int width, const LevelCodes& codes,
                                     std::uint64_t* t, std::uint64_t* c)
{
    const __m256i threshold = _mm256_set1_epi8(char(codes.threshold));
    // Bounds are clamped to a byte, and lowOn and highOn switch a test off when its bound lay
    // outside 0..255, so clamping cannot turn grey 0 or 255 into counted pixels.
    const __m256i low = _mm256_set1_epi8(char(std::max(0, codes.low)));
    const __m256i high = _mm256_set1_epi8(char(std::min(255, codes.high)));
    const __m256i lowOn = _mm256_set1_epi8(codes.low >= 0 ? char(-1) : char(0));
    const __m256i highOn = _mm256_set1_epi8(codes.high <= 255 ? char(-1) : char(0));
    // Whole 64-pixel words only, so no 32-byte load reads past the row; packRowScalar packs the
    // remainder.
    const int words = width / 64;
    for (int word = 0; word < words; ++word) {
        std::uint64_t tw = 0, cw = 0;
        for (int half = 0; half < 2; ++half) {
            const __m256i p =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(grey + word * 64 + half * 32));
            // AVX2 has no unsigned byte comparison, so p >= t is tested as max(p, t) == p, and p
            // <= low as min(p, low) == p.
            const __m256i atLeastT = _mm256_cmpeq_epi8(_mm256_max_epu8(p, threshold), p);
            const __m256i atMostLow =
                _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(p, low), p), lowOn);
            const __m256i atLeastHigh =
                _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(p, high), p), highOn);
            // movemask takes each byte's top bit, one per pixel in order; the second half fills
            // bits 32 to 63.
            const std::uint64_t tm = std::uint32_t(_mm256_movemask_epi8(atLeastT));
            const std::uint64_t cm =
                std::uint32_t(_mm256_movemask_epi8(_mm256_or_si256(atMostLow, atLeastHigh)));
            tw |= tm << (32 * half);
            cw |= cm << (32 * half);
        }
        t[word] = tw;
        c[word] = cw;
    }
    return words;
}
#endif

void packRow(const uchar* grey, int width, const LevelCodes& codes, std::uint64_t* t,
             std::uint64_t* c, bool avx2)
{
    // Without AVX2, done stays 0 and the scalar loop packs the whole row.
    int done = 0;
#if KORVOHDR_X86_DISPATCH
    if (avx2)
        done = packRowAvx2(grey, width, codes, t, c);
#else
    (void)avx2;
#endif
    packRowScalar(grey, width, codes, t, c, done);
}

bool allocateLevel(BitLevel& level, int width, int height)
{
    level.width = width;
    level.height = height;
    level.words = (width + 63) / 64;
    try {
        // A bad_alloc from either plane becomes a false return; the size fields are already set by
        // then.
        const size_t size = size_t(level.words) * size_t(height);
        level.threshold.assign(size, 0);
        level.counted.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Walks the mask's set bits from the lowest (~mask + 1 isolates it, mask &= mask - 1 clears it)
// and packs the matching value bits into consecutive low bits: value 0b1010 with mask 0b1110 gives
// 0b101.
KORVOHDR_INLINE std::uint64_t extractBitsPortable(std::uint64_t value, std::uint64_t mask)
{
    std::uint64_t out = 0;
    for (std::uint64_t bit = 1; mask != 0; mask &= mask - 1, bit <<= 1) {
        if (value & mask & (~mask + 1))
            out |= bit;
    }
    return out;
}

// One halved row of both planes; `extract` is the parallel bit extract.
#define KORVOHDR_HALVE_ROWS(extract)                                                        \
    for (int i = i0; i < i1; ++i) {                                                         \
        const std::uint64_t* st = source.threshold.data() + size_t(rows[size_t(i)]) * size_t(source.words); \
        const std::uint64_t* sc = source.counted.data() + size_t(rows[size_t(i)]) * size_t(source.words);   \
        std::uint64_t* ht = half.threshold.data() + size_t(i) * size_t(half.words);        \
        std::uint64_t* hc = half.counted.data() + size_t(i) * size_t(half.words);          \
        for (int j = 0; j < half.words; ++j) {                                              \
            const WordGather& g = gathers[size_t(j)];                                       \
            std::uint64_t t = 0, c = 0;                                                     \
            int filled = 0;                                                                 \
            for (int k = 0; k < g.wordCount; ++k) {                                         \
                const std::uint64_t m = g.masks[k];                                         \
                if (filled < 64) {                                                          \
                    t |= extract(st[g.firstWord + k], m) << filled;                         \
                    c |= extract(sc[g.firstWord + k], m) << filled;                         \
                }                                                                           \
                filled += __builtin_popcountll(m);                                          \
            }                                                                               \
            ht[j] = t;                                                                      \
            hc[j] = c;                                                                      \
        }                                                                                   \
    }

// Each output word ORs the extracts of its source words one after another, each shifted up by the
// bits already filled; the filled < 64 guard prevents a shift of 64 or more.
void halveRowsBaseline(const BitLevel& source, BitLevel& half, const std::vector<int>& rows,
                       const std::vector<WordGather>& gathers, int i0, int i1)
{
    KORVOHDR_HALVE_ROWS(extractBitsPortable)
}

#if KORVOHDR_X86_DISPATCH
KORVOHDR_TARGET_AVX2 void halveRowsBmi2(const BitLevel& source, BitLevel& half,
                                        const std::vector<int>& rows,
                                        const std::vector<WordGather>& gathers, int i0, int i1)
{
    KORVOHDR_HALVE_ROWS(_pext_u64)
}
#endif

#undef KORVOHDR_HALVE_ROWS

// halfSampleIndices picks which source rows and columns survive, and both planes are gathered
// together. The band argument is 2^17 over the half width, at least 1: 128 for a 1024-pixel level.
bool halveBitLevel(const BitLevel& source, BitLevel& half, bool bmi2)
{
    const std::vector<int> columns = halfSampleIndices(source.width);
    const std::vector<int> rows = halfSampleIndices(source.height);
    if (!allocateLevel(half, int(columns.size()), int(rows.size())))
        return false;
    const std::vector<WordGather> gathers = wordGathers(columns);
    korvohdr::parallelForRows(half.height, [&](int i0, int i1) {
#if KORVOHDR_X86_DISPATCH
        if (bmi2) {
            halveRowsBmi2(source, half, rows, gathers, i0, i1);
            return;
        }
#else
        (void)bmi2;
#endif
        halveRowsBaseline(source, half, rows, gathers, i0, i1);
    }, std::max(1, (1 << 17) / std::max(1, half.width)));
    return true;
}

} // namespace

// For callers that pack the full level themselves with packBitRow before adding halved levels.
bool allocateBitLevel(BitLevel& level, int width, int height)
{
    return allocateLevel(level, width, height);
}

void packBitRow(const uchar* grey, int width, int threshold, int noise, std::uint64_t* t,
                std::uint64_t* c, bool avx2)
{
    // Greys within `noise` of the threshold are left uncounted. With noise 0, low and high both
    // equal the threshold, so every pixel counts.
    packRow(grey, width, LevelCodes{threshold, threshold - noise, threshold + noise}, t, c, avx2);
}

bool addHalvedBitLevels(BitPyramid& pyramid, int levels)
{
    const bool bmi2 = korvohdr::cpuHasAvx2();
    // Thresholding a pixel and picking it commute, so each coarser level is
    // picked straight from the bits of the level below.
    pyramid.resize(size_t(levels) + 1);
    for (int k = 1; k <= levels; ++k) {
        if (!halveBitLevel(pyramid[size_t(k) - 1], pyramid[size_t(k)], bmi2))
            return false;
    }
    return true;
}

// Packs the full level in parallel row bands, then halves it `levels` times. Any allocation
// failure returns an empty pyramid.
BitPyramid buildBitPyramid(const QImage& grey, int threshold, int noise, int levels)
{
    const bool avx2 = korvohdr::cpuHasAvx2();
    BitPyramid pyramid(1);

    BitLevel& full = pyramid[0];
    const int w = grey.width();
    const int h = grey.height();
    if (!allocateLevel(full, w, h))
        return BitPyramid();
    korvohdr::parallelForRows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            packBitRow(grey.constScanLine(y), w, threshold, noise,
                       full.threshold.data() + size_t(y) * size_t(full.words),
                       full.counted.data() + size_t(y) * size_t(full.words), avx2);
    }, std::max(1, (1 << 15) / std::max(1, w)));
    if (!addHalvedBitLevels(pyramid, levels))
        return BitPyramid();
    return pyramid;
}
