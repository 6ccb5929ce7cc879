#include "core/deghost/motion_cells.h"

#include "core/deghost/monotone_median.h"
#include "core/deghost/motion_ranks.h"

#include "core/common/cpu_features.h"
#include "core/common/mtb_search.h"
#include "core/common/parallel_rows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

namespace {

// The still cells' straying from a prediction is taken at this share of the
// cells (moving things are far fewer), and a disagreement must exceed it by
// this factor, and never be smaller than the alignment's noise band twice.
constexpr double kStrayQuantile = 0.93;
constexpr float kStrayFactor = 1.5f;
constexpr float kLeastMiss = 2.0f * kMtbNoise;
// A tone curve bends the mean of an edge's two sides differently in each
// exposure: a quarter of the local range is allowed on top (judge()).
// On cells of a pixel the 3 x 3 box is a sharpening halo's width, and the
// tone bends an edge's mean more than any straying learnt per grey allows:
// such small pictures are left to the percentiles.
constexpr int kLeastPredictedCell = 2;
// Exposures this far apart at most vote on motion (a camera bends colours
// differently at each exposure, so far apart ones drift on still red or gold
// things); every pair is compared when the agreements are asked for.
constexpr int kFarthestPair = 2;
// Greys are pooled in bins of this many levels to measure the straying.
constexpr int kStrayBin = 8;

// A raster every cell of which is written before it is read: left
// uncleared, since clearing a quarter megapixel of cells costs about as much
// as the pass that fills it.
template <typename T>
struct ScratchGrid
{
    int width = 0;
    int height = 0;
    std::unique_ptr<T[]> cells;

    ScratchGrid() = default;
    ScratchGrid(int w, int h) : width(w), height(h), cells(new T[size_t(w) * size_t(h)]) {}
    T* row(int y) { return cells.get() + size_t(y) * size_t(width); }
    const T* row(int y) const { return cells.get() + size_t(y) * size_t(width); }
    const T* data() const { return cells.get(); }
    size_t size() const { return size_t(width) * size_t(height); }
};

// Greys averaged over the 3 x 3 cells around each cell (rounded), and where
// all nine are covered.
struct BoxGreys
{
    ScratchGrid<std::uint8_t> grey;
    ScratchGrid<std::uint8_t> covered;
    ScratchGrid<std::uint8_t> range; // brightest minus darkest cell of the nine: how much an edge may shift a mean
};

// One row of three-cell aggregates: the sum, lowest, highest and coverage of
// cells x - 1 .. x + 1 (the row's ends take what they have).
// The rows never overlap; saying so lets the loops here vectorise. Written
// once, compiled for the baseline and for AVX2.
#define KORVOHDR_ROW_OF_THREE(SUFFIX, TARGET)                                                                         \
TARGET void rowOfThree##SUFFIX(const std::uint8_t* __restrict v, const std::uint8_t* __restrict c, int w,             \
                               std::uint16_t* __restrict sum, std::uint8_t* __restrict low,                           \
                               std::uint8_t* __restrict high, std::uint8_t* __restrict covered)                       \
{                                                                                                                     \
    if (w == 1) {                                                                                                     \
        sum[0] = v[0];                                                                                                \
        low[0] = high[0] = v[0];                                                                                      \
        covered[0] = c[0];                                                                                            \
        return;                                                                                                       \
    }                                                                                                                 \
    /* The inner cells, with no edge in the way, so that the loop vectorises. */                                      \
    for (int x = 1; x + 1 < w; ++x) {                                                                                 \
        sum[x] = std::uint16_t(v[x - 1] + v[x] + v[x + 1]);                                                           \
        low[x] = std::min(std::min(v[x - 1], v[x]), v[x + 1]);                                                        \
        high[x] = std::max(std::max(v[x - 1], v[x]), v[x + 1]);                                                       \
        covered[x] = std::uint8_t(c[x - 1] & c[x] & c[x + 1]);                                                        \
    }                                                                                                                 \
    for (const int x : {0, w - 1}) {                                                                                  \
        const int o = x == 0 ? 1 : w - 2;                                                                             \
        sum[x] = std::uint16_t(v[x] + v[o]);                                                                          \
        low[x] = std::min(v[x], v[o]);                                                                                \
        high[x] = std::max(v[x], v[o]);                                                                               \
        covered[x] = std::uint8_t(c[x] & c[o]);                                                                       \
    }                                                                                                                 \
}

KORVOHDR_ROW_OF_THREE(Baseline, )
#if KORVOHDR_X86_DISPATCH
KORVOHDR_ROW_OF_THREE(Avx2, KORVOHDR_TARGET_AVX2)
#endif
#undef KORVOHDR_ROW_OF_THREE

#if KORVOHDR_X86_DISPATCH
// The same, 32 inner cells a step (the row's last 32 inner cells again),
// for rows of 34 cells or more.
KORVOHDR_TARGET_AVX2 void rowOfThreeWideAvx2(const std::uint8_t* v, const std::uint8_t* c, int w, std::uint16_t* sum,
                                             std::uint8_t* low, std::uint8_t* high, std::uint8_t* covered)
{
    for (int x = 1;; x += 32) {
        const int at = std::min(x, w - 33);
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + at - 1));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + at));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + at + 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(low + at), _mm256_min_epu8(_mm256_min_epu8(a, b), d));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(high + at), _mm256_max_epu8(_mm256_max_epu8(a, b), d));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(covered + at),
            _mm256_and_si256(_mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + at - 1)),
                                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + at))),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + at + 1))));
        const __m256i sumLow = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(a)), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(b))),
            _mm256_cvtepu8_epi16(_mm256_castsi256_si128(d)));
        const __m256i sumHigh = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(a, 1)),
                             _mm256_cvtepu8_epi16(_mm256_extracti128_si256(b, 1))),
            _mm256_cvtepu8_epi16(_mm256_extracti128_si256(d, 1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum + at), sumLow);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum + at + 16), sumHigh);
        if (at == w - 33)
            break;
    }
    for (const int x : {0, w - 1}) {
        const int o = x == 0 ? 1 : w - 2;
        sum[x] = std::uint16_t(v[x] + v[o]);
        low[x] = std::min(v[x], v[o]);
        high[x] = std::max(v[x], v[o]);
        covered[x] = std::uint8_t(c[x] & c[o]);
    }
}
#endif

// The three-cell aggregates of a box's three rows.
struct ThreeRows
{
    const std::uint16_t* sum[3];
    const std::uint8_t* low[3];
    const std::uint8_t* high[3];
    const std::uint8_t* cover[3];
};

