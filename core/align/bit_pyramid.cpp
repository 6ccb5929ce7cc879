/*
 * Builds two-plane bit pyramids and searches one against another for the shift between two
 * exposures. Level 0 packs a grey image's threshold and counted bits, 64 pixels a word, and each
 * coarser level is picked from the one below. The search starts at the coarsest level and counts
 * mismatching counted pixels for the nine shifts around the current estimate. chooseCandidate
 * picks one, and its choice is doubled as the centre of the next finer level until level 0 gives
 * the answer. Rows are shared among threads and the nine counts are summed under a mutex. AVX2 and
 * bit-extract code runs when the processor reports AVX2.
 */
#include "core/align/bit_pyramid.h"

#include "core/align/candidate_choice.h"
#include "core/align/half_sampling.h"
#include "core/common/cpu_features.h"
#include "core/common/parallel_rows.h"

#include <algorithm>
#include <mutex>
#include <new>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

// The row loops below are written once and inlined into a baseline and an
// AVX2/POPCNT entry, so that __builtin_popcountll becomes one instruction there.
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
    // Rounding up leaves the tail of the last word 0 in both planes, so pixels past the width are
    // never counted.
    const int words = (width + 63) / 64;
    for (int word = firstWord; word < words; ++word) {
        std::uint64_t tw = 0, cw = 0;
        const int x0 = word * 64;
        const int x1 = std::min(width, x0 + 64);
        for (int x = x0; x < x1; ++x) {
            const int p = grey[x];
            tw |= std::uint64_t(p >= codes.threshold) << (x - x0);
            // With threshold 128 and noise 4, low is 124 and high is 132: greys 125 to 131 are
            // uncounted.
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
    // The bounds are clamped into a byte, and lowOn and highOn cancel a test whose bound lay
    // outside 0..255, so grey 0 or 255 is never counted by clamping alone.
    const __m256i low = _mm256_set1_epi8(char(std::max(0, codes.low)));
    const __m256i high = _mm256_set1_epi8(char(std::min(255, codes.high)));
    const __m256i lowOn = _mm256_set1_epi8(codes.low >= 0 ? char(-1) : char(0));
    const __m256i highOn = _mm256_set1_epi8(codes.high <= 255 ? char(-1) : char(0));
    const int words = width / 64;
    for (int word = 0; word < words; ++word) {
        std::uint64_t tw = 0, cw = 0;
        for (int half = 0; half < 2; ++half) {
            const __m256i p =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(grey + word * 64 + half * 32));
            // AVX2 has no unsigned byte comparison, so p >= t is tested as max(p, t) == p; the min
            // form gives p <= low.
            const __m256i atLeastT = _mm256_cmpeq_epi8(_mm256_max_epu8(p, threshold), p);
            const __m256i atMostLow =
                _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(p, low), p), lowOn);
            const __m256i atLeastHigh =
                _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(p, high), p), highOn);
            // movemask yields one bit per byte, which is one pixel; the second 32 pixels fill bits
            // 32 to 63.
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
        // A bad_alloc from either plane is turned into false, with the size fields already
        // written.
        const size_t size = size_t(level.words) * size_t(height);
        level.threshold.assign(size, 0);
        level.counted.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// dst(x) = src(x - shift) over `words` words, 0 where x - shift lies outside.
