#include "core/deghost/tone_offset.h"

#include "core/common/parallel_rows.h"
#include "core/deghost/pull_push.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

// How far along the ring a cell's offset is pooled, in cells.
constexpr int kPoolCells = 3;
// How far into a region the plan of its fully treated cells is looked for.
constexpr int kInsideReach = 5;
// A feather cell whose fill misses the merge by more than this (levels, in
// any channel) shows part of the thing, not a tone to carry inside.
constexpr double kFeatherMostOff = 3.0;

} // namespace

ToneOffsets measureToneOffsets(const FeatheredRegions& regions, const QVector<int>& regionExposures,
                               const std::vector<ExposureView>& exposures, const RegionFill& fill,
                               int cellSize, const QImage& merged)
{
    const int s = cellSize;
    const int gw = regions.label.width;
    const int gh = regions.label.height;
    const int width = merged.width();
    const int height = merged.height();
    ToneOffsets offsets;
    AlphaGrid weight(gw, gh, 0.0f);
    for (AlphaGrid& c : offsets.channel)
        c = AlphaGrid(gw, gh, 0.0f);
    // The cells within reach of a cell, nearest first, in row order among
    // equally near ones.
    struct Reach
    {
        int du;
        int dv;
    };
    std::vector<Reach> reach;
    for (int dv = -kInsideReach; dv <= kInsideReach; ++dv)
        for (int du = -kInsideReach; du <= kInsideReach; ++du)
            reach.push_back({du, dv});
    std::stable_sort(reach.begin(), reach.end(), [](const Reach& a, const Reach& b) {
        return a.du * a.du + a.dv * a.dv < b.du * b.du + b.dv * b.dv;
    });
    // The ring: cells outside every region next to one, read through the
    // exposure of the region they touch, and the feather's cells, read
    // through their own region's.
    // Per cell row, the first and last column of region cells: a cell more
    // than one column away from those of its own row and the rows next to
    // it neither lies in a region nor touches one.
    const LabelledColumns columns = labelledColumns(regions.label);
    const std::vector<int>& firstLabelled = columns.first;
    const std::vector<int>& lastLabelled = columns.last;
    const CellBox labelled = labelledCells(columns);
    korvohdr::parallelForRows(gh, [&](int cy0, int cy1) {
        // Every exposure's rows of the cell row, and the columns all of them
        // cover in each (none where one has no row: a hand-held frame's
        // border, where the merge is made of the others and tells nothing
        // of the tone inside), read once for all its cells.
        std::vector<std::vector<CoveredRow>> cellRows(size_t(s), std::vector<CoveredRow>(exposures.size()));
        std::vector<int> coveredBegin(static_cast<size_t>(s));
        std::vector<int> coveredEnd(static_cast<size_t>(s));
        for (int cy = cy0; cy < cy1; ++cy) {
            int rowsReadFor = -1;
            int first = gw;
            int last = -1;
            for (int v = std::max(0, cy - 1); v <= std::min(gh - 1, cy + 1); ++v) {
                first = std::min(first, firstLabelled[size_t(v)]);
                last = std::max(last, lastLabelled[size_t(v)]);
            }
            for (int cx = std::max(0, first - 1); cx <= std::min(gw - 1, last + 1); ++cx) {
                // The feather's own cells too: where the merge's tone
                // drifts (a sky's gradient), what the fill misses there is
                // nearer to what it misses where the region is whole than
                // the ring outside is, which left a step of two levels just
                // inside.
                int label = regions.label.at(cx, cy);
                if (label && !(regions.alpha.at(cx, cy) < 1.0f))
                    continue;
                const bool inFeather = label != 0;
                for (int v = std::max(0, cy - 1); v <= std::min(gh - 1, cy + 1) && !label; ++v)
                    for (int u = std::max(0, cx - 1); u <= std::min(gw - 1, cx + 1) && !label; ++u)
                        label = regions.label.at(u, v);
                if (!label)
                    continue;
                const int k = regionExposures[label];
                // The fill just inside the feather keeps and predicts its
                // own set of exposures; read the ring through that plan, so
                // that what it misses here is what would step at the edge.
                // The nearest such cell, the first in row order among
                // equally near ones.
                size_t cell = size_t(cy) * size_t(gw) + size_t(cx);
                for (const Reach& r : reach) {
                    const int u = cx + r.du;
                    const int v = cy + r.dv;
                    if (u < 0 || u >= gw || v < 0 || v >= gh)
                        continue;
                    if (regions.label.at(u, v) == label && regions.alpha.at(u, v) >= 1.0f) {
                        cell = size_t(v) * size_t(gw) + size_t(u);
                        break;
                    }
                }
                const RegionFill::CellPlan plan = fill.plan(cell, k);
                // Whole levels: summed as integers, the doubles come out the
                // same.
                int levelSum[3] = {0, 0, 0};
                int count = 0;
                int pixels = 0;
                const int x0 = cx * s;
                const int x1 = std::min(width, cx * s + s);
                const int y0 = cy * s;
                const int y1 = std::min(height, cy * s + s);
                if (rowsReadFor != cy) {
                    rowsReadFor = cy;
                    for (int y = y0; y < y1; ++y) {
                        std::vector<CoveredRow>& rowsHere = cellRows[size_t(y - y0)];
                        int begin = 0;
                        int end = width;
                        for (size_t j = 0; j < exposures.size(); ++j) {
                            rowsHere[j] = exposures[j].row(y);
                            if (!rowsHere[j].words)
                                end = begin = 0;
                            begin = std::max(begin, rowsHere[j].begin);
                            end = std::min(end, rowsHere[j].end);
                        }
                        coveredBegin[size_t(y - y0)] = begin;
                        coveredEnd[size_t(y - y0)] = end;
                    }
                }
                for (int y = y0; y < y1; ++y) {
                    pixels += std::max(0, x1 - x0);
                    const std::vector<CoveredRow>& rows = cellRows[size_t(y - y0)];
                    const int xa = std::max(x0, coveredBegin[size_t(y - y0)]);
                    const int xb = std::min(x1, coveredEnd[size_t(y - y0)]);
                    const QRgb* m = reinterpret_cast<const QRgb*>(merged.constScanLine(y));
                    for (int x = xa; x < xb; ++x) {
                        // Outside the region, a pixel the shown exposure
                        // reads below the dark floor in some channel is
                        // another thing's (a roof's edge below bright
                        // water, its green and blue read 0): the fill predicts that
                        // channel from a bound and misses the merge by
                        // what says nothing of the region's tone.
                        if (!inFeather && rows[size_t(k)].covers(x)) {
                            const QRgb own = rows[size_t(k)].at(x);
                            if (std::min({qRed(own), qGreen(own), qBlue(own)}) < kDeghostDarkFloor)
                                continue;
                        }
                        int shown[3];
                        if (!fill.at(x, y, rows, plan, shown))
                            continue;
                        levelSum[0] += qRed(m[x]) - shown[0];
                        levelSum[1] += qGreen(m[x]) - shown[1];
                        levelSum[2] += qBlue(m[x]) - shown[2];
                        ++count;
                    }
                }
                const double sum[3] = {double(levelSum[0]), double(levelSum[1]), double(levelSum[2])};
                if (2 * count < pixels || count == 0)
                    continue;
                if (inFeather && std::max({std::abs(sum[0]), std::abs(sum[1]), std::abs(sum[2])}) > kFeatherMostOff * count)
                    continue;
                for (int c = 0; c < 3; ++c)
                    offsets.channel[c].at(cx, cy) = float(sum[c] / count);
                weight.at(cx, cy) = 1.0f;
            }
        }
    }, 16);
    // Only the cells around the regions are ever read: the pooling and the
    // spreading run on their bounding box (two cells wider) alone.
    if (labelled.right < 0)
        return offsets;
    // Started on a multiple of 16 cells, the box's pyramid keeps the
    // whole grid's finer levels.
    const int left = std::max(0, labelled.left - 2) & ~15;
    const int top = std::max(0, labelled.top - 2) & ~15;
    const int right = std::min(gw - 1, labelled.right + 2);
    const int bottom = std::min(gh - 1, labelled.bottom + 2);
    const int bw = right - left + 1;
    const int bh = bottom - top + 1;
    AlphaGrid boxWeight(bw, bh);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
            boxWeight.at(x, y) = weight.at(left + x, top + y);
    // A ring cell's offset holds its few pixels' noise: each is first
    // pooled with the ring cells near it, so that the noise does not stand
    // as a step along the edge.
    // The three channels pooled in one walk: the cells near a ring cell and
    // their count are found once, each channel summed in the same order
    // (a lane each).
    std::vector<float> raw(size_t(bw) * size_t(bh) * 4, 0.0f);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
            for (int c = 0; c < 3; ++c)
                raw[(size_t(y) * size_t(bw) + size_t(x)) * 4 + size_t(c)] = offsets.channel[c].at(left + x, top + y);
    AlphaGrid pooledChannels[3];
    for (int c = 0; c < 3; ++c) {
        pooledChannels[c] = AlphaGrid(bw, bh);
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x)
                pooledChannels[c].at(x, y) = raw[(size_t(y) * size_t(bw) + size_t(x)) * 4 + size_t(c)];
    }
    korvohdr::parallelForRows(bh, [&](int cy0, int cy1) {
        for (int cy = cy0; cy < cy1; ++cy)
            for (int cx = 0; cx < bw; ++cx) {
                if (boxWeight.at(cx, cy) == 0.0f)
                    continue;
                float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
#if defined(__SSE2__)
                __m128 lanes = _mm_setzero_ps();
#endif
                int count = 0;
                for (int v = std::max(0, cy - kPoolCells); v <= std::min(bh - 1, cy + kPoolCells); ++v)
                    for (int u = std::max(0, cx - kPoolCells); u <= std::min(bw - 1, cx + kPoolCells); ++u)
                        if (boxWeight.at(u, v) > 0.0f) {
                            const float* cell = raw.data() + (size_t(v) * size_t(bw) + size_t(u)) * 4;
#if defined(__SSE2__)
                            lanes = _mm_add_ps(lanes, _mm_loadu_ps(cell));
#else
                            for (int c = 0; c < 3; ++c)
                                sum[c] += cell[c];
#endif
                            ++count;
                        }
#if defined(__SSE2__)
                _mm_storeu_ps(sum, lanes);
#endif
                for (int c = 0; c < 3; ++c)
                    pooledChannels[c].at(cx, cy) = sum[c] / float(count);
            }
    }, 4);
    korvohdr::parallelForEach(3, [&](int c) {
        AlphaGrid& pooled = pooledChannels[c];
        AlphaGrid w = boxWeight;
        pullPush(pooled, w);
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x)
                offsets.channel[c].at(left + x, top + y) = pooled.at(x, y);
    });
    return offsets;
}