// The loop of boxRowOf, written once for both processors' versions: its
// restricted pointers must be parameters (inlined, they would be locals,
// whose restriction the compiler ignores).
#define KORVOHDR_BOX_ROW_PARAMETERS                                                                              \
    const std::uint16_t *__restrict s0, const std::uint16_t *__restrict s1, const std::uint16_t *__restrict s2,  \
        const std::uint8_t *__restrict l0, const std::uint8_t *__restrict l1, const std::uint8_t *__restrict l2, \
        const std::uint8_t *__restrict h0, const std::uint8_t *__restrict h1, const std::uint8_t *__restrict h2, \
        const std::uint8_t *__restrict c0, const std::uint8_t *__restrict c1, const std::uint8_t *__restrict c2, \
        int w, std::uint32_t half, std::uint32_t inner, std::uint8_t *__restrict greyOut,                        \
        std::uint8_t *__restrict coveredOut, std::uint8_t *__restrict rangeOut
#define KORVOHDR_BOX_ROW_LOOP                                                                                    \
    for (int x = 0; x < w; ++x) {                                                                                \
        const std::uint16_t sum = std::uint16_t(std::uint16_t(s0[x] + s1[x]) + s2[x]);                         \
        const std::uint8_t low = std::min(std::min(l0[x], l1[x]), l2[x]);                                        \
        const std::uint8_t high = std::max(std::max(h0[x], h1[x]), h2[x]);                                       \
        const std::uint8_t cover = std::uint8_t(c0[x] & c1[x] & c2[x]);                                          \
        rangeOut[x] = std::uint8_t(high - low);                                                                  \
        coveredOut[x] = cover;                                                                                   \
        greyOut[x] = std::uint8_t((((std::uint32_t(sum) + half) * inner) >> 16) * cover);                       \
    }

void boxRowBaseline(KORVOHDR_BOX_ROW_PARAMETERS)
{
    KORVOHDR_BOX_ROW_LOOP
}

#if KORVOHDR_X86_DISPATCH
KORVOHDR_TARGET_AVX2 void boxRowAvx2(KORVOHDR_BOX_ROW_PARAMETERS)
{
    KORVOHDR_BOX_ROW_LOOP
}
#endif

#undef KORVOHDR_BOX_ROW_LOOP
#undef KORVOHDR_BOX_ROW_PARAMETERS

// A row of boxes from the three-cell aggregates of its rows: the mean (the
// division by the count as a multiplication by `inner`), coverage and range,
// in one pass. Where the box has fewer rows the missing sums are a row of
// zeros and the other aggregates repeat a row.
#if KORVOHDR_X86_DISPATCH
KORVOHDR_TARGET_AVX2 inline __attribute__((always_inline)) __m256i thirtyTwoBytesAvx2(const std::uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KORVOHDR_TARGET_AVX2 inline __attribute__((always_inline)) __m256i sixteenWordsAvx2(const std::uint16_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The same, 32 cells a step: the means in 16-bit lanes, (sum + half) *
// inner >> 16 as the high half of a 16-bit product (`inner` below 2^16:
// boxes of two cells or more), the row's last 32 again (w >= 32).
KORVOHDR_TARGET_AVX2 void boxRowWideAvx2(const ThreeRows& r, int w, std::uint32_t half, std::uint32_t inner,
                                         std::uint8_t* greyOut, std::uint8_t* coveredOut, std::uint8_t* rangeOut)
{
    const __m256i halfWords = _mm256_set1_epi16(std::int16_t(half));
    const __m256i innerWords = _mm256_set1_epi16(std::int16_t(std::uint16_t(inner)));
    const __m256i zero = _mm256_setzero_si256();
    for (int x = 0;; x += 32) {
        const int at = std::min(x, w - 32);
        const __m256i low = _mm256_min_epu8(_mm256_min_epu8(thirtyTwoBytesAvx2(r.low[0] + at), thirtyTwoBytesAvx2(r.low[1] + at)),
                                            thirtyTwoBytesAvx2(r.low[2] + at));
        const __m256i high = _mm256_max_epu8(_mm256_max_epu8(thirtyTwoBytesAvx2(r.high[0] + at), thirtyTwoBytesAvx2(r.high[1] + at)),
                                             thirtyTwoBytesAvx2(r.high[2] + at));
        const __m256i cover = _mm256_and_si256(_mm256_and_si256(thirtyTwoBytesAvx2(r.cover[0] + at), thirtyTwoBytesAvx2(r.cover[1] + at)),
                                               thirtyTwoBytesAvx2(r.cover[2] + at));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rangeOut + at), _mm256_sub_epi8(high, low));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coveredOut + at), cover);
        __m256i means[2];
        for (int h = 0; h < 2; ++h) {
            const int from = at + 16 * h;
            const __m256i sum = _mm256_add_epi16(
                _mm256_add_epi16(sixteenWordsAvx2(r.sum[0] + from), sixteenWordsAvx2(r.sum[1] + from)), sixteenWordsAvx2(r.sum[2] + from));
            means[h] = _mm256_mulhi_epu16(_mm256_add_epi16(sum, halfWords), innerWords);
        }
        // Lanes 0-7 | 16-23 and 8-15 | 24-31 after the pack: put back in order.
        const __m256i mean = _mm256_permute4x64_epi64(_mm256_packus_epi16(means[0], means[1]), 0xD8);
        // Times the coverage (0 or 1): kept where covered.
        const __m256i covered = _mm256_cmpgt_epi8(cover, zero);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(greyOut + at), _mm256_and_si256(mean, covered));
        if (at == w - 32)
            return;
    }
}
#endif

void boxRowOf(const ThreeRows& r, int w, std::uint32_t half, std::uint32_t inner, std::uint8_t* greyOut,
              std::uint8_t* coveredOut, std::uint8_t* rangeOut, bool avx2)
{
#if KORVOHDR_X86_DISPATCH
    if (avx2 && w >= 32 && inner < 65536u) {
        boxRowWideAvx2(r, w, half, inner, greyOut, coveredOut, rangeOut);
        return;
    }
    if (avx2) {
        boxRowAvx2(r.sum[0], r.sum[1], r.sum[2], r.low[0], r.low[1], r.low[2], r.high[0], r.high[1], r.high[2],
                   r.cover[0], r.cover[1], r.cover[2], w, half, inner, greyOut, coveredOut, rangeOut);
        return;
    }
#else
    (void)avx2;
#endif
    boxRowBaseline(r.sum[0], r.sum[1], r.sum[2], r.low[0], r.low[1], r.low[2], r.high[0], r.high[1], r.high[2],
                   r.cover[0], r.cover[1], r.cover[2], w, half, inner, greyOut, coveredOut, rangeOut);
}

