#include "core/deghost/prediction_offsets.h"

#include "core/common/cpu_features.h"
#include "core/common/parallel_rows.h"
#include "core/deghost/motion_cells.h"
#include "core/deghost/pull_push.h"
#include "core/deghost/region_fill.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

namespace {

// How far from a region a cell is still read, in pixels: the ring around
// it, where every exposure shows the same still scenery, gives the offsets
// the place's own tone at the region's edge.
constexpr double kRingPixels = 24.0;

// The most a place's tone strays from the scene-wide predictions, in the
// shown exposure's levels.
constexpr double kLargestOffset = 12.0;

inline int channelOf(QRgb word, int c)
{
    return c == 0 ? qRed(word) : c == 1 ? qGreen(word) : qBlue(word);
}

inline bool readsWell(int value)
{
    return value >= kDeghostDarkFloor && value <= kDeghostClipCeiling;
}

// A cell's pixel rows as two exposures cover them: `rows` holds every
// exposure's row (n a pixel row), the cell spans columns [x0, x1).
struct CellRows
{
    const CoveredRow* rows;
    int rowCount;
    int n;
    int shown;
    int other;
    int x0;
    int x1;
};

// A stretch of one pixel row of a cell: the shown exposure's words and
// another exposure's over the same columns; false where they share none.
struct Stretch
{
    const QRgb* seen;
    const QRgb* own;
    int count;
};

inline bool stretchOf(const CellRows& cell, int r, Stretch& st)
{
    const CoveredRow& shownRow = cell.rows[size_t(r) * size_t(cell.n) + size_t(cell.shown)];
    const CoveredRow& row = cell.rows[size_t(r) * size_t(cell.n) + size_t(cell.other)];
    if (!shownRow.words || !row.words)
        return false;
    const int xa = std::max({cell.x0, shownRow.begin, row.begin});
    const int xb = std::min({cell.x1, shownRow.end, row.end});
    if (xa >= xb)
        return false;
    st = Stretch{shownRow.words + (xa - shownRow.shiftX), row.words + (xa - row.shiftX), xb - xa};
    return true;
}

// Per channel, over the stretches' pixels where both read it well: the
// other's reading less what the shown one predicts for it (`curves`), the
// shown one's reading, and how many; added to sum, seenSum and count.
void measureStretches(const CellRows& cell, const std::uint8_t* const curves[3], int sum[3], int seenSum[3],
                      int count[3])
{
    for (int r = 0; r < cell.rowCount; ++r) {
        Stretch st;
        if (!stretchOf(cell, r, st))
            continue;
        for (int x = 0; x < st.count; ++x) {
            const QRgb seen = st.seen[x];
            const QRgb own = st.own[x];
            for (int c = 0; c < 3; ++c) {
                const int from = channelOf(seen, c);
                const int value = channelOf(own, c);
                if (!readsWell(from) || !readsWell(value))
                    continue;
                sum[c] += value - curves[c][from];
                seenSum[c] += from;
                ++count[c];
            }
        }
    }
}

#if KORVOHDR_X86_DISPATCH
KORVOHDR_TARGET_AVX2 inline __attribute__((always_inline)) int sumLanesAvx2(__m256i v)
{
    const __m128i four = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    const __m128i two = _mm_add_epi32(four, _mm_unpackhi_epi64(four, four));
    return _mm_cvtsi128_si32(_mm_add_epi32(two, _mm_shuffle_epi32(two, 1)));
}

// The same, eight pixels a step (integer sums: the same whatever the order).
// Only pixels both read well gather their prediction, whose reading lies
// inside the curve's 256 entries with the three after it.
KORVOHDR_TARGET_AVX2 void measureStretchesAvx2(const CellRows& cell, const std::uint8_t* const curves[3], int sum[3],
                                               int seenSum[3], int count[3])
{
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i byte = _mm256_set1_epi32(0xff);
    const __m256i belowFloor = _mm256_set1_epi32(kDeghostDarkFloor - 1);
    const __m256i aboveCeiling = _mm256_set1_epi32(kDeghostClipCeiling + 1);
    __m256i sums[3], seens[3], counts[3];
    for (int c = 0; c < 3; ++c)
        sums[c] = seens[c] = counts[c] = _mm256_setzero_si256();
    for (int r = 0; r < cell.rowCount; ++r) {
        Stretch st;
        if (!stretchOf(cell, r, st))
            continue;
        for (int x = 0; x < st.count; x += 8) {
            const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(st.count - x), lanes);
            const __m256i seen = _mm256_maskload_epi32(reinterpret_cast<const int*>(st.seen + x), inside);
            const __m256i own = _mm256_maskload_epi32(reinterpret_cast<const int*>(st.own + x), inside);
            // Past the stretch both read 0, which is not read well.
            for (int c = 0; c < 3; ++c) {
                const int shift = 16 - 8 * c;
                const __m256i from = _mm256_and_si256(_mm256_srli_epi32(seen, shift), byte);
                const __m256i value = _mm256_and_si256(_mm256_srli_epi32(own, shift), byte);
                // Both read well: the lower above the floor, the higher below the ceiling.
                const __m256i well =
                    _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_min_epi32(from, value), belowFloor),
                                     _mm256_cmpgt_epi32(aboveCeiling, _mm256_max_epi32(from, value)));
                const __m256i predicted = _mm256_and_si256(
                    _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(curves[c]),
                                                from, well, 1),
                    byte);
                sums[c] = _mm256_add_epi32(sums[c], _mm256_and_si256(_mm256_sub_epi32(value, predicted), well));
                seens[c] = _mm256_add_epi32(seens[c], _mm256_and_si256(from, well));
                counts[c] = _mm256_sub_epi32(counts[c], well);
            }
        }
    }
    // The nine sums' lanes added pairwise: sums, seens and counts of each
    // channel side by side.
    for (int c = 0; c < 3; ++c) {
        const __m256i pairs = _mm256_hadd_epi32(_mm256_hadd_epi32(sums[c], seens[c]),
                                                _mm256_hadd_epi32(counts[c], _mm256_setzero_si256()));
        const __m128i four = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
        sum[c] += _mm_cvtsi128_si32(four);
        seenSum[c] += _mm_extract_epi32(four, 1);
        count[c] += _mm_extract_epi32(four, 2);
    }
}
#endif

