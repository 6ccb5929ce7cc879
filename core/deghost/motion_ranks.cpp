#include "core/deghost/motion_ranks.h"
#include "core/deghost/motion_cells.h"

#include "core/common/cpu_features.h"
#include "core/common/mtb_search.h"
#include "core/common/parallel_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

namespace {

// Percentiles in 1/65535; two ranges must miss each other by this much.
constexpr int kFullRank = 65535;
constexpr int kRankMargin = kFullRank / 64;

// A raster of ranks every cell of which is written before it is read: not
// cleared when made (clearing costs about as much as the pass that fills it).
struct RankGrid
{
    int width = 0;
    int height = 0;
    std::unique_ptr<std::uint16_t[]> cells;

    RankGrid() = default;
    RankGrid(int w, int h) : width(w), height(h), cells(new std::uint16_t[size_t(w) * size_t(h)]) {}
    std::uint16_t* row(int y) { return cells.get() + size_t(y) * size_t(width); }
    const std::uint16_t* row(int y) const { return cells.get() + size_t(y) * size_t(width); }
};

struct RankRanges
{
    RankGrid low;
    RankGrid high;
};

// Each cell's grey, or 256 + its grey where it is not covered: one key
// that the histogram and the ranks' tables read alike, worked out in a loop
// that vectorises.
void coverKeys(const std::uint8_t* __restrict grey, const std::uint8_t* __restrict covered, int count,
               std::uint16_t* __restrict keys)
{
    for (int i = 0; i < count; ++i)
        keys[i] = std::uint16_t(grey[i] | (covered[i] ? 0 : 256));
}

#if KORVOHDR_X86_DISPATCH
// Each key's low and high ranks, eight keys a step, from one table holding
// both (low in the low half); returns how many keys it did.
KORVOHDR_TARGET_AVX2 size_t rangesOfKeysAvx2(const std::uint16_t* keys, size_t count, const std::uint32_t* both,
                                             std::uint16_t* low, std::uint16_t* high)
{
    const __m256i half = _mm256_set1_epi32(0xFFFF);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i key = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + i)));
        const __m256i entry = _mm256_i32gather_epi32(reinterpret_cast<const int*>(both), key, 4);
        // Lows 0-3, highs 0-3 | lows 4-7, highs 4-7, then the lows and the
        // highs each in one half.
        const __m256i packed = _mm256_permute4x64_epi64(
            _mm256_packus_epi32(_mm256_and_si256(entry, half), _mm256_srli_epi32(entry, 16)), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(low + i), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(high + i), _mm256_extracti128_si256(packed, 1));
    }
    return i;
}
#endif

RankRanges rankRanges(const ExposureCells& cells)
{
    const int gw = cells.grey.width;
    const int gh = cells.grey.height;
    const size_t total = cells.grey.cells.size();
    // The keys and their histogram (uncovered cells on entries 256 to 511).
    const std::unique_ptr<std::uint16_t[]> keys(new std::uint16_t[total]);
    std::int64_t histogram[512] = {};
    constexpr int kStretch = 4096;
    for (size_t start = 0; start < total; start += kStretch) {
        const int count = int(std::min<size_t>(kStretch, total - start));
        std::uint16_t* k = keys.get() + start;
        coverKeys(cells.grey.cells.data() + start, cells.covered.cells.data() + start, count, k);
#pragma GCC unroll 8
        for (int i = 0; i < count; ++i)
            ++histogram[k[i]];
    }
    std::int64_t counted = 0;
    for (int g = 0; g < 256; ++g)
        counted += histogram[g];
    RankRanges ranks{RankGrid(gw, gh), RankGrid(gw, gh)};
    if (counted == 0) {
        std::fill_n(ranks.low.cells.get(), total, std::uint16_t(0));
        std::fill_n(ranks.high.cells.get(), total, std::uint16_t(kFullRank));
        return ranks;
    }
    // below[g]: share of the cells darker than g; atMost[g]: share up to g.
    std::array<int, 257> below{};
    std::int64_t running = 0;
    for (int g = 0; g < 256; ++g) {
        below[size_t(g)] = int(running * kFullRank / counted);
        running += histogram[g];
    }
    below[256] = kFullRank;
    // An uncovered cell's range is everything: nothing it shows can miss.
    std::array<std::uint16_t, 512> lowOf;
    std::array<std::uint16_t, 512> highOf;
    lowOf.fill(0);
    highOf.fill(std::uint16_t(kFullRank));
    for (int g = 0; g < 256; ++g) {
        const int lowGrey = g < kDeghostDarkFloor ? 0 : g - kMtbNoise;
        const int highGrey = g > kDeghostClipCeiling ? 255 : g + kMtbNoise;
        const int clampedLow = g < kDeghostDarkFloor ? 0 : std::min(lowGrey, kDeghostClipCeiling - kMtbNoise);
        const int clampedHigh = g > kDeghostClipCeiling ? 255 : std::max(highGrey, kDeghostDarkFloor + kMtbNoise);
        lowOf[size_t(g)] = std::uint16_t(below[size_t(std::max(0, clampedLow))]);
        highOf[size_t(g)] = std::uint16_t(below[size_t(std::min(255, clampedHigh) + 1)]);
    }
    std::uint16_t* const low = ranks.low.cells.get();
    std::uint16_t* const high = ranks.high.cells.get();
    size_t i = 0;
#if KORVOHDR_X86_DISPATCH
    if (korvohdr::cpuHasAvx2()) {
        std::array<std::uint32_t, 512> both;
        for (size_t k = 0; k < both.size(); ++k)
            both[k] = std::uint32_t(lowOf[k]) | std::uint32_t(highOf[k]) << 16;
        i = rangesOfKeysAvx2(keys.get(), total, both.data(), low, high);
    }
#endif
    for (; i < total; ++i) {
        low[i] = lowOf[keys[i]];
        high[i] = highOf[keys[i]];
    }
    return ranks;
}