BoxGreys boxGreys(const ByteGrid& values, const ByteGrid& coveredCells)
{
    const int gw = values.width;
    const int gh = values.height;
    // Every cell written below: not cleared first.
    BoxGreys box{ScratchGrid<std::uint8_t>(gw, gh), ScratchGrid<std::uint8_t>(gw, gh),
                 ScratchGrid<std::uint8_t>(gw, gh)};
    // Along each row first, then down the columns over three of those rows.
    ScratchGrid<std::uint16_t> rowSum(gw, gh);
    ScratchGrid<std::uint8_t> rowLow(gw, gh);
    ScratchGrid<std::uint8_t> rowHigh(gw, gh);
    ScratchGrid<std::uint8_t> rowCovered(gw, gh);
#if KORVOHDR_X86_DISPATCH
    const auto rowOfThree = !korvohdr::cpuHasAvx2() ? rowOfThreeBaseline
                          : gw >= 34                ? rowOfThreeWideAvx2
                                                    : rowOfThreeAvx2;
#else
    const auto rowOfThree = rowOfThreeBaseline;
#endif
    korvohdr::parallelForRows(gh, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            rowOfThree(values.row(y), coveredCells.row(y), gw, rowSum.row(y), rowLow.row(y), rowHigh.row(y),
                       rowCovered.row(y));
    }, 64);
    // Division by the count (1 to 9 cells) as a multiplication: exact for
    // sums of at most nine bytes.
    std::uint32_t reciprocal[10] = {};
    for (int count = 1; count <= 9; ++count)
        reciprocal[count] = (65536u + std::uint32_t(count) - 1u) / std::uint32_t(count);
    const bool avx2 = korvohdr::cpuHasAvx2();
    korvohdr::parallelForRows(gh, [&](int y0, int y1) {
        const std::vector<std::uint16_t> zeros(static_cast<size_t>(gw), 0);
        for (int y = y0; y < y1; ++y) {
            // Rows y - 1 .. y + 1 that exist.
            const int a = y > 0 ? y - 1 : y;
            const int b = y + 1 < gh ? y + 1 : y;
            const int rows = b - a + 1;
            ThreeRows three;
            for (int i = 0; i < 3; ++i) {
                const int v = std::min(a + i, b);
                three.sum[i] = a + i <= b ? rowSum.row(v) : zeros.data();
                three.low[i] = rowLow.row(v);
                three.high[i] = rowHigh.row(v);
                three.cover[i] = rowCovered.row(v);
            }
            const std::uint32_t inner = reciprocal[rows * std::min(3, gw)];
            const std::uint32_t half = std::uint32_t(rows * std::min(3, gw)) / 2u;
            boxRowOf(three, gw, half, inner, box.grey.row(y), box.covered.row(y), box.range.row(y), avx2);
            const std::uint8_t* cover = box.covered.row(y);
            std::uint8_t* greyOut = box.grey.row(y);
            // The row's ends average fewer cells.
            for (const int x : {0, gw - 1}) {
                const std::uint32_t sum = std::uint32_t(std::uint16_t(std::uint16_t(three.sum[0][x] + three.sum[1][x])
                                                                      + three.sum[2][x]));
                const std::uint32_t count = std::uint32_t(rows * std::min(2, gw));
                greyOut[x] = std::uint8_t((((sum + count / 2u) * reciprocal[count]) >> 16) * cover[x]);
            }
        }
    }, 64);
    return box;
}

// How exposure i predicts exposure j: for each grey of i, the grey j shows
// there and how far still cells stray from it.
struct Prediction
{
    std::array<float, 256> grey{};
    std::array<float, 256> stray{};
    // The same in quarter levels, for the per-cell tests: how far above and
    // below the expected grey the other may lie, and whether the two can be
    // found alike (-1) or not (0). A too dark grey only says the scene is no
    // brighter than the darkest grey that predicts, a clipped one that it is
    // no darker than the brightest: they bound on one side only (the other
    // side allows everything).
    std::array<std::int32_t, 256> expected4{};
    std::array<std::int32_t, 256> above4{};
    std::array<std::int32_t, 256> below4{};
    std::array<std::int32_t, 256> agrees{};
    // The bounds themselves, for eight cells a step: the other is too
    // bright where 4 t > high4 + edge, too dark where 4 t < low4 - edge.
    std::array<std::int32_t, 256> high4{};
    std::array<std::int32_t, 256> low4{};
};

// An allowance no difference of quarter levels reaches.
constexpr std::int32_t kUnbounded = 1 << 20;

#if KORVOHDR_X86_DISPATCH
// How far each cell of a joint table misses its row's expected grey (in
// whole levels, at most 255), counted into its row's bin of `binMisses`:
// eight entries a step, those of a clear step passed, the misses of the
// others worked out at once (the same float operations per entry).
KORVOHDR_TARGET_AVX2 void countMissesAvx2(const std::uint32_t* joint, const float* expectedOf,
                                          std::uint32_t* binMisses)
{
    const __m256 columns0 = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i most = _mm256_set1_epi32(255);
    for (int g = 0; g < 256; ++g) {
        const std::uint32_t* row = joint + size_t(g) * 256;
        std::uint32_t* misses = binMisses + size_t(g / kStrayBin) * 256;
        const __m256 expected = _mm256_set1_ps(expectedOf[g]);
        for (int v0 = 0; v0 < 256; v0 += 8) {
            const __m256i counts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + v0));
            if (_mm256_testz_si256(counts, counts))
                continue;
            const __m256 columns = _mm256_add_ps(columns0, _mm256_set1_ps(float(v0)));
            const __m256 distance = _mm256_andnot_ps(signBit, _mm256_sub_ps(columns, expected));
            alignas(32) std::int32_t miss[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(miss),
                               _mm256_min_epi32(most, _mm256_cvttps_epi32(_mm256_add_ps(distance, half))));
            for (int i = 0; i < 8; ++i)
                if (row[v0 + i])
                    misses[miss[i]] += row[v0 + i];
        }
    }
}
#endif

// std::lround inline (it was a call per entry): the truncation, then half
// away from zero from the remainder, which is exact below 2^30. Anything
// else (far or not a number) is left to std::lround.
inline std::int32_t roundedQuarters(float v)
{
    if (!(std::fabs(v) < 1073741824.0f))
        return std::int32_t(std::lround(v));
    const std::int32_t whole = std::int32_t(v);
    const float rest = v - float(whole);
    return whole + std::int32_t(rest >= 0.5f) - std::int32_t(rest <= -0.5f);
}

