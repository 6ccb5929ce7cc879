#include "core/merge/hdr_combine_cpu.h"

#include "core/common/parallel_rows.h"
#include "core/merge/hdr_weight.h"

#include <algorithm>
#include <vector>

namespace {

inline int truncateChannel(float sum, float weight)
{
    return std::min(255, int(sum / weight + kHdrTruncationTolerance));
}

void combineRow(const QRgb* const* rows, int n, int width, const float* weightOf, QRgb* out)
{
    for (int x = 0; x < width; ++x) {
        float r = 0.0f, g = 0.0f, b = 0.0f, w = 0.0f;
        for (int k = 0; k < n; ++k) {
            const QRgb p = rows[k][x];
            const int red = qRed(p), green = qGreen(p), blue = qBlue(p);
            const float weight =
                weightOf[std::max({red, green, blue}) + std::min({red, green, blue})];
            r += float(red) * weight;
            g += float(green) * weight;
            b += float(blue) * weight;
            w += weight;
        }
        out[x] = 0xFF000000u | QRgb(truncateChannel(r, w) << 16)
               | QRgb(truncateChannel(g, w) << 8) | QRgb(truncateChannel(b, w));
    }
}

} // namespace

void combineExposuresCpu(const QList<const QImage*>& exposures, QImage& result)
{
    const int n = int(exposures.size());
    const int width = result.width();
    const float* weightOf = hdrWeightTable();
    // Detach once here, not from the worker threads.
    uchar* const out = result.bits();
    const qsizetype outStride = result.bytesPerLine();
    korvohdr::parallelForRows(result.height(), [&](int y0, int y1) {
        std::vector<const QRgb*> rows(n);
        for (int y = y0; y < y1; ++y) {
            for (int k = 0; k < n; ++k)
                rows[k] = reinterpret_cast<const QRgb*>(exposures[k]->constScanLine(y));
            combineRow(rows.data(), n, width, weightOf, reinterpret_cast<QRgb*>(out + y * outStride));
        }
    });
}
