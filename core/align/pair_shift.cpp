#include "core/align/mtb_align.h"

#include "core/align/bit_pyramid.h"
#include "core/gpu/gpu_search.h"

#include <cstdint>

void estimatePairShift(bool useGpu, const QImage& reference, const QImage& moving, int levels,
                       int& dx, int& dy, double percentile)
{
    std::int64_t histogram1[256];
    std::int64_t histogram2[256];
    const QImage grey1 = greyImageWithHistogram(reference, histogram1);
    const QImage grey2 = greyImageWithHistogram(moving, histogram2);
    const std::int64_t pixels = std::int64_t(reference.width()) * std::int64_t(reference.height());
    if (grey1.isNull() || grey2.isNull()) { // out of memory: no shift rather than a guess
        dx = 0;
        dy = 0;
        return;
    }
    const int threshold1 = thresholdFromHistogram(histogram1, pixels, percentile);
    const int threshold2 = thresholdFromHistogram(histogram2, pixels, percentile);
    if (useGpu)
        searchShiftGpu(grey1, threshold1, grey2, threshold2, kMtbNoise, levels, dx, dy);
    else
        searchShiftCpu(grey1, threshold1, grey2, threshold2, kMtbNoise, levels, dx, dy);
}
