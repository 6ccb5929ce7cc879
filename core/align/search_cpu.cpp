/*
 * Packs both grey images into bit pyramids, each at its own threshold with the noise band, and
 * searches them coarse to fine. If either pyramid fails to build, the shift is (0, 0).
 */
#include "core/align/mtb_align.h"

#include "core/align/bit_pyramid.h"

void searchShiftCpu(const QImage& grey1, int threshold1, const QImage& grey2, int threshold2,
                    int noise, int level, int& dx, int& dy)
{
    const BitPyramid reference = buildBitPyramid(grey1, threshold1, noise, level);
    const BitPyramid moving = buildBitPyramid(grey2, threshold2, noise, level);
    if (reference.empty() || moving.empty()) {
        // Out of memory: no shift rather than a guess.
        dx = 0;
        dy = 0;
        return;
    }
    searchBitPyramids(reference, moving, dx, dy);
}