// The sums over the square of (2 radius + 1) cells around cell (x, y) of
// two grids at once, each as a sum along each row of the square (rounded to
// a float) summed down. The grids summed here hold whole numbers (sums of
// whole levels, and counts), whose double sums are exact: the same as
// running sums over the whole grid, but only the measured cells ask.
// `at(b, first, second)` adds box cell b's values of both.
template <typename At>
void boxSumsAt(const At& at, int width, int height, int radius, int x, int y, float& first, float& second)
{
    const int u0 = std::max(0, x - radius);
    const int u1 = std::min(width - 1, x + radius);
    double down[2] = {0.0, 0.0};
    for (int v = std::max(0, y - radius); v <= std::min(height - 1, y + radius); ++v) {
        const size_t row = size_t(v) * size_t(width);
        double along[2] = {0.0, 0.0};
        for (int u = u0; u <= u1; ++u)
            at(row + size_t(u), along[0], along[1]);
        down[0] += double(float(along[0]));
        down[1] += double(float(along[1]));
    }
    first = float(down[0]);
    second = float(down[1]);
}

} // namespace

PredictionOffsets::PredictionOffsets(const FeatheredRegions& regions, const QVector<int>& regionExposures,
                                     const std::vector<ExposureView>& exposures,
                                     const PixelPredictions& predictions, const RegionFill& fill,
                                     int cellSize, int width, int height)
    : m_cellSize(cellSize)
{
    const int s = cellSize;
    const int n = int(exposures.size());
    const int gw = regions.label.width;
    const int gh = regions.label.height;
    const CellBox labelled = labelledCells(regions.label);
    if (labelled.right < 0)
        return;
    const int ring = std::max(2, int(std::lround(kRingPixels / double(s))));
    const int left = std::max(0, labelled.left - ring);
    const int top = std::max(0, labelled.top - ring);
    const int right = std::min(gw - 1, labelled.right + ring);
    const int bottom = std::min(gh - 1, labelled.bottom + ring);
    m_left = left;
    m_top = top;
    const int bw = right - left + 1;
    const int bh = bottom - top + 1;
    const size_t boxCells = size_t(bw) * size_t(bh);
    // The region a cell belongs to, or the one nearest it within the ring.
    LabelGrid labels(bw, bh, UnsetCells());
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx)
            labels.at(bx, by) = regions.label.at(left + bx, top + by);
    // Each step, only the cells next to a labelled one (a dilation of the
    // labelled cells) look for a label around them.
    // The step's new labels are noted first and set after, so that the
    // step reads the labels as they were before it.
    ByteGrid set(bw, bh, UnsetCells());
    std::vector<std::pair<size_t, std::int32_t>> grown;
    for (int step = 0; step < ring; ++step) {
        for (size_t b = 0; b < set.cells.size(); ++b)
            set.cells[b] = std::uint8_t(labels.cells[b] != 0);
        const ByteGrid near = dilateMotion(set, 1);
        grown.clear();
        for (int by = 0; by < bh; ++by) {
            const std::uint8_t* nearRow = near.row(by);
            for (int bx = 0; bx < bw; ++bx) {
                if (!nearRow[bx] || labels.at(bx, by))
                    continue;
                std::int32_t label = 0;
                for (int v = std::max(0, by - 1); v <= std::min(bh - 1, by + 1) && !label; ++v)
                    for (int u = std::max(0, bx - 1); u <= std::min(bw - 1, bx + 1) && !label; ++u)
                        label = labels.at(u, v);
                grown.emplace_back(size_t(by) * size_t(bw) + size_t(bx), label);
            }
        }
        for (const auto& [b, label] : grown)
            labels.cells[b] = label;
    }
    // Per cell of the box: the exposure its region shows (-1: no region
    // near) and the others its fill keeps.
    std::vector<int> shownOf(boxCells, -1);
    std::vector<std::uint32_t> keptOf(boxCells, 0);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            const int label = labels.at(bx, by);
            if (!label)
                continue;
            const size_t b = size_t(by) * size_t(bw) + size_t(bx);
            shownOf[b] = regionExposures[label];
            keptOf[b] = fill.plan(size_t(top + by) * size_t(gw) + size_t(left + bx), shownOf[b]).kept
                      & ~(1u << shownOf[b]);
        }
    // Regions that show different exposures measure different pairs: each
    // shown exposure has grids of its own, so that no region's offsets
    // spread into another's.
    // Only the pairs some fill predicts along are measured.
    std::vector<bool> used(size_t(n) * size_t(n), false);
    for (size_t b = 0; b < boxCells; ++b)
        if (shownOf[b] >= 0)
            for (int k = 0; k < n; ++k)
                if (k != shownOf[b] && !((keptOf[b] >> k) & 1u))
                    used[size_t(shownOf[b]) * size_t(n) + size_t(k)] = true;
    const size_t grids = size_t(n) * size_t(n) * 3;
    const size_t perCell = size_t(n) * 3;
    // Only the cells that measure some pair hold anything: each gets a slot
    // (in the box's order), and its residuals' sums, counts and what they
    // read in the shown exposure's levels, per exposure and channel, are
    // kept there (every entry written). Grid (shown, k, c) reads a cell's
    // entry where the cell's region shows `shown`, else 0.
    std::vector<std::int32_t> slotOf(boxCells, -1);
    std::vector<std::uint32_t> slotCells;
    for (size_t b = 0; b < boxCells; ++b) {
        if (!keptOf[b])
            continue;
        bool measures = false;
        for (int k = 0; k < n; ++k)
            measures = measures || (((keptOf[b] >> k) & 1u) && used[size_t(shownOf[b]) * size_t(n) + size_t(k)]);
        if (!measures)
            continue;
        slotOf[b] = std::int32_t(slotCells.size());
        slotCells.push_back(std::uint32_t(b));
    }
    UnsetVector<float> slotSums(slotCells.size() * perCell);
    UnsetVector<float> slotCounts(slotCells.size() * perCell);
    UnsetVector<float> slotInShown(slotCells.size() * perCell);
    const auto gridUsed = [&](size_t g) { return bool(used[g / 3]); };
