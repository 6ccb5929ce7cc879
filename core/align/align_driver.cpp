/*
 * Drives pairwise alignment. It picks how many pyramid halvings an image size allows, chains each
 * neighbouring pair's shift onto the first exposure, and translates each later exposure by its
 * chained offset, replacing it in the list.
 */
#include "core/align/mtb_align.h"

#include <algorithm>

int alignmentLevels(int width, int height)
{
    const int smaller = std::min(width, height);
    int log2 = -1;
    for (unsigned m = unsigned(smaller); m != 0; m >>= 1)
        ++log2;
    // log2 ends as floor(log2(smaller side)): for 1000 x 1500 it is 9, giving 3 levels; sides
    // under 128, and a side of 0, give 0.
    return std::max(0, log2 - 6);
}

void alignExposures(bool useGpu, QList<QImage*>& images)
{
    alignExposures(useGpu, images, nullptr);
}

QVector<QPoint> estimateChainedOffsets(bool useGpu, const QList<QImage*>& images)
{
    const int n = int(images.size());
    QVector<QPoint> chained(n, QPoint(0, 0));
    if (n < 2)
        return chained;
    const int levels = alignmentLevels(images[0]->width(), images[0]->height());
    for (int i = 0; i + 1 < n; ++i) {
        int dx = 0;
        int dy = 0;
        estimatePairShift(useGpu, *images[i], *images[i + 1], levels, dx, dy, kMtbPercentile);
        // Offsets add up: pair shifts (2, 0) then (1, -1) put exposure 2 at (3, -1).
        chained[i + 1] = chained[i] + QPoint(dx, dy);
    }
    return chained;
}

bool alignExposures(bool useGpu, QList<QImage*>& images, QVector<QPoint>* chainedOffsets)
{
    const QVector<QPoint> offsets = estimateChainedOffsets(useGpu, images);
    if (chainedOffsets)
        *chainedOffsets = offsets;
    for (int k = 1; k < int(images.size()); ++k) {
        QImage* translated = translateImage(*images[k], offsets[k].x(), offsets[k].y());
        if (!translated)
            return false;
        // Exposure 0 is never moved. Each replaced image is deleted. If a translation fails, the
        // images already replaced stay in the list and false is returned.
        delete images[k];
        images[k] = translated;
    }
    return true;
}
