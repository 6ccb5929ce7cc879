#include "core/gpu/gpu_search.h"

#include "core/align/mtb_align.h"

// No GPU module is built yet: the search runs on the CPU, which gives the same answer.
void searchShiftGpu(const QImage& grey1, int threshold1, const QImage& grey2, int threshold2,
                    int noise, int level, int& dx, int& dy)
{
    searchShiftCpu(grey1, threshold1, grey2, threshold2, noise, level, dx, dy);
}