// `joint`: how many cells show each grey of one exposure (row) with each
// grey of the other (column).
Prediction predict(const std::uint32_t* joint)
{
    Prediction p;
    p.grey = monotoneMedians(joint);

    // The straying per bin of greys; a bin with few cells borrows from its
    // neighbours, and one with none takes the widest seen. Each bin's misses
    // are counted once, then pooled.
    constexpr int kBins = 256 / kStrayBin;
    std::vector<std::uint32_t> binMisses(size_t(kBins) * 256, 0);
#if KORVOHDR_X86_DISPATCH
    if (korvohdr::cpuHasAvx2()) {
        countMissesAvx2(joint, p.grey.data(), binMisses.data());
    } else
#endif
    for (int g = 0; g < 256; ++g) {
        const std::uint32_t* row = joint + size_t(g) * 256;
        std::uint32_t* misses = binMisses.data() + size_t(g / kStrayBin) * 256;
        const float expected = p.grey[size_t(g)];
        // Most of a table is empty: four entries at once passed while clear.
        for (int v0 = 0; v0 < 256; v0 += 4) {
            std::uint64_t four[2];
            std::memcpy(four, row + v0, sizeof four);
            if ((four[0] | four[1]) == 0)
                continue;
            for (int v = v0; v < v0 + 4; ++v)
                if (row[v])
                    misses[size_t(std::min(255, int(std::fabs(float(v) - expected) + 0.5f)))] += row[v];
        }
    }
    std::array<float, kBins> binStray;
    binStray.fill(-1.0f);
    float widest = kLeastMiss;
    // Each bin's count first: a bin's spread is chosen from those, and its
    // misses summed once, over the bins that spread takes in. A table holds
    // at most a grid's cells, so the sums fit 32 bits.
    std::array<std::uint64_t, kBins> binTotal;
    for (int b = 0; b < kBins; ++b) {
        const std::uint32_t* counts = binMisses.data() + size_t(b) * 256;
        std::uint32_t sum = 0;
        for (int m = 0; m < 256; ++m)
            sum += counts[m];
        binTotal[size_t(b)] = sum;
    }
    for (int bin = 0; bin < kBins; ++bin) {
        std::uint64_t total = 0;
        int first = bin;
        int last = bin;
        for (int spread = 0; spread <= 2 && total < 64; ++spread) {
            total = 0;
            first = std::max(0, bin - spread);
            last = std::min(kBins - 1, bin + spread);
            for (int b = first; b <= last; ++b)
                total += binTotal[size_t(b)];
        }
        if (total == 0)
            continue;
        std::array<std::uint32_t, 256> misses;
        std::memcpy(misses.data(), binMisses.data() + size_t(first) * 256, sizeof misses);
        for (int b = first + 1; b <= last; ++b) {
            const std::uint32_t* counts = binMisses.data() + size_t(b) * 256;
            for (int m = 0; m < 256; ++m)
                misses[size_t(m)] += counts[m];
        }
        std::uint64_t running = 0;
        int m = 0;
        for (; m < 256; ++m) {
            running += misses[size_t(m)];
            if (double(running) >= kStrayQuantile * double(total))
                break;
        }
        binStray[size_t(bin)] = float(m);
        widest = std::max(widest, float(m));
    }
    for (int g = 0; g < 256; ++g) {
        const float s = binStray[size_t(g / kStrayBin)];
        p.stray[size_t(g)] = std::max(kLeastMiss, kStrayFactor * (s < 0.0f ? widest : s));
    }
    for (int g = 0; g < 256; ++g) {
        const int bound = std::clamp(g, kDeghostDarkFloor, kDeghostClipCeiling);
        const std::int32_t stray4 = roundedQuarters(4.0f * p.stray[size_t(bound)]);
        p.expected4[size_t(g)] = roundedQuarters(4.0f * p.grey[size_t(bound)]);
        p.above4[size_t(g)] = g > kDeghostClipCeiling ? kUnbounded : stray4;
        p.below4[size_t(g)] = g < kDeghostDarkFloor ? kUnbounded : stray4;
        p.agrees[size_t(g)] = g == bound ? -1 : 0;
        p.high4[size_t(g)] = p.expected4[size_t(g)] + p.above4[size_t(g)];
        p.low4[size_t(g)] = p.expected4[size_t(g)] - p.below4[size_t(g)];
    }
    return p;
}

// Each cell's entry in a joint table of two greys (from * 256 + to), 0
// where the two do not both cover it; returns how many do not (`count` at
// most 65535). Written once, compiled for the baseline and for AVX2.
#define KORVOHDR_JOINT_INDICES(SUFFIX, TARGET)                                                                    \
    TARGET std::uint32_t jointIndices##SUFFIX(const std::uint8_t* __restrict from,                              \
                                              const std::uint8_t* __restrict to,                                \
                                              const std::uint8_t* __restrict fromCovered,                       \
                                              const std::uint8_t* __restrict toCovered, int count,              \
                                              std::uint16_t* __restrict index)                                  \
    {                                                                                                           \
        std::uint16_t both = 0;                                                                                 \
        for (int c = 0; c < count; ++c) {                                                                       \
            /* Coverage is 0 or 1: its negation masks the entry. */                                             \
            const std::uint16_t covered = std::uint16_t(fromCovered[c] & toCovered[c]);                         \
            index[c] = std::uint16_t(((from[c] << 8) | to[c]) & std::uint16_t(-covered));                       \
            both = std::uint16_t(both + covered);                                                               \
        }                                                                                                       \
        return std::uint32_t(count) - both;                                                                     \
    }

KORVOHDR_JOINT_INDICES(Baseline, )
#if KORVOHDR_X86_DISPATCH
KORVOHDR_JOINT_INDICES(Avx2, KORVOHDR_TARGET_AVX2)
#endif
#undef KORVOHDR_JOINT_INDICES

// How many cells both exposures cover show each grey of `from` (row) with
// each grey of `to` (column), into a cleared `joint`. The entries are worked
// out a stretch of cells at a time in a loop that vectorises, so that the
// counting itself is a load and an add per cell; the cells not covered by
// both all land on entry 0 and are taken off it after.
void jointTable(const BoxGreys& from, const BoxGreys& to, std::uint32_t* joint)
{
    constexpr int kStretch = 4096;
    std::uint16_t index[kStretch];
#if KORVOHDR_X86_DISPATCH
    const auto jointIndices = korvohdr::cpuHasAvx2() ? jointIndicesAvx2 : jointIndicesBaseline;
#else
    const auto jointIndices = jointIndicesBaseline;
#endif
    const size_t cells = from.grey.size();
    std::uint32_t uncovered = 0;
    for (size_t start = 0; start < cells; start += kStretch) {
        const int count = int(std::min<size_t>(kStretch, cells - start));
        uncovered += jointIndices(from.grey.data() + start, to.grey.data() + start, from.covered.data() + start,
                                  to.covered.data() + start, count, index);
#pragma GCC unroll 8
        for (int c = 0; c < count; ++c)
            ++joint[index[c]];
    }
    joint[0] -= uncovered;
}

// `to` = the transpose of the 256 x 256 table `from`: blocks of 4 x 4
// entries, four rows loaded and four columns stored, where the baseline has
// SSE2.
void transposeTable(const std::uint32_t* from, std::uint32_t* to)
{
#if KORVOHDR_X86_DISPATCH
    for (int a = 0; a < 256; a += 4)
        for (int b = 0; b < 256; b += 4) {
            const std::uint32_t* in = from + size_t(a) * 256 + size_t(b);
            const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 256));
            const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 512));
            const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 768));
            const __m128i low01 = _mm_unpacklo_epi32(r0, r1);
            const __m128i low23 = _mm_unpacklo_epi32(r2, r3);
            const __m128i high01 = _mm_unpackhi_epi32(r0, r1);
            const __m128i high23 = _mm_unpackhi_epi32(r2, r3);
            std::uint32_t* out = to + size_t(b) * 256 + size_t(a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(low01, low23));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 256), _mm_unpackhi_epi64(low01, low23));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 512), _mm_unpacklo_epi64(high01, high23));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 768), _mm_unpackhi_epi64(high01, high23));
        }