#if KORVOHDR_X86_DISPATCH
    const auto measure = korvohdr::cpuHasAvx2() ? measureStretchesAvx2 : measureStretches;
#else
    const auto measure = measureStretches;
#endif
    korvohdr::parallelForRows(bh, [&](int by0, int by1) {
        std::vector<double> sum(size_t(n) * 3);
        std::vector<int> count(size_t(n) * 3);
        std::vector<double> seenSum(size_t(n) * 3);
        // Whole levels: summed as integers, the doubles come out the same.
        std::vector<int> levelSum(size_t(n) * 3);
        std::vector<int> seenLevelSum(size_t(n) * 3);
        // Every exposure's rows of the box row's pixels, asked once for its cells.
        std::vector<CoveredRow> rowsOf(size_t(s) * size_t(n));
        for (int by = by0; by < by1; ++by) {
            const int rowFrom = (top + by) * s;
            const int rowTo = std::min(height, rowFrom + s);
            bool rowsAsked = false;
            for (int bx = 0; bx < bw; ++bx) {
                const size_t b = size_t(by) * size_t(bw) + size_t(bx);
                if (!keptOf[b])
                    continue;
                if (!rowsAsked) {
                    for (int y = rowFrom; y < rowTo; ++y)
                        for (int k = 0; k < n; ++k)
                            rowsOf[size_t(y - rowFrom) * size_t(n) + size_t(k)] = exposures[size_t(k)].row(y);
                    rowsAsked = true;
                }
                const int shown = shownOf[b];
                std::uint32_t kept = 0;
                for (int k = 0; k < n; ++k)
                    if (((keptOf[b] >> k) & 1u) && used[size_t(shown) * size_t(n) + size_t(k)])
                        kept |= 1u << k;
                if (!kept)
                    continue;
                const size_t slot = size_t(slotOf[b]) * perCell;
                int keptList[32];
                int keptCount = 0;
                for (int k = 0; k < n; ++k)
                    if ((kept >> k) & 1u)
                        keptList[keptCount++] = k;
                const int cx = left + bx;
                std::fill(count.begin(), count.end(), 0);
                std::fill(levelSum.begin(), levelSum.end(), 0);
                std::fill(seenLevelSum.begin(), seenLevelSum.end(), 0);
                const int x0 = cx * s;
                const int x1 = std::min(width, cx * s + s);
                for (int i = 0; i < keptCount; ++i) {
                    const int k = keptList[i];
                    const std::uint8_t* const curves[3] = {predictions.curve(shown, k, 0), predictions.curve(shown, k, 1),
                                                           predictions.curve(shown, k, 2)};
                    const CellRows cell{rowsOf.data(), rowTo - rowFrom, n, shown, k, x0, x1};
                    measure(cell, curves, levelSum.data() + size_t(k) * 3, seenLevelSum.data() + size_t(k) * 3,
                            count.data() + size_t(k) * 3);
                }
                for (size_t g = 0; g < sum.size(); ++g) {
                    if (count[g] == 0) {
                        slotSums[slot + g] = 0.0f;
                        slotCounts[slot + g] = 0.0f;
                        continue;
                    }
                    sum[g] = double(levelSum[g]);
                    seenSum[g] = double(seenLevelSum[g]);
                    // A cell that reads far off the prediction shows other
                    // content (a moving thing the detection missed, which the
                    // tolerance let agree), not the place's tone. Judged in
                    // the shown exposure's levels: a brighter exposure's
                    // levels are worth fewer of them.
                    const int k = int(g / 3);
                    const int ch = int(g % 3);
                    // The mean reading rounded half up, as lround does for
                    // it: a ratio of whole numbers that is not a half lies
                    // at least 1 / (2 count) from one, far beyond the
                    // division's rounding.
                    const int at = std::clamp(int(seenSum[g] / count[g] + 0.5), 8, 247);
                    const double slope = std::max(0.25, double(predictions.predict(shown, k, ch, at + 8)
                                                               - predictions.predict(shown, k, ch, at - 8)) / 16.0);
                    slotSums[slot + g] = float(sum[g]);
                    slotCounts[slot + g] = float(count[g]);
                    slotInShown[slot + g] = float(sum[g] / count[g] / slope);
                }
            }
        }
    }, 16);
    // A cell that reads far off the prediction shows other content (a
    // moving thing the detection missed, which the tolerance let agree), not
    // the place's tone; judged in the shown exposure's levels, where a
    // brighter exposure's levels are worth fewer. But a place may read far
    // off the scene's curves all around: the camera renders a saturated
    // colour more saturated the brighter the exposure (in swaying grass its
    // blue stays put while the greys' blue doubles), so a brighter exposure
    // reads 20-70 levels below the blue the shown one predicts for it,
    // every cell of the ring alike, and with those cells left out the fill
    // came out grey. Where nearly all of a region's ring reads off on one
    // side (three quarters of its cells by more than half the limit), a
    // cell counts as the place's tone if it reads near the ring's median
    // instead. Only into brighter exposures: into a darker one, slight
    // differences in its levels are many of the shown one's, and a ring so
    // far off is a night's noise or content the detection missed.
    // Per grid, its measured cells (found once, walked thrice).
    std::vector<std::vector<std::uint32_t>> measuredOf(grids);
    for (size_t slot = 0; slot < slotCells.size(); ++slot) {
        const std::uint32_t b = slotCells[slot];
        const size_t first = size_t(shownOf[b]) * perCell;
        for (size_t e = 0; e < perCell; ++e)
            if (slotCounts[slot * perCell + e] > 0.0f)
                measuredOf[first + e].push_back(b);
    }
    korvohdr::parallelForEach(int(grids), [&](int g) {
        if (!gridUsed(size_t(g)))
            return;
        // Its measured cells' slots hold its entries (their regions show its exposure).
        const std::vector<std::uint32_t>& measured = measuredOf[size_t(g)];
        const size_t gridEntry = size_t(g) % perCell;
        std::vector<float> placeTone(size_t(regions.count) + 1, 0.0f);
        std::vector<bool> farAllAround(placeTone.size(), false);
        const int shown = g / 3 / n;
        const int k = g / 3 % n;
        if (k > shown) {
            std::vector<std::vector<float>> ringOf(placeTone.size());
            for (const std::uint32_t b : measured)
                ringOf[size_t(labels.cells[b])].push_back(slotInShown[size_t(slotOf[b]) * perCell + gridEntry]);
            for (size_t r = 0; r < ringOf.size(); ++r) {
                std::vector<float>& read = ringOf[r];
                if (read.empty())
                    continue;
                std::sort(read.begin(), read.end());
                const float median = read[read.size() / 2];
                const float lowerQuartile = read[read.size() / 4];
                const float upperQuartile = read[3 * read.size() / 4];
                placeTone[r] = median;
                farAllAround[r] = (median < -kLargestOffset && upperQuartile < -0.5 * kLargestOffset)
                               || (median > kLargestOffset && lowerQuartile > 0.5 * kLargestOffset);
            }
        }
        for (const std::uint32_t b : measured) {
            const float off = slotInShown[size_t(slotOf[b]) * perCell + gridEntry];
            const size_t r = size_t(labels.cells[b]);
            if (std::abs(off) <= kLargestOffset || (farAllAround[r] && std::abs(off - placeTone[r]) <= kLargestOffset))
                continue;
            const size_t entry = size_t(slotOf[b]) * perCell + size_t(g) % perCell;
            slotSums[entry] = 0.0f;
            slotCounts[entry] = 0.0f;
        }
    });
    // A few pixels' residuals hold their noise and texture: each measured
    // cell takes the mean over its neighbourhood (some sixteen pixels
    // across), then pull-push spreads that over the rest.
    const int pool = std::max(1, int(std::lround(8.0 / double(s))));
    m_count = n;
    m_grids.assign(grids, AlphaGrid());
    korvohdr::parallelForEach(int(grids), [&](int g) {
        if (!gridUsed(size_t(g)))
            return;
        m_grids[size_t(g)] = AlphaGrid(bw, bh, 0.0f);
        AlphaGrid& value = m_grids[size_t(g)];
        AlphaGrid weight(bw, bh, 0.0f);
        const int gridShown = int(size_t(g) / perCell);
        const size_t gridEntry = size_t(g) % perCell;
        for (const std::uint32_t b : measuredOf[size_t(g)]) {
            if (!(slotCounts[size_t(slotOf[b]) * perCell + gridEntry] > 0.0f))
                continue;
            const int bx = int(b % std::uint32_t(bw));
            const int by = int(b / std::uint32_t(bw));
            // A cell's sum and count, 0 where it measures nothing for g.
            const auto add = [&](size_t cell, double& sum, double& count) {
                const std::int32_t slot = slotOf[cell];
                if (slot < 0 || shownOf[cell] != gridShown)
                    return;
                const size_t entry = size_t(slot) * perCell + gridEntry;
                sum += double(slotSums[entry]);
                count += double(slotCounts[entry]);
            };
            float pooledSum = 0.0f;
            float pooledCount = 0.0f;
            boxSumsAt(add, bw, bh, pool, bx, by, pooledSum, pooledCount);
            value.cells[b] = pooledSum / pooledCount;
            weight.cells[b] = 1.0f;
        }
        pullPush(value, weight);
    });
    m_boxWidth = bw;
    m_boxHeight = bh;
    m_interleaved.assign(size_t(n) * size_t(n), UnsetVector<float>());
    for (size_t pair = 0; pair < m_interleaved.size(); ++pair) {
        if (m_grids[pair * 3].cells.empty() && m_grids[pair * 3 + 1].cells.empty() && m_grids[pair * 3 + 2].cells.empty())
            continue;
        // Every entry written once (a channel with no grid, and the fourth, 0).
        UnsetVector<float>& to = m_interleaved[pair];
        to.resize(boxCells * 4);
        // A channel with no grid reads zeros.
        const std::vector<float> zeros(m_grids[pair * 3].cells.empty() || m_grids[pair * 3 + 1].cells.empty()
                                               || m_grids[pair * 3 + 2].cells.empty()
                                           ? boxCells
                                           : 0,
                                       0.0f);
        const float* from[3];
        for (size_t c = 0; c < 3; ++c)
            from[c] = m_grids[pair * 3 + c].cells.empty() ? zeros.data() : m_grids[pair * 3 + c].cells.data();
        float* out = to.data();
        size_t b = 0;
#if defined(__SSE2__)
        // Four cells at once: their three channels and a zero transposed.
        for (; b + 4 <= boxCells; b += 4) {
            __m128 c0 = _mm_loadu_ps(from[0] + b);
            __m128 c1 = _mm_loadu_ps(from[1] + b);
            __m128 c2 = _mm_loadu_ps(from[2] + b);
            __m128 c3 = _mm_setzero_ps();
            _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
            _mm_storeu_ps(out + b * 4, c0);
            _mm_storeu_ps(out + b * 4 + 4, c1);
            _mm_storeu_ps(out + b * 4 + 8, c2);
            _mm_storeu_ps(out + b * 4 + 12, c3);
        }
#endif
        for (; b < boxCells; ++b) {
            out[b * 4] = from[0][b];
            out[b * 4 + 1] = from[1][b];
            out[b * 4 + 2] = from[2][b];
            out[b * 4 + 3] = 0.0f;
        }
    }
    m_columns.resize(size_t(std::max(0, width)));
    for (int x = 0; x < width; ++x)
        m_columns[size_t(x)] = spanOf(x, s, m_left, bw);
    m_rows.resize(size_t(std::max(0, height)));
    for (int y = 0; y < height; ++y)
        m_rows[size_t(y)] = spanOf(y, s, m_top, bh);
}

PredictionOffsets::Span PredictionOffsets::spanOf(int p, int cellSize, int origin, int cells)
{
    const float f = (float(p) + 0.5f) / float(cellSize) - 0.5f - float(origin);
    const float floorF = std::floor(f);
    Span span;
    span.t = f - floorF;
    span.c0 = std::max(0, std::min(cells - 1, int(floorF)));
    span.c1 = std::max(0, std::min(cells - 1, int(floorF) + 1));
    return span;
}