KORVOHDR_INLINE void shiftRow(const std::uint64_t* src, int words, int shift, std::uint64_t* dst)
{
    // Words outside the row read as 0, so pixels shifted in are 0 in both planes; a 0 counted bit
    // keeps them out of every count.
    auto at = [src, words](int i) -> std::uint64_t {
        return (i >= 0 && i < words) ? src[i] : 0;
    };
    if (shift >= 0) {
        // The shift splits into whole words q and bits r. Shift 70 gives q 1 and r 6: word i takes
        // source word i - 1 moved up 6, plus the top 6 bits of word i - 2.
        const int q = shift >> 6;
        const int r = shift & 63;
        // r 0 is handled apart because shifting a 64-bit word by 64 - r = 64 is undefined.
        if (r == 0) {
            for (int i = 0; i < words; ++i)
                dst[i] = at(i - q);
        } else {
            for (int i = 0; i < words; ++i)
                dst[i] = (at(i - q) << r) | (at(i - q - 1) >> (64 - r));
        }
    } else {
        // A negative shift moves pixels toward lower x, taking bits from the words above.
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

// Counts of reference rows [y0, y1) for the nine candidates. Each moving row
// is shifted sideways once per candidate column and met with the three
// reference rows it lands on.
#if KORVOHDR_X86_DISPATCH
// The same, four words a step: the popcount of each byte from two nibble
// look-ups, summed with SAD.
KORVOHDR_TARGET_AVX2 std::int64_t rowDifferencesAvx2(const std::uint64_t* t1,
                                                     const std::uint64_t* c1,
                                                     const std::uint64_t* t2,
                                                     const std::uint64_t* c2, int words)
{
    // Each byte's count is at most 8, so the byte add below cannot overflow. SAD against zero then
    // sums every eight bytes into one 64-bit lane.
    const __m256i nibbleCounts = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                                  0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i lowNibble = _mm256_set1_epi8(0x0F);
    __m256i total = _mm256_setzero_si256();
    int i = 0;
    // Four words a step; the words left after the last full step go through the scalar popcount
    // below.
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

// Adds the counts of reference rows y0..y1 only. Candidate (sx + X, sy + Y) goes to counts[(X + 1)
// * 3 + (Y + 1)], so index 4 is the centre (sx, sy) and index 0 is (sx - 1, sy - 1). Moving rows
// are read with ref.words, so both levels must have the same width.
template <bool Wide>
KORVOHDR_INLINE void countBand(const BitLevel& ref, const BitLevel& mov, int sx, int sy, int y0, int y1,
               std::int64_t counts[kCandidateCount])
{
    const int words = ref.words;
    const int h = ref.height;
    // One scratch buffer per band: the threshold words first, then the counted words.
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
                // Landing rows outside this band are left to the call for the band that holds
                // them; rows outside the reference have no pixels to compare.
                if (y < y0 || y >= y1 || y < 0 || y >= h)
                    continue;
                // The sideways shift depends only on X, so it is made at most once per X and
                // reused for up to three Y. It is not made at all when no Y lands in range.
                if (!shiftedReady) {
                    shiftRow(mt, words, sx + X, st);
                    shiftRow(mc, words, sx + X, sc);
                    shiftedReady = true;
                }
                const std::uint64_t* rt = ref.threshold.data() + size_t(y) * size_t(words);
                const std::uint64_t* rc = ref.counted.data() + size_t(y) * size_t(words);
#if KORVOHDR_X86_DISPATCH
                counts[(X + 1) * 3 + (Y + 1)] += Wide ? rowDifferencesAvx2(rt, rc, st, sc, words)
                                                      : rowDifferences(rt, rc, st, sc, words);
#else
                counts[(X + 1) * 3 + (Y + 1)] += rowDifferences(rt, rc, st, sc, words);
#endif
            }
        }
    }
}

// Inlines countBand at the baseline target.
void countBandBaseline(const BitLevel& ref, const BitLevel& mov, int sx, int sy, int y0, int y1,
                       std::int64_t counts[kCandidateCount])
{
    countBand<false>(ref, mov, sx, sy, y0, y1, counts);
}

#if KORVOHDR_X86_DISPATCH
// The same body compiled under the AVX2 target, so the popcount there is a single instruction.
KORVOHDR_TARGET_AVX2 void countBandPopcnt(const BitLevel& ref, const BitLevel& mov, int sx,
                                          int sy, int y0, int y1,
                                          std::int64_t counts[kCandidateCount])
{
    countBand<false>(ref, mov, sx, sy, y0, y1, counts);
}
#endif


// Where the 64 bits of one word of a halved row come from: the source
// positions are increasing and at most about two apart, so they lie in at most
// three consecutive source words, and a parallel bit extract per source word
// collects them in order.
struct WordGather
{
    // The source word holding the block's first kept column.
    int firstWord = 0;
    // How many entries of masks are in use.
    int wordCount = 0;
    // masks[k] marks the kept bits of source word firstWord + k, in increasing column order.
    std::uint64_t masks[3] = {};
};

std::vector<WordGather> wordGathers(const std::vector<int>& columns)
{
    // Output words round up: 100 kept columns make two words, and the second gathers 36 bits.
    const int outWords = (int(columns.size()) + 63) / 64;
    std::vector<WordGather> gathers(static_cast<size_t>(outWords));
    for (int j = 0; j < outWords; ++j) {
        WordGather& g = gathers[size_t(j)];
        const int begin = j * 64;
        const int end = std::min(int(columns.size()), begin + 64);
        // Columns increase, so the block's first column lies in its lowest source word and `word`
        // below is never negative.
        g.firstWord = columns[size_t(begin)] >> 6;
        for (int i = begin; i < end; ++i) {
            const int word = (columns[size_t(i)] >> 6) - g.firstWord;
            g.masks[word] |= std::uint64_t(1) << (columns[size_t(i)] & 63);
            g.wordCount = std::max(g.wordCount, word + 1);
        }
    }
    return gathers;
}