#else
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            to[size_t(b) * 256 + size_t(a)] = from[size_t(a) * 256 + size_t(b)];
#endif
}

// What exposure i's grey says about exposure j's, for a row of cells: a
// reading that is dark or clipped, on either side, only bounds, and disagrees
// only when the other lies clearly beyond that bound. In quarter levels,
// where a quarter of the local range (`edge`) is one step each. Sets bit 1 of
// `verdict` where they disagree, bit 0 where they agree.
#if KORVOHDR_X86_DISPATCH
KORVOHDR_TARGET_AVX2 inline __attribute__((always_inline)) __m256i eightBytesAvx2(const std::uint8_t* row)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)));
}

// What one exposure's grey says as the other side of a test, per cell of a
// row: reach4[x] = 4 t - e, below which another's prediction must lie for t
// to read too bright (a dark t bounds nothing above: lowest), and
// reach4[w + x] = 4 t + e, above which it must lie for t to read too dark
// (a clipped t: highest); bounds[x] all ones where t is dark or clipped.
// Worked out once per exposure and channel, for every pair it is in, in
// 16-bit lanes: the reaches lie within -255 .. 1275, and the extremes stand
// beyond any prediction's bounds (a high is never below 0, a low never
// above 1020).
// Sixteen cells a step, the row's last sixteen again (w >= 16).
constexpr std::int16_t kNeverReached = 16384;

KORVOHDR_TARGET_AVX2 void reachRowAvx2(const std::uint8_t* grey, const std::uint8_t* range, int w,
                                       std::int16_t* reach4, std::int16_t* bounds)
{
    const __m256i clip = _mm256_set1_epi16(kDeghostClipCeiling);
    const __m256i darkFloor = _mm256_set1_epi16(kDeghostDarkFloor);
    const __m256i lowest = _mm256_set1_epi16(-kNeverReached);
    const __m256i highest = _mm256_set1_epi16(kNeverReached);
    for (int x = 0;; x += 16) {
        const int at = std::min(x, w - 16);
        const __m256i t = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + at)));
        const __m256i e = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(range + at)));
        const __m256i t4 = _mm256_slli_epi16(t, 2);
        const __m256i dark = _mm256_cmpgt_epi16(darkFloor, t);
        const __m256i clipped = _mm256_cmpgt_epi16(t, clip);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(reach4 + at),
                            _mm256_blendv_epi8(_mm256_sub_epi16(t4, e), lowest, dark));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(reach4 + w + at),
                            _mm256_blendv_epi8(_mm256_add_epi16(t4, e), highest, clipped));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bounds + at), _mm256_or_si256(dark, clipped));
        if (at == w - 16)
            return;
    }
}

KORVOHDR_TARGET_AVX2 inline __attribute__((always_inline)) __m256i eightWordsAvx2(const std::int16_t* row)
{
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
}

// Where eight cells of exposure i's grey `f` find `t` (its reach4 row)
// disagreeing: above the highest it allows or below the lowest.
KORVOHDR_TARGET_AVX2 inline __attribute__((always_inline)) __m256i apartEightAvx2(const Prediction& p, __m256i f,
                                                                                  const std::int16_t* reach4, int w,
                                                                                  int x)
{
    const __m256i high = _mm256_i32gather_epi32(reinterpret_cast<const int*>(p.high4.data()), f, 4);
    const __m256i low = _mm256_i32gather_epi32(reinterpret_cast<const int*>(p.low4.data()), f, 4);
    const __m256i up = _mm256_cmpgt_epi32(eightWordsAvx2(reach4 + x), high);
    const __m256i down = _mm256_cmpgt_epi32(low, eightWordsAvx2(reach4 + w + x));
    return _mm256_or_si256(up, down);
}

// A pair's whole verdict, eight cells a step: every channel both ways, each
// cell's greys and reaches loaded once and its bits written once (stored,
// not ORed in, so the row's last eight may be judged again). Returns how
// many cells it judged.
KORVOHDR_TARGET_AVX2 int judgePairAvx2(const Prediction* const* forward, const Prediction* const* backward,
                                       const std::uint8_t* const* greyI, const std::uint8_t* const* greyJ,
                                       const std::int16_t* const* reachI, const std::int16_t* const* reachJ,
                                       const std::int16_t* const* boundsI, const std::int16_t* const* boundsJ,
                                       int offset, int count, std::uint8_t* verdict)
{
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i one = _mm256_set1_epi32(1);
    int x = offset;
    for (; x + 8 <= count; x += 8) {
        // A way agrees where it does not disagree and neither grey is dark
        // or clipped (a grey that predicts agrees only when it is neither,
        // the grey predicted bounds only): either way agrees unless both
        // disagree or a grey bounds.
        __m256i disagree = _mm256_setzero_si256();
        __m256i agree = _mm256_setzero_si256();
        for (int c = 0; c < 3; ++c) {
            const __m256i gi = eightBytesAvx2(greyI[c] + x);
            const __m256i gj = eightBytesAvx2(greyJ[c] + x);
            const __m256i forwardApart = apartEightAvx2(*forward[c], gi, reachJ[c], count, x);
            const __m256i backwardApart = apartEightAvx2(*backward[c], gj, reachI[c], count, x);
            const __m256i bounds = _mm256_or_si256(eightWordsAvx2(boundsI[c] + x), eightWordsAvx2(boundsJ[c] + x));
            disagree = _mm256_or_si256(disagree, _mm256_or_si256(forwardApart, backwardApart));
            agree = _mm256_or_si256(
                agree, _mm256_andnot_si256(_mm256_or_si256(bounds, _mm256_and_si256(forwardApart, backwardApart)),
                                           _mm256_set1_epi32(-1)));
        }
        const __m256i bits = _mm256_or_si256(_mm256_and_si256(disagree, two), _mm256_and_si256(agree, one));
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(bits), _mm256_extracti128_si256(bits, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(verdict + x), _mm_packus_epi16(words, words));
    }
    return x;
}
#endif

// The same for any processor (and the last cells of a row too short for
// eight): ORs the bits into `verdict`.
void judgeRow(const Prediction& p, const std::uint8_t* from, const std::uint8_t* to,
              const std::uint8_t* edge, int count, std::uint8_t* verdict)
{
    int x = 0;
    for (; x < count; ++x) {
        const int g = from[x];
        const int seen = to[x];
        const int d = 4 * seen - p.expected4[g];
        const bool clipped = seen > kDeghostClipCeiling;
        const bool dark = seen < kDeghostDarkFloor;
        const bool disagree = (d > p.above4[g] + edge[x] && !dark) || (-d > p.below4[g] + edge[x] && !clipped);
        const bool agree = p.agrees[g] && !dark && !clipped && !disagree;
        verdict[x] |= std::uint8_t((disagree ? 2 : 0) | (agree ? 1 : 0));
    }
}