// The union of the ranges of cells x - 1 .. x + 1 of a row (the ends take
// what they have), and the same down three rows; restricted parameters let
// the compiler vectorise. Written once, compiled for the baseline and for
// AVX2 (which has the unsigned 16-bit minimum and maximum the baseline lacks).
#define KORVOHDR_RANGE_LOOPS(SUFFIX, TARGET)                                                                          \
TARGET void rangesAlongRow##SUFFIX(const std::uint16_t* __restrict low, const std::uint16_t* __restrict high, int w,  \
                    std::uint16_t* __restrict outLow, std::uint16_t* __restrict outHigh)                              \
{                                                                                                                     \
    for (int x = 1; x + 1 < w; ++x) {                                                                                 \
        outLow[x] = std::min({low[x - 1], low[x], low[x + 1]});                                                       \
        outHigh[x] = std::max({high[x - 1], high[x], high[x + 1]});                                                   \
    }                                                                                                                 \
    for (const int x : {0, w - 1}) {                                                                                  \
        const int a = std::max(0, x - 1);                                                                             \
        const int b = std::min(w - 1, x + 1);                                                                         \
        outLow[x] = std::min({low[a], low[x], low[b]});                                                               \
        outHigh[x] = std::max({high[a], high[x], high[b]});                                                           \
    }                                                                                                                 \
}                                                                                                                     \
                                                                                                                      \
TARGET void rangesDownRows##SUFFIX(const std::uint16_t* __restrict lowA, const std::uint16_t* __restrict lowY,        \
                    const std::uint16_t* __restrict lowB, const std::uint16_t* __restrict highA,                      \
                    const std::uint16_t* __restrict highY, const std::uint16_t* __restrict highB, int w,              \
                    std::uint16_t* __restrict outLow, std::uint16_t* __restrict outHigh)                              \
{                                                                                                                     \
    for (int x = 0; x < w; ++x) {                                                                                     \
        outLow[x] = std::min({lowA[x], lowY[x], lowB[x]});                                                            \
        outHigh[x] = std::max({highA[x], highY[x], highB[x]});                                                        \
    }                                                                                                                 \
}

KORVOHDR_RANGE_LOOPS(Baseline, )
#if KORVOHDR_X86_DISPATCH
KORVOHDR_RANGE_LOOPS(Avx2, KORVOHDR_TARGET_AVX2)
#endif
#undef KORVOHDR_RANGE_LOOPS

// The union of the ranges in the 3 x 3 cells around each cell: a row pass,
// then a column pass.
RankRanges around(const RankRanges& r)
{
    const int gw = r.low.width;
    const int gh = r.low.height;
#if KORVOHDR_X86_DISPATCH
    const bool avx2 = korvohdr::cpuHasAvx2();
    const auto rangesAlongRow = avx2 ? rangesAlongRowAvx2 : rangesAlongRowBaseline;
    const auto rangesDownRows = avx2 ? rangesDownRowsAvx2 : rangesDownRowsBaseline;
#else
    const auto rangesAlongRow = rangesAlongRowBaseline;
    const auto rangesDownRows = rangesDownRowsBaseline;
#endif
    RankRanges across{RankGrid(gw, gh), RankGrid(gw, gh)};
    RankRanges u{RankGrid(gw, gh), RankGrid(gw, gh)};
    korvohdr::parallelForRows(gh, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            rangesAlongRow(r.low.row(y), r.high.row(y), gw, across.low.row(y), across.high.row(y));
    }, 64);
    korvohdr::parallelForRows(gh, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const int a = std::max(0, y - 1);
            const int b = std::min(gh - 1, y + 1);
            rangesDownRows(across.low.row(a), across.low.row(y), across.low.row(b), across.high.row(a),
                           across.high.row(y), across.high.row(b), gw, u.low.row(y), u.high.row(y));
        }
    }, 64);
    return u;
}

