#include "core/deghost/region_blend.h"

#include "core/common/parallel_rows.h"
#include "core/deghost/motion_cells.h"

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

qint64 blendRegions(const FeatheredRegions& regions, const QVector<int>& regionExposures,
                    const std::vector<ExposureView>& exposures, const QVector<ToneCurve>& curves,
                    int cellSize, QImage& result, QImage& mask)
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

    uchar* const out = result.bits();
    const qsizetype outStride = result.bytesPerLine();
    uchar* const maskBits = mask.bits();
    const qsizetype maskStride = mask.bytesPerLine();
    std::atomic<qint64> written{0};
    // Pixel centres in cell coordinates: (x + 0.5) / s - 0.5.
    auto cellCoordinate = [s](int p, int cells, int& c0, int& c1, float& t) {
        const float f = (float(p) + 0.5f) / float(s) - 0.5f;
        const float floorF = std::floor(f);
        c0 = int(floorF);
        t = f - floorF;
        c1 = c0 + 1;
        c0 = std::max(0, std::min(cells - 1, c0));
        c1 = std::max(0, std::min(cells - 1, c1));
    };
    korvohdr::parallelForRows(height, [&](int y0, int y1) {
        qint64 count = 0;
        for (int y = y0; y < y1; ++y) {
            int cy0, cy1;
            float ty;
            cellCoordinate(y, gh, cy0, cy1, ty);
            const int firstCx = std::min(firstCell[size_t(cy0)], firstCell[size_t(cy1)]);
            const int lastCx = std::max(lastCell[size_t(cy0)], lastCell[size_t(cy1)]);
            if (lastCx < 0)
                continue;
            QRgb* target = reinterpret_cast<QRgb*>(out + y * outStride);
            uchar* maskRow = maskBits + y * maskStride;
            std::vector<CoveredRow> rows;
            for (const ExposureView& e : exposures)
                rows.push_back(e.row(y));
            const int xBegin = std::max(0, (firstCx - 1) * s);
            const int xEnd = std::min(width, (lastCx + 2) * s);
            for (int x = xBegin; x < xEnd; ++x) {
                int cx0, cx1;
                float tx;
                cellCoordinate(x, gw, cx0, cx1, tx);
                const float a00 = regions.alpha.at(cx0, cy0), a10 = regions.alpha.at(cx1, cy0);
                const float a01 = regions.alpha.at(cx0, cy1), a11 = regions.alpha.at(cx1, cy1);
                const float alpha = (a00 * (1.0f - tx) + a10 * tx) * (1.0f - ty)
                                  + (a01 * (1.0f - tx) + a11 * tx) * ty;
                if (!(alpha > 0.0f))
                    continue;
                int label = regions.label.at(cx0, cy0);
                if (!label) label = regions.label.at(cx1, cy0);
                if (!label) label = regions.label.at(cx0, cy1);
                if (!label) label = regions.label.at(cx1, cy1);
                const int k = regionExposures[label];
                const CoveredRow& row = rows[size_t(k)];
                if (!row.covers(x))
                    continue;
                const QRgb e = row.at(x);
                const QRgb m = target[x];
                const ToneCurve& curve = curves[k];
                const float a = std::min(1.0f, alpha);
                const int ev[3] = {qRed(e), qGreen(e), qBlue(e)};
                const int mv[3] = {qRed(m), qGreen(m), qBlue(m)};
                int v[3];
                for (int c = 0; c < 3; ++c) {
                    const float blended = a * curve.map(c, ev[c]) + (1.0f - a) * float(mv[c]);
                    v[c] = std::max(0, std::min(255, int(std::lround(blended))));
                }
                target[x] = qRgb(v[0], v[1], v[2]);
                maskRow[x] = uchar(std::max(1L, std::lround(a * 255.0f)));
                ++count;
            }
        }
        written += count;
    }, 16);
    return written.load();
}