// The two row passes below, written once and compiled for the baseline and
// for AVX2, each a function of its own (restricted parameters: the loops
// vectorise).
//
// tallyPairRow: a pair's verdicts along a row of cells where both exposures
// cover the box: agreements into the pair's bit, disagreements into both
// exposures' bits, and (where the pair votes) into the exposures' counts.
// Each output a loop of its own.
//
// standingOut: per cell, the exposure that stands out most (k + 1, or 0):
// the first one that disagrees with more of the others than agree with it,
// by the widest margin; one exposure's row at a time.
#define KORVOHDR_TALLY_LOOPS(SUFFIX, TARGET)                                                                      \
/* A pair's agreements along a row into 16-bit bits (brackets of at most */                                           \
/* sixteen pairs), and the row's bits widened into the grid's words once */                                          \
/* all its pairs are in. */                                                                                          \
TARGET void agreeRow##SUFFIX(const std::uint8_t* __restrict verdict, const std::uint8_t* __restrict coveredI,         \
                             const std::uint8_t* __restrict coveredJ, int w, std::uint16_t* __restrict agree,         \
                             std::uint16_t bit)                                                                       \
{                                                                                                                     \
    for (int x = 0; x < w; ++x) {                                                                                     \
        const std::uint16_t agrees =                                                                                  \
            std::uint16_t((coveredI[x] != 0) & (coveredJ[x] != 0) & (verdict[x] == 1));                               \
        agree[x] = std::uint16_t(agree[x] | (std::uint16_t(0 - agrees) & bit));                                       \
    }                                                                                                                 \
}                                                                                                                     \
                                                                                                                      \
TARGET void widenAgreements##SUFFIX(const std::uint16_t* __restrict agree, int w, std::uint64_t* __restrict bits)    \
{                                                                                                                     \
    for (int x = 0; x < w; ++x)                                                                                       \
        bits[x] = agree[x];                                                                                           \
}                                                                                                                     \
                                                                                                                      \
TARGET void tallyPairRow##SUFFIX(const std::uint8_t* __restrict verdict, const std::uint8_t* __restrict coveredI,     \
                  const std::uint8_t* __restrict coveredJ, int w, std::uint64_t* __restrict agreeBits,                \
                  std::uint64_t bit, std::uint16_t* __restrict apartBits, std::uint16_t apartPair,                    \
                  std::uint8_t* __restrict againstI, std::uint8_t* __restrict againstJ,                               \
                  std::uint8_t* __restrict withI, std::uint8_t* __restrict withJ)                                     \
{                                                                                                                     \
    /* The tests as masks, not branches: short-circuits kept these loops */                                           \
    /* from vectorising. */                                                                                           \
    if (agreeBits)                                                                                                    \
        for (int x = 0; x < w; ++x) {                                                                                 \
            const std::uint64_t agree =                                                                               \
                std::uint64_t((coveredI[x] != 0) & (coveredJ[x] != 0) & (verdict[x] == 1));                           \
            agreeBits[x] |= (std::uint64_t(0) - agree) & bit;                                                         \
        }                                                                                                             \
    if (apartBits)                                                                                                    \
        for (int x = 0; x < w; ++x) {                                                                                 \
            const std::uint16_t disagree =                                                                            \
                std::uint16_t((coveredI[x] != 0) & (coveredJ[x] != 0) & ((verdict[x] >> 1) & 1));                     \
            apartBits[x] = std::uint16_t(apartBits[x] | (std::uint16_t(0 - disagree) & apartPair));                   \
        }                                                                                                             \
    if (!againstI)                                                                                                    \
        return;                                                                                                       \
    for (int x = 0; x < w; ++x) {                                                                                     \
        const std::uint8_t both = std::uint8_t((coveredI[x] != 0) & (coveredJ[x] != 0));                              \
        const std::uint8_t disagree = std::uint8_t(both & ((verdict[x] >> 1) & 1));                                   \
        const std::uint8_t agree = std::uint8_t(both & (verdict[x] == 1));                                            \
        againstI[x] = std::uint8_t(againstI[x] + disagree);                                                           \
        againstJ[x] = std::uint8_t(againstJ[x] + disagree);                                                           \
        withI[x] = std::uint8_t(withI[x] + agree);                                                                    \
        withJ[x] = std::uint8_t(withJ[x] + agree);                                                                    \
    }                                                                                                                 \
}                                                                                                                     \
                                                                                                                      \
TARGET void standingOut##SUFFIX(const std::uint8_t* __restrict against, const std::uint8_t* __restrict with, int n, int w,\
                 std::int16_t* __restrict widest, std::int16_t* __restrict odd, std::uint8_t* __restrict out)         \
{                                                                                                                     \
    std::fill(widest, widest + w, std::int16_t(0));                                                                   \
    std::fill(odd, odd + w, std::int16_t(0));                                                                         \
    for (int k = 0; k < n; ++k) {                                                                                     \
        const std::uint8_t* __restrict a = against + size_t(k) * size_t(w);                                           \
        const std::uint8_t* __restrict b = with + size_t(k) * size_t(w);                                              \
        for (int x = 0; x < w; ++x) {                                                                                 \
            const std::int16_t margin = std::int16_t(std::int16_t(a[x]) - std::int16_t(b[x]));                        \
            const bool wider = (a[x] > 0) & (margin > widest[x]);                                                     \
            widest[x] = wider ? margin : widest[x];                                                                   \
            odd[x] = wider ? std::int16_t(k + 1) : odd[x];                                                            \
        }                                                                                                             \
    }                                                                                                                 \
    for (int x = 0; x < w; ++x)                                                                                       \
        out[x] = std::uint8_t(odd[x]);                                                                                \
}

KORVOHDR_TALLY_LOOPS(Baseline, )
#if KORVOHDR_X86_DISPATCH
KORVOHDR_TALLY_LOOPS(Avx2, KORVOHDR_TARGET_AVX2)
#endif
#undef KORVOHDR_TALLY_LOOPS

// The 3 x 3 blocks that single out one exposure, a row at a time without
// branches (written once, compiled for the baseline and for AVX2).
// solidRow: for the inner cells of row `mid`, the exposure singled out
// (k + 1) where all nine cells single it out, else 0. keptRow: each cell's
// own exposure where some cell of the block around it (`above`, `mid`,
// `below`: the solid rows, a row of zeros past the grid) is solid with it,
// else 0; and the cell ORed into `motion` (0 or 1). A zero in a block only
// matches a cell that singles out none, which is never kept.
#define KORVOHDR_SOLID_LOOPS(SUFFIX, TARGET)                                                                          \
TARGET void solidRow##SUFFIX(const std::uint8_t* __restrict up, const std::uint8_t* __restrict mid,                  \
                             const std::uint8_t* __restrict down, int w, std::uint8_t* __restrict out)                \
{                                                                                                                     \
    for (int x = 1; x + 1 < w; ++x) {                                                                                 \
        const std::uint8_t k = mid[x];                                                                                \
        const std::uint8_t same = std::uint8_t((up[x - 1] == k) & (up[x] == k) & (up[x + 1] == k)                     \
                                               & (mid[x - 1] == k) & (mid[x + 1] == k) & (down[x - 1] == k)           \
                                               & (down[x] == k) & (down[x + 1] == k));                                \
        out[x] = std::uint8_t(k & std::uint8_t(0 - same));                                                            \
    }                                                                                                                 \
}                                                                                                                     \
                                                                                                                      \
