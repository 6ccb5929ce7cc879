/*
 * Estimates one pair's whole-pixel shift. Both grey images are allocated first and then filled,
 * each with its own threshold at `percentile`. The CPU or GPU search then runs over `levels`
 * halvings with the kMtbNoise band, and writes the shift into dx and dy.
 */
#include "core/align/mtb_align.h"

#include "core/align/bit_pyramid.h"
#include "core/gpu/gpu_search.h"

#include <cstdint>

void estimatePairShift(bool useGpu, const QImage& reference, const QImage& moving, int levels,
                       int& dx, int& dy, double percentile)
{
    QImage grey1 = newGreyImage(reference.width(), reference.height());
    QImage grey2 = newGreyImage(moving.width(), moving.height());
    if (grey1.isNull() || grey2.isNull()) { // out of memory: no shift rather than a guess
        dx = 0;
        dy = 0;
        return;
    }
    const int threshold1 = greyImageAndThreshold(reference, grey1, percentile);
    const int threshold2 = greyImageAndThreshold(moving, grey2, percentile);
    if (useGpu)
        searchShiftGpu(grey1, threshold1, grey2, threshold2, kMtbNoise, levels, dx, dy);
    else
        searchShiftCpu(grey1, threshold1, grey2, threshold2, kMtbNoise, levels, dx, dy);
}
