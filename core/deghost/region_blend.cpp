#include "core/deghost/region_blend.h"

#include "core/common/parallel_rows.h"
#include "core/deghost/motion_cells.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

QVector<int> chooseRegionExposures(const FeatheredRegions& regions, const ByteGrid& treated,
                                   const std::vector<ExposureCells>& cells, int reference)
{
    const int n = int(cells.size());
    std::vector<std::int64_t> total(size_t(regions.count) + 1, 0);
    std::vector<std::int64_t> well((size_t(regions.count) + 1) * size_t(n), 0);
    // Region cells lie only within the labelled box.
    const CellBox box = labelledCells(regions.label);
    for (int cy = box.top; cy <= box.bottom; ++cy) {
        for (int cx = box.left; cx <= box.right; ++cx) {
            const size_t c = size_t(cy) * size_t(regions.label.width) + size_t(cx);
            const int label = regions.label.cells[c];
            if (!treated.cells[c] || label == 0)
                continue;
            ++total[size_t(label)];
            for (int k = 0; k < n; ++k) {
                const int g = cells[size_t(k)].grey.cells[c];
                if (cells[size_t(k)].covered.cells[c] && g >= kDeghostDarkFloor && g <= kDeghostClipCeiling)
                    ++well[size_t(label) * size_t(n) + size_t(k)];
            }
        }
    }
    QVector<int> chosen(regions.count + 1, reference);
    for (int r = 1; r <= regions.count; ++r) {
        const std::int64_t* counts = well.data() + size_t(r) * size_t(n);
        auto wellExposed = [&](int k) {
            return double(counts[k]) >= kReferenceWellExposedShare * double(total[size_t(r)]);
        };
        // Nearest to the reference first, the darker side before the brighter.
        int best = -1;
        for (int distance = 0; distance < n && best < 0; ++distance)
            for (int k : {reference - distance, reference + distance})
                if (best < 0 && k >= 0 && k < n && wellExposed(k))
                    best = k;
        if (best < 0) {
            best = reference;
            for (int k = 0; k < n; ++k)
                if (counts[k] > counts[best]
                    || (counts[k] == counts[best] && std::abs(k - reference) < std::abs(best - reference)))
                    best = k;
        }
        chosen[r] = best;
    }
    return chosen;
}

namespace {

// Where a pixel lies between the centres of the cells around it, along one
// axis: cells c0 and c1 (clamped to the grid) and the weight t of c1.
struct CellSpan
{
    int c0 = 0;
    int c1 = 0;
    float t = 0.0f;
};

// Pixel centres in cell coordinates: (p + 0.5) / s - 0.5.
CellSpan cellSpan(int p, int cellSize, int cells)
{
    const float f = (float(p) + 0.5f) / float(cellSize) - 0.5f;
    const float floorF = std::floor(f);
    CellSpan span;
    span.c0 = int(floorF);
    span.t = f - floorF;
    span.c1 = std::max(0, std::min(cells - 1, span.c0 + 1));
    span.c0 = std::max(0, std::min(cells - 1, span.c0));
    return span;
}

// lround for the non-negative values blending gives (a double holds a float
// plus one half exactly), clamped to a byte.
inline int roundToByte(float v)
{
    return std::max(0, std::min(255, int(double(v) + 0.5)));
}

inline float bilinear(const AlphaGrid& grid, const CellSpan& across, const CellSpan& along)
{
    return (grid.at(across.c0, along.c0) * (1.0f - across.t) + grid.at(across.c1, along.c0) * across.t)
               * (1.0f - along.t)
         + (grid.at(across.c0, along.c1) * (1.0f - across.t) + grid.at(across.c1, along.c1) * across.t)
               * along.t;
}

// bilinear() over the four cells' values read beforehand (c0 and c1 across,
// then along); the same operations, so the same bits.
inline float mixCorners(const float v[4], const CellSpan& across, const CellSpan& along)
{
    return (v[0] * (1.0f - across.t) + v[1] * across.t) * (1.0f - along.t)
         + (v[2] * (1.0f - across.t) + v[3] * across.t) * along.t;
}

#if defined(__SSE2__)
// mixCorners() over four lanes at once (the same operations in each lane,
// so the same bits as four scalar calls).
inline __m128 mixCornerLanes(const __m128 v[4], const CellSpan& across, __m128 alongT, __m128 alongRest)
{
    const __m128 t = _mm_set1_ps(across.t);
    const __m128 rest = _mm_set1_ps(1.0f - across.t);
    return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(v[0], rest), _mm_mul_ps(v[1], t)), alongRest),
                      _mm_mul_ps(_mm_add_ps(_mm_mul_ps(v[2], rest), _mm_mul_ps(v[3], t)), alongT));
}