TARGET void keptRow##SUFFIX(const std::uint8_t* __restrict predicted, const std::uint8_t* __restrict above,          \
                            const std::uint8_t* __restrict mid, const std::uint8_t* __restrict below, int w,          \
                            std::uint8_t* __restrict kept, std::uint8_t* __restrict motion)                           \
{                                                                                                                     \
    for (int x = 1; x + 1 < w; ++x) {                                                                                 \
        const std::uint8_t k = predicted[x];                                                                          \
        const std::uint8_t match = std::uint8_t((above[x - 1] == k) | (above[x] == k) | (above[x + 1] == k)           \
                                                | (mid[x - 1] == k) | (mid[x] == k) | (mid[x + 1] == k)               \
                                                | (below[x - 1] == k) | (below[x] == k) | (below[x + 1] == k));       \
        kept[x] = std::uint8_t(k & std::uint8_t(0 - match));                                                          \
        motion[x] = std::uint8_t((motion[x] | kept[x]) != 0);                                                         \
    }                                                                                                                 \
}

KORVOHDR_SOLID_LOOPS(Baseline, )
#if KORVOHDR_X86_DISPATCH
KORVOHDR_SOLID_LOOPS(Avx2, KORVOHDR_TARGET_AVX2)
#endif
#undef KORVOHDR_SOLID_LOOPS

} // namespace

