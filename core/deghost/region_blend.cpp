#include "core/deghost/region_blend.h"

#include "core/common/mtb_search.h"
#include "core/common/parallel_rows.h"
#include "core/deghost/motion_cells.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

QVector<int> chooseRegionExposures(const FeatheredRegions& regions, const ByteGrid& treated,
                                   const std::vector<ExposureCells>& cells, int reference)
{
    const int n = int(cells.size());
    std::vector<std::int64_t> total(size_t(regions.count) + 1, 0);
    std::vector<std::int64_t> well((size_t(regions.count) + 1) * size_t(n), 0);
    for (size_t c = 0; c < treated.cells.size(); ++c) {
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

inline int channelOf(QRgb word, int c)
{
    return c == 0 ? qRed(word) : c == 1 ? qGreen(word) : qBlue(word);
}

// Neighbouring pixel columns that lie between the same two cells.
struct ColumnRun
{
    int begin = 0;
    int end = 0;
    int c0 = 0;
    int c1 = 0;
};

// A tone curve rounded to bytes: what a fully treated pixel becomes.
struct RoundedCurve
{
    std::uint8_t channel[3][256];
};

RoundedCurve roundCurve(const ToneCurve& curve)
{
    RoundedCurve rounded{};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            rounded.channel[c][v] = std::uint8_t(roundToByte(curve.map(c, v)));
    return rounded;
}

} // namespace

qint64 blendRegions(const FeatheredRegions& regions, const QVector<int>& regionExposures,
                    const std::vector<ExposureView>& exposures, const QVector<ToneCurve>& curves,
                    int cellSize, QImage& result, QImage& mask, const ToneOffsets* offsets)
{
    const int s = cellSize;
    const int width = result.width();
    const int height = result.height();
    const int gw = regions.alpha.width;
    const int gh = regions.alpha.height;
    // Columns of cells with alpha > 0 in each cell row, so that rows and
    // stretches far from every region are skipped at once.
    std::vector<int> firstCell(size_t(gh), gw);
    std::vector<int> lastCell(size_t(gh), -1);
    for (int cy = 0; cy < gh; ++cy)
        for (int cx = 0; cx < gw; ++cx)
            if (regions.label.at(cx, cy)) {
                firstCell[size_t(cy)] = std::min(firstCell[size_t(cy)], cx);
                lastCell[size_t(cy)] = cx;
            }
    std::vector<CellSpan> columns(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
        columns[size_t(x)] = cellSpan(x, s, gw);
    std::vector<ColumnRun> runs;
    for (int x = 0; x < width; ++x) {
        const CellSpan& c = columns[size_t(x)];
        if (runs.empty() || runs.back().c0 != c.c0 || runs.back().c1 != c.c1)
            runs.push_back(ColumnRun{x, x + 1, c.c0, c.c1});
        else
            runs.back().end = x + 1;
    }
    std::vector<RoundedCurve> rounded(static_cast<size_t>(curves.size()));
    for (int k = 0; k < curves.size(); ++k)
        rounded[size_t(k)] = roundCurve(curves[k]);

    // Channel values that only bound the shown value: clipped, or below the
    // dark floor.
    std::uint8_t bounds[256];
    for (int v = 0; v < 256; ++v)
        bounds[v] = v == 255 || v < kDeghostDarkFloor;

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
        std::vector<CoveredRow> rows(exposures.size());
        for (int y = y0; y < y1; ++y) {
            const CellSpan along = cellSpan(y, s, gh);
            const int cy0 = along.c0;
            const int cy1 = along.c1;
            const float ty = along.t;
            const int firstCx = std::min(firstCell[size_t(cy0)], firstCell[size_t(cy1)]);
            const int lastCx = std::max(lastCell[size_t(cy0)], lastCell[size_t(cy1)]);
            if (lastCx < 0)
                continue;
            QRgb* target = reinterpret_cast<QRgb*>(out + y * outStride);
            uchar* maskRow = maskBits + y * maskStride;
            for (size_t k = 0; k < exposures.size(); ++k)
                rows[k] = exposures[k].row(y);
            const float* alpha0 = regions.alpha.row(cy0);
            const float* alpha1 = regions.alpha.row(cy1);
            const std::int32_t* label0 = regions.label.row(cy0);
            const std::int32_t* label1 = regions.label.row(cy1);
            const int xBegin = std::max(0, (firstCx - 1) * s);
            const int xEnd = std::min(width, (lastCx + 2) * s);
            // A pixel that a channel only bounds, or in the feather: the
            // curve's reading weighed against the merge.
            auto blendBounded = [&](int x, float a, int k, QRgb e, const float* add) {
                const int ev[3] = {qRed(e), qGreen(e), qBlue(e)};
                const QRgb m = target[x];
                const int mv[3] = {qRed(m), qGreen(m), qBlue(m)};
                const ToneCurve& curve = curves[k];
                float shown[3] = {curve.map(0, ev[0]) + add[0], curve.map(1, ev[1]) + add[1],
                                  curve.map(2, ev[2]) + add[2]};
                // A clipped channel only says "at least this bright"; the
                // curve's mean over all such still pixels would turn a wall
                // clipped in every exposure grey. The exposures that clip
                // there too bound it further (the darkest of them says most),
                // and so does the merge itself. A channel below the dark floor
                // is mostly noise and the camera's sharpening halos, which a
                // steep curve would blow up into dark rims: it only says
                // "between black and the floor's tone", and the merge is kept
                // where it lies in that span.
                const bool clipped[3] = {ev[0] == 255, ev[1] == 255, ev[2] == 255};
                const bool dark[3] = {ev[0] < kDeghostDarkFloor, ev[1] < kDeghostDarkFloor,
                                      ev[2] < kDeghostDarkFloor};
                if (clipped[0] || clipped[1] || clipped[2]) {
                    for (size_t j = 0; j < rows.size(); ++j) {
                        if (!rows[j].covers(x))
                            continue;
                        const QRgb other = rows[j].at(x);
                        for (int c = 0; c < 3; ++c)
                            if (clipped[c] && channelOf(other, c) == 255)
                                shown[c] = std::max(shown[c], curves[int(j)].map(c, 255));
                    }
                    for (int c = 0; c < 3; ++c)
                        if (clipped[c])
                            shown[c] = std::max(shown[c], float(mv[c]));
                }
                for (int c = 0; c < 3; ++c)
                    if (dark[c])
                        shown[c] = std::max(curve.map(c, 0) + add[c],
                                            std::min(curve.map(c, std::min(kDeghostDarkFloor, ev[c] + kMtbNoise)) + add[c],
                                                     float(mv[c])));
                int v[3];
                if (a == 1.0f) {
                    // a * curve + 0 * merge is the curve itself.
                    for (int c = 0; c < 3; ++c)
                        v[c] = roundToByte(shown[c]);
                    maskRow[x] = 255;
                } else {
                    for (int c = 0; c < 3; ++c)
                        v[c] = roundToByte(a * shown[c] + (1.0f - a) * float(mv[c]));
                    maskRow[x] = uchar(std::max(1, roundToByte(a * 255.0f)));
                }
                target[x] = qRgb(v[0], v[1], v[2]);
            };
            // The same inside a region, where the curve's reading stands
            // alone: rounding is monotonic, so rounding the bounds (byte
            // tables) before taking their maximum and minimum gives the bits
            // of rounding the float result.
            auto wholeBounded = [&](int x, int k, QRgb e) {
                const QRgb m = target[x];
                const RoundedCurve& table = rounded[size_t(k)];
                int v[3];
                bool clipped = false;
                for (int c = 0; c < 3; ++c) {
                    const int ev = channelOf(e, c);
                    const int mv = channelOf(m, c);
                    if (ev == 255) {
                        v[c] = std::max(int(table.channel[c][255]), mv);
                        clipped = true;
                    } else if (ev < kDeghostDarkFloor) {
                        v[c] = std::max(int(table.channel[c][0]),
                                        std::min(int(table.channel[c][std::min(kDeghostDarkFloor, ev + kMtbNoise)]), mv));
                    } else {
                        v[c] = table.channel[c][ev];
                    }
                }
                if (clipped) {
                    for (size_t j = 0; j < rows.size(); ++j) {
                        if (int(j) == k || !rows[j].covers(x))
                            continue;
                        const QRgb other = rows[j].at(x);
                        for (int c = 0; c < 3; ++c)
                            if (channelOf(e, c) == 255 && channelOf(other, c) == 255)
                                v[c] = std::max(v[c], int(rounded[j].channel[c][255]));
                    }
                }
                return qRgb(v[0], v[1], v[2]);
            };
            // Runs of pixels between the same four cells share their alphas,
            // label and exposure; runs far from every region cost nothing.
            auto run = std::upper_bound(runs.begin(), runs.end(), xBegin,
                                        [](int x, const ColumnRun& r) { return x < r.end; });
            for (; run != runs.end() && run->begin < xEnd; ++run) {
                const int cx0 = run->c0;
                const int cx1 = run->c1;
                const float a00 = alpha0[cx0], a10 = alpha0[cx1];
                const float a01 = alpha1[cx0], a11 = alpha1[cx1];
                if (a00 == 0.0f && a10 == 0.0f && a01 == 0.0f && a11 == 0.0f)
                    continue;
                int label = label0[cx0];
                if (!label) label = label0[cx1];
                if (!label) label = label1[cx0];
                if (!label) label = label1[cx1];
                const int k = regionExposures[label];
                const CoveredRow& row = rows[size_t(k)];
                if (row.words == nullptr)
                    continue;
                const int from = std::max({run->begin, xBegin, row.begin});
                const int to = std::min({run->end, xEnd, row.end});
                const QRgb* source = row.words - row.shiftX;
                const RoundedCurve& table = rounded[size_t(k)];
                // The local offsets of the four cells, per channel.
                float o00[3] = {0, 0, 0}, o10[3] = {0, 0, 0}, o01[3] = {0, 0, 0}, o11[3] = {0, 0, 0};
                if (offsets) {
                    for (int c = 0; c < 3; ++c) {
                        o00[c] = offsets->channel[c].at(cx0, cy0);
                        o10[c] = offsets->channel[c].at(cx1, cy0);
                        o01[c] = offsets->channel[c].at(cx0, cy1);
                        o11[c] = offsets->channel[c].at(cx1, cy1);
                    }
                }
                for (int x = from; x < to; ++x) {
                    const float tx = columns[size_t(x)].t;
                    const float alpha = (a00 * (1.0f - tx) + a10 * tx) * (1.0f - ty)
                                      + (a01 * (1.0f - tx) + a11 * tx) * ty;
                    if (!(alpha > 0.0f))
                        continue;
                    const float a = std::min(1.0f, alpha);
                    const QRgb e = source[x];
                    const int r = qRed(e), g = qGreen(e), bl = qBlue(e);
                    ++count;
                    if (offsets) {
                        float add[3];
                        for (int c = 0; c < 3; ++c)
                            add[c] = (o00[c] * (1.0f - tx) + o10[c] * tx) * (1.0f - ty)
                                   + (o01[c] * (1.0f - tx) + o11[c] * tx) * ty;
                        blendBounded(x, a, k, e, add);
                        continue;
                    }
                    // Most treated pixels: inside a region, no channel clipped
                    // or below the dark floor. They are the rounded curve itself.
                    if (a == 1.0f) {
                        if (!(bounds[r] | bounds[g] | bounds[bl]))
                            target[x] = qRgb(table.channel[0][r], table.channel[1][g], table.channel[2][bl]);
                        else
                            target[x] = wholeBounded(x, k, e);
                        maskRow[x] = 255;
                    } else {
                        const float none[3] = {0.0f, 0.0f, 0.0f};
                        blendBounded(x, a, k, e, none);
                    }
                }
            }
        }
        written += count;
    });
    return written.load();
}