// roundToByte() of the lanes blue, green and red, as an opaque QRgb: the
// truncated value plus one where its fraction (exact in a float) reaches a
// half is what adding a half in a double and truncating gives; negative
// values and NaN come out 0 either way.
inline QRgb roundToRgb(__m128 v)
{
    const __m128i whole = _mm_cvttps_epi32(v);
    const __m128 fraction = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
    const __m128i rounded = _mm_sub_epi32(whole, up);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(rounded, rounded), _mm_setzero_si128());
    return QRgb(std::uint32_t(_mm_cvtsi128_si32(bytes)) | 0xff000000u);
}
#endif

// A stretch of a pixel row that the blend writes: what holds over it.
struct ActiveRun
{
    int xFirst = 0;
    int xStop = 0;
    RegionFill::CellPlan plan;
    float alphas[4] = {};
    float tones[3][4] = {};
#if defined(__SSE2__)
    __m128 corners[4];
#endif
};

// What every pass over the regions shares: each column's place between cell
// centres, and the columns of region cells in each cell row, so that rows
// and stretches far from every region are skipped at once.
class RegionScan
{
public:
    RegionScan(const FeatheredRegions& regions, int cellSize, int width)
        : m_regions(regions), m_cellSize(cellSize), m_width(width),
          m_columns(static_cast<size_t>(width)), m_runEnd(static_cast<size_t>(width)),
          m_labelled(labelledColumns(regions.label))
    {
        const int gw = regions.alpha.width;
        for (int x = 0; x < width; ++x)
            m_columns[size_t(x)] = cellSpan(x, cellSize, gw);
        // A run ends where the cells around a pixel or the pixel's own cell
        // change: within it the region, the alphas' corners and the plan
        // hold.
        for (int x = width - 1; x >= 0; --x) {
            const bool last = x == width - 1;
            const bool same = !last && m_columns[size_t(x)].c0 == m_columns[size_t(x + 1)].c0
                              && m_columns[size_t(x)].c1 == m_columns[size_t(x + 1)].c1
                              && std::min(gw - 1, x / cellSize) == std::min(gw - 1, (x + 1) / cellSize);
            m_runEnd[size_t(x)] = same ? m_runEnd[size_t(x + 1)] : x + 1;
        }
    }

    // Row y's place between cell centres and the pixels [xBegin, xEnd) that
    // may lie in a region (none when xBegin == xEnd).
    struct Row
    {
        CellSpan along;
        int xBegin = 0;
        int xEnd = 0;
    };
    Row row(int y) const
    {
        Row r;
        r.along = cellSpan(y, m_cellSize, m_regions.alpha.height);
        const int firstCx = std::min(m_labelled.first[size_t(r.along.c0)], m_labelled.first[size_t(r.along.c1)]);
        const int lastCx = std::max(m_labelled.last[size_t(r.along.c0)], m_labelled.last[size_t(r.along.c1)]);
        if (lastCx >= 0) {
            r.xBegin = std::max(0, (firstCx - 1) * m_cellSize);
            r.xEnd = std::min(m_width, (lastCx + 2) * m_cellSize);
        }
        return r;
    }

    const CellSpan& column(int x) const { return m_columns[size_t(x)]; }

    // One past the last pixel from x on that shares x's cells around it and
    // its own cell.
    int runEnd(int x) const { return m_runEnd[size_t(x)]; }

    // f(xFirst, xStop, across, label) for each run of [xBegin, xEnd) (the
    // pixels between two cell centres) that lies in a region along `along`.
    template <typename F>
    void forEachLabelledRun(int xBegin, int xEnd, const CellSpan& along, F&& f) const
    {
        for (int x = xBegin; x < xEnd;) {
            const int stop = std::min(xEnd, runEnd(x));
            const CellSpan& across = column(x);
            if (const int label = labelAt(across, along))
                f(x, stop, across, label);
            x = stop;
        }
    }