// Adds one to both exposures of a pair where each misses the other's ranges
// around it, along a row: restricted parameters let the compiler vectorise.
// Written once, compiled for the baseline and for AVX2.
#define KORVOHDR_MISSES_LOOP(SUFFIX, TARGET)                                                                          \
TARGET void countMissesAlongRow##SUFFIX(const std::uint16_t* __restrict iLow, const std::uint16_t* __restrict iHigh,  \
                         const std::uint16_t* __restrict iNearLow, const std::uint16_t* __restrict iNearHigh,         \
                         const std::uint16_t* __restrict jLow, const std::uint16_t* __restrict jHigh,                 \
                         const std::uint16_t* __restrict jNearLow, const std::uint16_t* __restrict jNearHigh, int w,  \
                         std::uint8_t* __restrict againstI, std::uint8_t* __restrict againstJ)                        \
{                                                                                                                     \
    /* a > b + margin as (a - margin) - b > 0 in saturating unsigned */                                               \
    /* differences: the same test, in the 16-bit lanes vectors have. */                                               \
    auto beyond = [](std::uint16_t a, std::uint16_t b) {                                                              \
        return std::uint16_t(a > b ? a - b : 0);                                                                      \
    };                                                                                                                \
    constexpr std::uint16_t margin = kRankMargin;                                                                     \
    for (int x = 0; x < w; ++x) {                                                                                     \
        const std::uint16_t iMisses = beyond(beyond(iLow[x], margin), jNearHigh[x])                                   \
            | beyond(beyond(jNearLow[x], margin), iHigh[x]);                                                          \
        const std::uint16_t jMisses = beyond(beyond(jLow[x], margin), iNearHigh[x])                                   \
            | beyond(beyond(iNearLow[x], margin), jHigh[x]);                                                          \
        const std::uint8_t both = std::uint8_t(iMisses != 0 && jMisses != 0);                                         \
        againstI[x] = std::uint8_t(againstI[x] + both);                                                               \
        againstJ[x] = std::uint8_t(againstJ[x] + both);                                                               \
    }                                                                                                                 \
}

KORVOHDR_MISSES_LOOP(Baseline, )
#undef KORVOHDR_MISSES_LOOP

#if KORVOHDR_X86_DISPATCH
KORVOHDR_TARGET_AVX2 inline __attribute__((always_inline)) __m256i sixteenRanks(const std::uint16_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sixteen cells' "both miss" (all ones in a 16-bit lane): the saturating
// differences are the baseline's `beyond`.
KORVOHDR_TARGET_AVX2 inline __attribute__((always_inline)) __m256i bothMissAvx2(
    const std::uint16_t* iLow, const std::uint16_t* iHigh, const std::uint16_t* iNearLow,
    const std::uint16_t* iNearHigh, const std::uint16_t* jLow, const std::uint16_t* jHigh,
    const std::uint16_t* jNearLow, const std::uint16_t* jNearHigh, int x)
{
    const __m256i margin = _mm256_set1_epi16(std::int16_t(kRankMargin));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i iMisses = _mm256_or_si256(
        _mm256_subs_epu16(_mm256_subs_epu16(sixteenRanks(iLow + x), margin), sixteenRanks(jNearHigh + x)),
        _mm256_subs_epu16(_mm256_subs_epu16(sixteenRanks(jNearLow + x), margin), sixteenRanks(iHigh + x)));
    const __m256i jMisses = _mm256_or_si256(
        _mm256_subs_epu16(_mm256_subs_epu16(sixteenRanks(jLow + x), margin), sixteenRanks(iNearHigh + x)),
        _mm256_subs_epu16(_mm256_subs_epu16(sixteenRanks(iNearLow + x), margin), sixteenRanks(jHigh + x)));
    // Neither zero: not (either equals zero).
    return _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpeq_epi16(iMisses, zero), _mm256_cmpeq_epi16(jMisses, zero)),
                               _mm256_set1_epi16(-1));
}