ByteGrid motionCells(const std::vector<ExposureCells>& exposures, int cellSize, PairGrid* agreeing,
                     MotionSeeds* seeds)
{
    const int n = int(exposures.size());
    const int gw = exposures[0].grey.width;
    const int gh = exposures[0].grey.height;
    // The percentiles find what the predictions cannot: a thing whose greys
    // no still cell shares, which a prediction learns as if it were scenery.
    ByteGrid motion = rankMotionCells(exposures);
    if (agreeing)
        *agreeing = PairGrid();
    if (seeds)
        *seeds = MotionSeeds();
    if (cellSize < kLeastPredictedCell)
        return motion;
    // The pairs compared: those that vote on motion, and with the
    // agreements asked for, every other one too.
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (agreeing || j - i <= kFarthestPair)
                pairs.emplace_back(i, j);
    const bool narrowAgreements = pairs.size() <= 16;
    // Narrow agreements are widened into whole rows; wide ones are ORed in.
    if (agreeing)
        *agreeing = narrowAgreements ? PairGrid(gw, gh, UnsetCells()) : PairGrid(gw, gh, 0);
    // box[c * n + k]: channel c of exposure k.
    std::vector<BoxGreys> box(size_t(3 * n));
    korvohdr::parallelForEach(3 * n, [&](int ck) {
        const ExposureCells& e = exposures[size_t(ck % n)];
        box[size_t(ck)] = boxGreys(e.channel[ck / n], e.covered);
    });
    // predictions[(c * n + i) * n + j]: exposure i predicting exposure j in
    // channel c. Both ways of a pair come from one table of the cells' greys
    // (the other way is its transpose).
    std::vector<Prediction> predictions(size_t(3 * n * n));
    std::vector<std::pair<int, int>> unordered;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            unordered.emplace_back(i, j);
    const int pairCount = int(unordered.size());
    korvohdr::parallelForEach(3 * pairCount, [&](int task) {
        const int c = task / pairCount;
        const int i = unordered[size_t(task % pairCount)].first;
        const int j = unordered[size_t(task % pairCount)].second;
        const BoxGreys& from = box[size_t(c * n + i)];
        const BoxGreys& to = box[size_t(c * n + j)];
        std::vector<std::uint32_t> joint(256 * 256, 0);
        jointTable(from, to, joint.data());
        predictions[size_t((c * n + i) * n + j)] = predict(joint.data());
        // Every entry written: not cleared first.
        const std::unique_ptr<std::uint32_t[]> transposed(new std::uint32_t[256 * 256]);
        transposeTable(joint.data(), transposed.get());
        predictions[size_t((c * n + j) * n + i)] = predict(transposed.get());
    });
    // Every row's cells written by standingOut.
    ByteGrid predicted(gw, gh, UnsetCells());
    CellGrid<std::uint16_t> apart(seeds ? gw : 0, seeds ? gh : 0, 0);
    std::uint16_t* const apartBits = seeds ? apart.cells.data() : nullptr;
    std::uint64_t* const agreeBits = agreeing ? agreeing->cells.data() : nullptr;
    std::uint8_t* const oddCells = predicted.cells.data();
    const bool avx2 = korvohdr::cpuHasAvx2();
#if KORVOHDR_X86_DISPATCH
    const auto tallyPairRow = avx2 ? tallyPairRowAvx2 : tallyPairRowBaseline;
    const auto standingOut = avx2 ? standingOutAvx2 : standingOutBaseline;
    const auto agreeRow = avx2 ? agreeRowAvx2 : agreeRowBaseline;
    const auto widenAgreements = avx2 ? widenAgreementsAvx2 : widenAgreementsBaseline;
#else
    (void)avx2;
    const auto tallyPairRow = tallyPairRowBaseline;
    const auto standingOut = standingOutBaseline;
    const auto agreeRow = agreeRowBaseline;
    const auto widenAgreements = widenAgreementsBaseline;
#endif
    const bool storesVerdicts = KORVOHDR_X86_DISPATCH && avx2 && gw >= 16;
    korvohdr::parallelForRows(gh, [&](int y0, int y1) {
        std::vector<std::uint8_t> verdicts(size_t(gw) * pairs.size());
        // Per exposure and channel (c * n + k): the row's reaches (two
        // rows' worth) and bounds.
        std::vector<std::int16_t> reaches(storesVerdicts ? size_t(3 * n) * 2 * size_t(gw) : 0);
        std::vector<std::int16_t> bounded(storesVerdicts ? size_t(3 * n) * size_t(gw) : 0);
        // A row's agreements in 16-bit bits where the pairs fit them.
        std::vector<std::uint16_t> agreements(narrowAgreements ? size_t(gw) : 0);
        std::vector<std::uint8_t> against(size_t(gw) * size_t(n));
        std::vector<std::uint8_t> with(size_t(gw) * size_t(n));
        std::vector<std::int16_t> widest(static_cast<size_t>(gw));
        std::vector<std::int16_t> odd(static_cast<size_t>(gw));
        for (int y = y0; y < y1; ++y) {
            const size_t rowStart = size_t(y) * size_t(gw);
            // Eight cells a step store whole verdicts; only one by one are
            // they ORed in.
            if (!storesVerdicts)
                std::fill(verdicts.begin(), verdicts.end(), std::uint8_t(0));
            std::fill(against.begin(), against.end(), std::uint8_t(0));
            std::fill(with.begin(), with.end(), std::uint8_t(0));
            std::fill(agreements.begin(), agreements.end(), std::uint16_t(0));
#if KORVOHDR_X86_DISPATCH
            if (storesVerdicts)
                for (int ck = 0; ck < 3 * n; ++ck)
                    reachRowAvx2(box[size_t(ck)].grey.row(y), box[size_t(ck)].range.row(y), gw,
                                 reaches.data() + size_t(ck) * 2 * size_t(gw), bounded.data() + size_t(ck) * size_t(gw));
#endif
            // A pair disagrees when any channel does either way (a
            // prediction that strays widely at a grey says little, the
            // sharper one decides), agrees when none does and one agrees.
            for (size_t pair = 0; pair < pairs.size(); ++pair) {
                const int i = pairs[pair].first;
                const int j = pairs[pair].second;
                std::uint8_t* verdict = verdicts.data() + pair * size_t(gw);
                const Prediction* forward[3];
                const Prediction* backward[3];
                const std::uint8_t* greyI[3];
                const std::uint8_t* greyJ[3];
                const std::uint8_t* rangeI[3];
                const std::uint8_t* rangeJ[3];
                for (int c = 0; c < 3; ++c) {
                    const BoxGreys& bi = box[size_t(c * n + i)];
                    const BoxGreys& bj = box[size_t(c * n + j)];
                    forward[c] = &predictions[size_t((c * n + i) * n + j)];
                    backward[c] = &predictions[size_t((c * n + j) * n + i)];
                    greyI[c] = bi.grey.row(y);
                    greyJ[c] = bj.grey.row(y);
                    rangeI[c] = bi.range.row(y);
                    rangeJ[c] = bj.range.row(y);
                }
                int judged = 0;
#if KORVOHDR_X86_DISPATCH
                if (storesVerdicts) {
                    const std::int16_t* reachI[3];
                    const std::int16_t* reachJ[3];
                    const std::int16_t* boundsI[3];
                    const std::int16_t* boundsJ[3];
                    for (int c = 0; c < 3; ++c) {
                        reachI[c] = reaches.data() + size_t(c * n + i) * 2 * size_t(gw);
                        reachJ[c] = reaches.data() + size_t(c * n + j) * 2 * size_t(gw);
                        boundsI[c] = bounded.data() + size_t(c * n + i) * size_t(gw);
                        boundsJ[c] = bounded.data() + size_t(c * n + j) * size_t(gw);
                    }
                    judged = judgePairAvx2(forward, backward, greyI, greyJ, reachI, reachJ, boundsI, boundsJ, 0, gw,
                                           verdict);
                    if (judged < gw)
                        judged = judgePairAvx2(forward, backward, greyI, greyJ, reachI, reachJ, boundsI, boundsJ,
                                               gw - 8, gw, verdict);
                }
#endif
                for (int c = 0; c < 3; ++c) {
                    judgeRow(*forward[c], greyI[c] + judged, greyJ[c] + judged, rangeJ[c] + judged, gw - judged,
                             verdict + judged);
                    judgeRow(*backward[c], greyJ[c] + judged, greyI[c] + judged, rangeI[c] + judged, gw - judged,
                             verdict + judged);
                }
                const std::uint8_t* coveredI = box[size_t(i)].covered.row(y);
                const std::uint8_t* coveredJ = box[size_t(j)].covered.row(y);
                const bool votes = j - i <= kFarthestPair;
                if (agreeBits && narrowAgreements)
                    agreeRow(verdict, coveredI, coveredJ, gw, agreements.data(),
                             std::uint16_t(1u << pairBit(i, j, n)));
                tallyPairRow(verdict, coveredI, coveredJ, gw,
                             agreeBits && !narrowAgreements ? agreeBits + rowStart : nullptr,
                             std::uint64_t(1) << pairBit(i, j, n),
                             apartBits ? apartBits + rowStart : nullptr, std::uint16_t((1u << i) | (1u << j)),
                             votes ? against.data() + size_t(i) * size_t(gw) : nullptr,
                             votes ? against.data() + size_t(j) * size_t(gw) : nullptr,
                             votes ? with.data() + size_t(i) * size_t(gw) : nullptr,
                             votes ? with.data() + size_t(j) * size_t(gw) : nullptr);
            }
            if (agreeBits && narrowAgreements)
                widenAgreements(agreements.data(), gw, agreeBits + rowStart);
            standingOut(against.data(), with.data(), n, gw, widest.data(), odd.data(), oddCells + rowStart);
        }
    }, 16);
    // A thing one exposure shows makes that same exposure stand out over a
    // patch of cells; noise, grain and leaves in the wind make a different
    // one stand out from cell to cell. A cell is kept where a 3 x 3 block of
    // cells around it all single out its exposure.
    // solid: the exposure (k + 1) a cell's whole block singles out, else 0.
    ByteGrid solid(gw, gh, UnsetCells());
#if KORVOHDR_X86_DISPATCH
    const auto solidRow = avx2 ? solidRowAvx2 : solidRowBaseline;
    const auto keptRow = avx2 ? keptRowAvx2 : keptRowBaseline;
#else
    const auto solidRow = solidRowBaseline;
    const auto keptRow = keptRowBaseline;
#endif
    korvohdr::parallelForRows(gh, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            std::uint8_t* const out = solid.row(y);
            if (y == 0 || y == gh - 1) {
                std::fill(out, out + gw, std::uint8_t(0));
                continue;
            }
            solidRow(predicted.row(y - 1), predicted.row(y), predicted.row(y + 1), gw, out);
            out[0] = 0;
            out[gw - 1] = 0;
        }
    }, 64);
    // keptRow and the row's ends write every cell.
    ByteGrid kept(gw, gh, UnsetCells());
    korvohdr::parallelForRows(gh, [&](int y0, int y1) {
        const std::vector<std::uint8_t> zeros(static_cast<size_t>(gw), 0);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* above = y > 0 ? solid.row(y - 1) : zeros.data();
            const std::uint8_t* mid = solid.row(y);
            const std::uint8_t* below = y + 1 < gh ? solid.row(y + 1) : zeros.data();
            const std::uint8_t* p = predicted.row(y);
            std::uint8_t* out = kept.row(y);
            std::uint8_t* moved = motion.row(y);
            keptRow(p, above, mid, below, gw, out, moved);
            // The row's ends see the block's cells that exist.
            for (const int x : {0, gw - 1}) {
                const std::uint8_t k = p[x];
                bool found = false;
                for (int u = std::max(0, x - 1); u <= std::min(gw - 1, x + 1) && k; ++u)
                    found = found || above[u] == k || mid[u] == k || below[u] == k;
                out[x] = found ? k : 0;
                moved[x] = std::uint8_t(moved[x] || out[x]);
            }
        }
    }, 64);
    if (seeds) {
        seeds->exposure = std::move(kept);
        seeds->apart = std::move(apart);
    }
    return motion;
}