    // The region at a pixel: the first of the four cells around it that has
    // one, 0 for none.
    int labelAt(const CellSpan& across, const CellSpan& along) const
    {
        const LabelGrid& label = m_regions.label;
        int found = label.at(across.c0, along.c0);
        if (!found) found = label.at(across.c1, along.c0);
        if (!found) found = label.at(across.c0, along.c1);
        if (!found) found = label.at(across.c1, along.c1);
        return found;
    }

private:
    const FeatheredRegions& m_regions;
    int m_cellSize;
    int m_width;
    std::vector<CellSpan> m_columns;
    std::vector<int> m_runEnd;
    LabelledColumns m_labelled;
};

} // namespace

qint64 blendRegions(const FeatheredRegions& regions, const QVector<int>& regionExposures,
                    const std::vector<ExposureView>& exposures, const RegionFill& fill,
                    const ToneOffsets* offsets, int cellSize, QImage& result, QImage& mask)
{
    const int s = cellSize;
    const int width = result.width();
    const int height = result.height();
    const int gw = regions.alpha.width;
    const int gh = regions.alpha.height;
    const RegionScan scan(regions, s, width);

    uchar* const out = result.bits();
    const qsizetype outStride = result.bytesPerLine();
    uchar* const maskBits = mask.bits();
    const qsizetype maskStride = mask.bytesPerLine();
    std::atomic<qint64> written{0};
    // The regions lie anywhere: bands of rows taken by whichever core is free
    // keep both busy where one range per core would leave one idle.
    const int band = 32;
    korvohdr::parallelForEach((height + band - 1) / band, [&](int b) {
        const int y0 = b * band;
        const int y1 = std::min(height, y0 + band);
        qint64 count = 0;
        // The cell columns the band's rows may reach: most bands reach
        // none, or a few cells.
        int cxFirst = gw;
        int cxLast = -1;
        for (int y = y0; y < y1; ++y) {
            const RegionScan::Row span = scan.row(y);
            if (span.xBegin < span.xEnd) {
                cxFirst = std::min(cxFirst, std::min(gw - 1, span.xBegin / s));
                cxLast = std::max(cxLast, std::min(gw - 1, (span.xEnd - 1) / s));
            }
        }
        if (cxLast < cxFirst)
            return;
        std::vector<CoveredRow> rows(exposures.size());
        // A cell's plan holds for all its rows: planned once per cell row
        // (and shown exposure) of the band, not once per pixel row.
        std::vector<RegionFill::CellPlan> plans(static_cast<size_t>(cxLast - cxFirst + 1));
        std::vector<int> plannedFor(plans.size(), -1);
        int plannedRow = -1;
        std::vector<ActiveRun> active;
        int activeC0 = -1;
        int activeC1 = -1;
        int activeRow = -1;
        for (int y = y0; y < y1; ++y) {
            const RegionScan::Row span = scan.row(y);
            if (span.xBegin >= span.xEnd)
                continue;
            const CellSpan& along = span.along;
            QRgb* target = reinterpret_cast<QRgb*>(out + y * outStride);
            uchar* maskRow = maskBits + y * maskStride;
            for (size_t k = 0; k < exposures.size(); ++k)
                rows[k] = exposures[k].row(y);
            const int cyOwn = std::min(gh - 1, y / s);
            if (cyOwn != plannedRow) {
                plannedRow = cyOwn;
                std::fill(plannedFor.begin(), plannedFor.end(), -1);
            }
            // Within a run (between two cell centres, in one cell) the four
            // cells around a pixel, their alphas, region, tone offsets and
            // the cell's plan stay, and so they do for every pixel row
            // between the same two cell centres in the same cell row: the
            // runs that blend (a region, some alpha, a plan that does not
            // keep every exposure: elsewhere the fill is the merge and the
            // pixel keeps its bits) are found once for those rows.
            if (along.c0 != activeC0 || along.c1 != activeC1 || cyOwn != activeRow) {
                activeC0 = along.c0;
                activeC1 = along.c1;
                activeRow = cyOwn;
                active.clear();
                scan.forEachLabelledRun(span.xBegin, span.xEnd, along,
                                        [&](int xFirst, int runStop, const CellSpan& acrossRun, int label) {
                    ActiveRun run;
                    run.xFirst = xFirst;
                    run.xStop = runStop;
                    run.alphas[0] = regions.alpha.at(acrossRun.c0, along.c0);
                    run.alphas[1] = regions.alpha.at(acrossRun.c1, along.c0);
                    run.alphas[2] = regions.alpha.at(acrossRun.c0, along.c1);
                    run.alphas[3] = regions.alpha.at(acrossRun.c1, along.c1);
                    if (run.alphas[0] == 0.0f && run.alphas[1] == 0.0f && run.alphas[2] == 0.0f && run.alphas[3] == 0.0f)
                        return;
                    const int cx = std::min(gw - 1, xFirst / s);
                    const size_t slot = size_t(cx - cxFirst);
                    const int shownExposure = regionExposures[label];
                    if (plannedFor[slot] != shownExposure) {
                        plannedFor[slot] = shownExposure;
                        plans[slot] = fill.plan(size_t(cyOwn) * size_t(gw) + size_t(cx), shownExposure);
                    }
                    if (plans[slot].allKept)
                        return;
                    run.plan = plans[slot];
                    for (int c = 0; c < 3 && offsets; ++c) {
                        const AlphaGrid& grid = offsets->channel[c];
                        run.tones[c][0] = grid.at(acrossRun.c0, along.c0);
                        run.tones[c][1] = grid.at(acrossRun.c1, along.c0);
                        run.tones[c][2] = grid.at(acrossRun.c0, along.c1);
                        run.tones[c][3] = grid.at(acrossRun.c1, along.c1);
                    }
#if defined(__SSE2__)
                    // The three tone offsets and the alpha mixed as one
                    // vector, lanes in a QRgb's byte order: blue, green,
                    // red, alpha.
                    for (int i = 0; i < 4; ++i)
                        run.corners[i] = _mm_setr_ps(run.tones[2][i], run.tones[1][i], run.tones[0][i], run.alphas[i]);
#endif
                    active.push_back(run);
                });
            }
#if defined(__SSE2__)
            const __m128 alongT = _mm_set1_ps(along.t);
            const __m128 alongRest = _mm_set1_ps(1.0f - along.t);
#endif
            for (const ActiveRun& run : active) {
                const RegionFill::CellPlan& cellPlan = run.plan;
                for (int x = run.xFirst; x < run.xStop; ++x) {
                    const CellSpan& across = scan.column(x);
#if defined(__SSE2__)
                    const __m128 mixed = mixCornerLanes(run.corners, across, alongT, alongRest);
                    const float alpha = _mm_cvtss_f32(_mm_shuffle_ps(mixed, mixed, _MM_SHUFFLE(3, 3, 3, 3)));
#else
                    const float alpha = mixCorners(run.alphas, across, along);
#endif
                    if (!(alpha > 0.0f))
                        continue;
                    int shown[3];
                    if (!fill.at(x, y, rows, cellPlan, shown))
                        continue;
                    const float a = std::min(1.0f, alpha);
#if defined(__SSE2__)
                    const __m128 value = _mm_add_ps(_mm_cvtepi32_ps(_mm_setr_epi32(shown[2], shown[1], shown[0], 0)), mixed);
                    if (a == 1.0f) {
                        target[x] = roundToRgb(value);
                        maskRow[x] = 255;
                    } else {
                        const __m128i zero = _mm_setzero_si128();
                        const __m128i mergedWords = _mm_cvtsi32_si128(int(target[x]));
                        const __m128 merged = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(mergedWords, zero), zero));
                        target[x] = roundToRgb(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(a), value),
                                                          _mm_mul_ps(_mm_set1_ps(1.0f - a), merged)));
                        maskRow[x] = uchar(std::max(1, roundToByte(a * 255.0f)));
                    }
#else
                    const QRgb m = target[x];
                    const int merged[3] = {qRed(m), qGreen(m), qBlue(m)};
                    int v[3];
                    for (int c = 0; c < 3; ++c) {
                        const float value = float(shown[c]) + mixCorners(run.tones[c], across, along);
                        v[c] = a == 1.0f ? roundToByte(value) : roundToByte(a * value + (1.0f - a) * float(merged[c]));
                    }
                    target[x] = qRgb(v[0], v[1], v[2]);
                    maskRow[x] = a == 1.0f ? 255 : uchar(std::max(1, roundToByte(a * 255.0f)));
#endif
                    ++count;
                }
            }
        }
        written += count;
    });
    return written.load();
}