// Walks the mask's set bits from the lowest (~mask + 1 isolates it) and packs the matching value
// bits low: value 0b1010 with mask 0b1110 gives 0b101.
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

// Each output word ORs its source words' extracts one after another, each shifted up by the bits
// already filled; the filled < 64 guard prevents a shift of 64 or more.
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

// Both planes are halved together from one list of rows and one set of gathers. The band argument
// is 2^17 over the half width, at least 1: 128 for a 1024-pixel level.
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

// The pyramid is sized levels + 1 up front. Level 0 is packed in parallel row bands, then each
// level is halved from the one before. Any failed allocation returns an empty pyramid and drops
// what was built.
BitPyramid buildBitPyramid(const QImage& grey, int threshold, int noise, int levels)
{
    // Threshold 100 with noise 4 counts greys up to 96 and from 104; greys 97 to 103 are left out
    // of every count.
    const LevelCodes codes{threshold, threshold - noise, threshold + noise};
    const bool avx2 = korvohdr::cpuHasAvx2();
    BitPyramid pyramid(size_t(levels) + 1);

    BitLevel& full = pyramid[0];
    const int w = grey.width();
    const int h = grey.height();
    if (!allocateLevel(full, w, h))
        return BitPyramid();
    // The band argument is 2^15 over the width, at least 1: 32 for a 1024-pixel width.
    korvohdr::parallelForRows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            packRow(grey.constScanLine(y), w, codes,
                    full.threshold.data() + size_t(y) * size_t(full.words),
                    full.counted.data() + size_t(y) * size_t(full.words), avx2);
    }, std::max(1, (1 << 15) / std::max(1, w)));

    // Thresholding a pixel and picking it commute, so each coarser level is
    // picked straight from the bits of the level below.
    for (int k = 1; k <= levels; ++k) {
        if (!halveBitLevel(pyramid[size_t(k) - 1], pyramid[size_t(k)], avx2))
            return BitPyramid();
    }
    return pyramid;
}

void countCandidates(const BitLevel& reference, const BitLevel& moving, int sx, int sy,
                     std::int64_t counts[kCandidateCount])
{
    // counts is cleared here, so callers may pass it uninitialised, as searchBitPyramids does.
    std::fill(counts, counts + kCandidateCount, std::int64_t(0));
    const bool avx2 = korvohdr::cpuHasAvx2();
    // Each band sums into its own local array and takes the lock once, to add all nine counts.
    std::mutex sumLock;
    korvohdr::parallelForRows(reference.height, [&](int y0, int y1) {
        std::int64_t local[kCandidateCount] = {};
#if KORVOHDR_X86_DISPATCH
        if (avx2)
            countBandPopcnt(reference, moving, sx, sy, y0, y1, local);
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

// Coarse to fine: at each level the centre (sx, sy) is the previous level's choice doubled, and
// chooseCandidate picks among it and its eight neighbours from their counts. Level 0's pick is the
// result. A choice of (1, -1) at level 2 is the centre (2, -2) at level 1. The moving pyramid must
// have at least as many levels as the reference.
void searchBitPyramids(const BitPyramid& reference, const BitPyramid& moving, int& dx, int& dy)
{
    int sx = 0;
    int sy = 0;
    for (int k = int(reference.size()) - 1; k >= 0; --k) {
        const BitLevel& ref = reference[size_t(k)];
        const BitLevel& mov = moving[size_t(k)];
        std::int64_t counts[kCandidateCount];
        countCandidates(ref, mov, sx, sy, counts);
        int cx = sx;
        int cy = sy;
        chooseCandidate(counts, std::int64_t(ref.width) * std::int64_t(mov.height), sx, sy, cx, cy);
        if (k == 0) {
            dx = cx;
            dy = cy;
        } else {
            // One pixel at this level spans two at the next finer one, so the choice is doubled to
            // become the next centre.
            sx = 2 * cx;
            sy = 2 * cy;
        }
    }
}