// The same, 32 cells a step.
KORVOHDR_TARGET_AVX2 void countMissesAlongRowAvx2(const std::uint16_t* iLow, const std::uint16_t* iHigh,
                                                  const std::uint16_t* iNearLow, const std::uint16_t* iNearHigh,
                                                  const std::uint16_t* jLow, const std::uint16_t* jHigh,
                                                  const std::uint16_t* jNearLow, const std::uint16_t* jNearHigh,
                                                  int w, std::uint8_t* againstI, std::uint8_t* againstJ)
{
    if (w < 32) {
        countMissesAlongRowBaseline(iLow, iHigh, iNearLow, iNearHigh, jLow, jHigh, jNearLow, jNearHigh, w, againstI,
                                    againstJ);
        return;
    }
    const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                           21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    for (int x = 0; x < w; x += 32) {
        // The row's last 32 cells again, only those not yet counted added.
        const int at = std::min(x, w - 32);
        const __m256i low = bothMissAvx2(iLow, iHigh, iNearLow, iNearHigh, jLow, jHigh, jNearLow, jNearHigh, at);
        const __m256i high =
            bothMissAvx2(iLow, iHigh, iNearLow, iNearHigh, jLow, jHigh, jNearLow, jNearHigh, at + 16);
        // All ones per lane packed to 0xFF bytes, in order; 0 - (-1) adds one.
        const __m256i fresh = _mm256_cmpgt_epi8(lanes, _mm256_set1_epi8(char(x - at - 1)));
        const __m256i both = _mm256_and_si256(_mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8), fresh);
        __m256i* a = reinterpret_cast<__m256i*>(againstI + at);
        __m256i* b = reinterpret_cast<__m256i*>(againstJ + at);
        _mm256_storeu_si256(a, _mm256_sub_epi8(_mm256_loadu_si256(a), both));
        _mm256_storeu_si256(b, _mm256_sub_epi8(_mm256_loadu_si256(b), both));
    }
}
#endif

// Where any exposure's count reaches `needed`: the counts' highest per cell,
// one exposure's row at a time (restricted parameters: the loops vectorise).
void highestAgainst(const std::uint8_t* __restrict against, int n, int w, std::uint8_t* __restrict most)
{
    std::copy_n(against, w, most);
    for (int k = 1; k < n; ++k) {
        const std::uint8_t* __restrict row = against + size_t(k) * size_t(w);
        for (int x = 0; x < w; ++x)
            most[x] = std::max(most[x], row[x]);
    }
}

void reaches(const std::uint8_t* __restrict most, int w, int needed, std::uint8_t* __restrict out)
{
    for (int x = 0; x < w; ++x)
        out[x] = std::uint8_t(int(most[x]) >= needed);
}

} // namespace

ByteGrid rankMotionCells(const std::vector<ExposureCells>& exposures)
{
    const int n = int(exposures.size());
    const int gw = exposures[0].grey.width;
    const int gh = exposures[0].grey.height;
    std::vector<RankRanges> ranks(static_cast<size_t>(n));
    std::vector<RankRanges> near(static_cast<size_t>(n));
    korvohdr::parallelForEach(n, [&](int k) {
        ranks[size_t(k)] = rankRanges(exposures[size_t(k)]);
        near[size_t(k)] = around(ranks[size_t(k)]);
    });
    ByteGrid motion(gw, gh);
    // One pair alone is not enough where a third exposure could speak: a
    // hand-held frame that misfits by a fraction of a pixel, or whose camera
    // bent one colour's tone, disagrees with a single neighbour here and
    // there, while a thing that moved disagrees with every exposure that
    // shows the place without it. Only exposures at most two apart are
    // compared: a camera's tone bends colours differently at each exposure,
    // so the percentiles of exposures far apart drift apart on still red or
    // gold things, while a mover shows against its near neighbours as well.
    const int needed = std::min(2, n - 1);
#if KORVOHDR_X86_DISPATCH
    const auto countMissesAlongRow = korvohdr::cpuHasAvx2() ? countMissesAlongRowAvx2 : countMissesAlongRowBaseline;
#else
    const auto countMissesAlongRow = countMissesAlongRowBaseline;
#endif
    korvohdr::parallelForRows(gh, [&](int y0, int y1) {
        std::vector<std::uint8_t> against(static_cast<size_t>(n) * size_t(gw));
        std::vector<std::uint8_t> most(static_cast<size_t>(gw));
        for (int y = y0; y < y1; ++y) {
            std::fill(against.begin(), against.end(), std::uint8_t(0));
            for (int i = 0; i < n; ++i)
                for (int j = i + 1; j < n && j <= i + 2; ++j) {
                    const RankRanges& ri = ranks[size_t(i)];
                    const RankRanges& rj = ranks[size_t(j)];
                    const RankRanges& ni = near[size_t(i)];
                    const RankRanges& nj = near[size_t(j)];
                    countMissesAlongRow(ri.low.row(y), ri.high.row(y), ni.low.row(y), ni.high.row(y),
                                        rj.low.row(y), rj.high.row(y), nj.low.row(y), nj.high.row(y), gw,
                                        against.data() + size_t(i) * size_t(gw),
                                        against.data() + size_t(j) * size_t(gw));
                }
            highestAgainst(against.data(), n, gw, most.data());
            reaches(most.data(), gw, needed, motion.row(y));
        }
    }, 64);
    return motion;
}