void mendExposures(const FeatheredRegions& regions, const QVector<int>& regionExposures,
                   const std::vector<ExposureView>& exposures, const RegionFill& fill, int cellSize,
                   int width, int height, const std::vector<ExposureView>& mended)
{
    const int gw = regions.alpha.width;
    const RegionScan scan(regions, cellSize, width);
    // Each result row writes its own row of every copy: bands of rows run
    // apart.
    korvohdr::parallelForRows(height, [&](int y0, int y1) {
        const size_t n = exposures.size();
        std::vector<CoveredRow> rows(n);
        std::vector<CoveredRow> targets(n);
        std::vector<QRgb> words(n);
        std::vector<RegionFill::CellPlan> rowPlans[2] = {std::vector<RegionFill::CellPlan>(size_t(gw)),
                                                         std::vector<RegionFill::CellPlan>(size_t(gw))};
        std::vector<int> rowPlannedFor[2] = {std::vector<int>(size_t(gw), -1), std::vector<int>(size_t(gw), -1)};
        int rowPlansOf[2] = {-1, -1};
        for (int y = y0; y < y1; ++y) {
            const RegionScan::Row span = scan.row(y);
            if (span.xBegin >= span.xEnd)
                continue;
            const CellSpan& along = span.along;
            for (size_t k = 0; k < n; ++k) {
                rows[k] = exposures[k].row(y);
                targets[k] = mended[k].row(y);
            }
            // The plans of the two cell rows around the pixel row, made once
            // per cell and shown exposure for all the pixel rows between
            // their centres.
            for (int r = 0; r < 2; ++r) {
                const int cellRow = r == 0 ? along.c0 : along.c1;
                if (rowPlansOf[r] != cellRow) {
                    rowPlansOf[r] = cellRow;
                    std::fill(rowPlannedFor[r].begin(), rowPlannedFor[r].end(), -1);
                }
            }
            size_t plannedCells[4] = {size_t(-1), size_t(-1), size_t(-1), size_t(-1)};
            int plannedShown = -1;
            RegionFill::CellPlan plans[4];
            // The plan the fill gets: the first corner's, kept to the
            // exposures every corner keeps; remade only when those change.
            RegionFill::CellPlan cellPlan;
            bool cellPlanStale = true;
            // Within a run the pixel's region and the plans of the four
            // cells around it hold: a run with no region, or whose four
            // cells keep every exposure, is passed whole.
            scan.forEachLabelledRun(span.xBegin, span.xEnd, along,
                                    [&](int xFirst, int runStop, const CellSpan& acrossRun, int label) {
                const int shownHere = regionExposures[label];
                const size_t corners[4] = {size_t(along.c0) * size_t(gw) + size_t(acrossRun.c0),
                                           size_t(along.c0) * size_t(gw) + size_t(acrossRun.c1),
                                           size_t(along.c1) * size_t(gw) + size_t(acrossRun.c0),
                                           size_t(along.c1) * size_t(gw) + size_t(acrossRun.c1)};
                std::uint32_t keptEverywhere = ~0u;
                for (int i = 0; i < 4; ++i) {
                    if (corners[i] != plannedCells[i] || shownHere != plannedShown) {
                        plannedCells[i] = corners[i];
                        const int r = i < 2 ? 0 : 1;
                        const size_t cx = (i & 1) ? size_t(acrossRun.c1) : size_t(acrossRun.c0);
                        if (rowPlannedFor[r][cx] != shownHere) {
                            rowPlannedFor[r][cx] = shownHere;
                            rowPlans[r][cx] = fill.plan(corners[i], shownHere);
                        }
                        plans[i] = rowPlans[r][cx];
                        cellPlanStale = true;
                    }
                    keptEverywhere &= plans[i].kept;
                }
                plannedShown = shownHere;
                if (plans[0].allKept && plans[1].allKept && plans[2].allKept && plans[3].allKept)
                    return;
                for (int x = xFirst; x < runStop; ++x) {
                    const CellSpan& across = scan.column(x);
                    if (!(bilinear(regions.alpha, across, along) > 0.0f))
                        continue;
                    // Each exposure's reading is replaced as far as the cells
                    // around the pixel replace it (bilinearly, as the alpha): a
                    // cell-sized decision would show each cell's edge.
                    const float cornerWeights[4] = {(1.0f - across.t) * (1.0f - along.t), across.t * (1.0f - along.t),
                                                    (1.0f - across.t) * along.t, across.t * along.t};
                    float replaced[32] = {};
                    for (int i = 0; i < 4; ++i)
                        for (size_t k = 0; k < n; ++k)
                            if (!((plans[i].kept >> k) & 1u))
                                replaced[k] += cornerWeights[i];
                    if (cellPlanStale || cellPlan.kept != keptEverywhere) {
                        cellPlanStale = false;
                        cellPlan = plans[0];
                        cellPlan.kept = keptEverywhere;
                        cellPlan.allKept = false;
                        cellPlan.helperCount = 0;
                        for (int h = 0; h < plans[0].helperCount; ++h)
                            if ((keptEverywhere >> plans[0].helpers[h]) & 1u)
                                cellPlan.helpers[cellPlan.helperCount++] = plans[0].helpers[h];
                    }
                    int shown[3];
                    std::uint32_t predicted = 0;
                    if (!fill.at(x, y, rows, cellPlan, shown, &predicted, words.data()))
                        continue;
                    for (size_t k = 0; k < n; ++k) {
                        if (!((predicted >> k) & 1u) || !targets[k].covers(x))
                            continue;
                        const QRgb own = rows[k].at(x);
                        const QRgb want = words[k];
                        const float r = std::min(1.0f, replaced[k]);
                        const QRgb mixed = r >= 1.0f ? want
                                                     : qRgb(roundToByte(r * float(qRed(want)) + (1.0f - r) * float(qRed(own))),
                                                            roundToByte(r * float(qGreen(want)) + (1.0f - r) * float(qGreen(own))),
                                                            roundToByte(r * float(qBlue(want)) + (1.0f - r) * float(qBlue(own))));
                        const_cast<QRgb*>(targets[k].words)[x - targets[k].shiftX] = mixed;
                    }
                }
            });
        }
    }, 16);
}

