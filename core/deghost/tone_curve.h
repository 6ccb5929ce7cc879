#ifndef KORVOHDR_TONE_CURVE_H
#define KORVOHDR_TONE_CURVE_H

#include "core/deghost/cell_grid.h"
#include "core/deghost/exposure_view.h"

#include <array>

// What the merge makes of each 8-bit value of one exposure, per channel:
// measured on still pixels (one at the centre of every cell outside the
// treated regions), the merge's mean for each value, made non-decreasing
// (pool-adjacent-violators, weighted by the pixel counts) and interpolated
// across values that no still pixel shows (towards 0 and 255 at the ends). A moving region taken from this
// exposure through its curve gets the tone of the merge around it.
struct ToneCurve
{
    std::array<std::array<float, 256>, 3> channel{}; // red, green, blue

    float map(int c, int value) const { return channel[size_t(c)][size_t(value)]; }
};

// `still` marks the cells whose centre pixels may be sampled.
ToneCurve measureToneCurve(const ExposureView& exposure, const QImage& merged,
                           const ByteGrid& still, int cellSize);

#endif // KORVOHDR_TONE_CURVE_H
