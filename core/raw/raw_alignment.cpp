#include "core/raw/raw_alignment.h"

#include "core/common/parallel_rows.h"

#include <KorvoHDRMerge.h>

#include <algorithm>
#include <cmath>

namespace korvohdr {

namespace {

// One grey pixel per 2 x 2 cell: the cell's light above black on a square
// root scale (the alignment thresholds at percentiles, so only the order of
// the values and the spacing of the noise around the median matter).
QImage cellGreys(const RawFrameInfo& info, const RawMosaic& mosaic)
{
    const int w = mosaic.width / 2, h = mosaic.height / 2;
    QImage grey(w, h, QImage::Format_RGB32);
    if (grey.isNull())
        return grey;
    float range = 0.f, black = 0.f;
    for (int k = 0; k < 4; ++k) {
        range += info.white - info.black[size_t(k)];
        black += info.black[size_t(k)];
    }
    const float toUnit = 1.f / range;
    parallelForRows(h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const std::uint16_t* a = mosaic.row(2 * y);
            const std::uint16_t* b = mosaic.row(2 * y + 1);
            auto* out = reinterpret_cast<QRgb*>(grey.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const float sum = float(a[2 * x]) + float(a[2 * x + 1]) + float(b[2 * x]) + float(b[2 * x + 1]);
                const float unit = std::clamp((sum - black) * toUnit, 0.f, 1.f);
                const int g = int(255.f * std::sqrt(unit) + 0.5f);
                out[x] = qRgb(g, g, g);
            }
        }
    });
    return grey;
}

} // namespace

bool alignRawFrames(const RawBracket& bracket, QList<QPoint>& offsets, QString& error)
{
    QList<QImage> greys;
    for (size_t k = 0; k < bracket.mosaics.size(); ++k) {
        greys.append(cellGreys(bracket.infos[k], bracket.mosaics[k]));
        if (greys.last().isNull()) {
            error = QStringLiteral("Not enough memory to align the raw frames.");
            return false;
        }
    }
    QList<QPoint> cells;
    if (!KorvoHDRMerge::estimateOffsets(greys, KorvoHDRMergeOptions(false, true), cells, error))
        return false;
    offsets.clear();
    for (const QPoint& p : cells)
        offsets.append(2 * p);
    return true;
}

} // namespace korvohdr