qint64 blendTreated(const FeatheredRegions& regions, int cellSize, const QImage& treated, QImage& result,
                    QImage& mask)
{
    const int width = result.width();
    const int height = result.height();
    const RegionScan scan(regions, cellSize, width);
    std::atomic<qint64> written{0};
    korvohdr::parallelForRows(height, [&](int y0, int y1) {
        qint64 count = 0;
        for (int y = y0; y < y1; ++y) {
            const RegionScan::Row span = scan.row(y);
            if (span.xBegin >= span.xEnd)
                continue;
            const CellSpan& along = span.along;
            QRgb* target = reinterpret_cast<QRgb*>(result.scanLine(y));
            const QRgb* from = reinterpret_cast<const QRgb*>(treated.constScanLine(y));
            uchar* maskRow = mask.scanLine(y);
            for (int x = span.xBegin; x < span.xEnd; ++x) {
                const CellSpan& across = scan.column(x);
                const float alpha = bilinear(regions.alpha, across, along);
                if (!(alpha > 0.0f))
                    continue;
                if (!scan.labelAt(across, along))
                    continue;
                const float a = std::min(1.0f, alpha);
                const QRgb m = target[x];
                const QRgb t = from[x];
                target[x] = a == 1.0f ? qRgb(qRed(t), qGreen(t), qBlue(t))
                                      : qRgb(roundToByte(a * float(qRed(t)) + (1.0f - a) * float(qRed(m))),
                                             roundToByte(a * float(qGreen(t)) + (1.0f - a) * float(qGreen(m))),
                                             roundToByte(a * float(qBlue(t)) + (1.0f - a) * float(qBlue(m))));
                maskRow[x] = a == 1.0f ? 255 : uchar(std::max(1, roundToByte(a * 255.0f)));
                ++count;
            }
        }
        written += count;
    }, 16);
    return written.load();
}
