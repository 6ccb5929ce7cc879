#include "core/align/mtb_align.h"

#include "core/gpu/gpu_search.h"

void estimatePairShift(bool useGpu, const QImage& reference, const QImage& moving, int levels,
                       int& dx, int& dy, double percentile)
{
    const QImage grey1 = greyImage(reference);
    const QImage grey2 = greyImage(moving);
    const int threshold1 = greyThreshold(grey1, percentile);
    const int threshold2 = greyThreshold(grey2, percentile);
    if (useGpu)
        searchShiftGpu(grey1, threshold1, grey2, threshold2, kMtbNoise, levels, dx, dy);
    else
        searchShiftCpu(grey1, threshold1, grey2, threshold2, kMtbNoise, levels, dx, dy);
}
