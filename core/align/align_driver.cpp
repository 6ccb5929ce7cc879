#include "core/align/mtb_align.h"

#include <algorithm>

int alignmentLevels(int width, int height)
{
    const int smaller = std::min(width, height);
    int log2 = -1;
    for (unsigned m = unsigned(smaller); m != 0; m >>= 1)
        ++log2;
    return std::max(0, log2 - 6);
}

void alignExposures(bool useGpu, QList<QImage*>& images)
{
    alignExposures(useGpu, images, nullptr);
}

bool alignExposures(bool useGpu, QList<QImage*>& images, QVector<QPoint>* chainedOffsets)
{
    const int n = int(images.size());
    if (chainedOffsets)
        *chainedOffsets = QVector<QPoint>(n, QPoint(0, 0));
    if (n < 2)
        return true;

    const int levels = alignmentLevels(images[0]->width(), images[0]->height());

    // Every pair is estimated on the untranslated exposures first.
    QVector<QPoint> pairOffsets(n - 1);
    for (int i = 0; i + 1 < n; ++i) {
        int dx = 0;
        int dy = 0;
        estimatePairShift(useGpu, *images[i], *images[i + 1], levels, dx, dy, kMtbPercentile);
        pairOffsets[i] = QPoint(dx, dy);
    }

    QPoint chained(0, 0);
    for (int k = 1; k < n; ++k) {
        chained += pairOffsets[k - 1];
        if (chainedOffsets)
            (*chainedOffsets)[k] = chained;
        QImage* translated = translateImage(*images[k], chained.x(), chained.y());
        if (!translated)
            return false;
        delete images[k];
        images[k] = translated;
    }
    return true;
}
