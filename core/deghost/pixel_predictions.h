#ifndef KORVOHDR_PIXEL_PREDICTIONS_H
#define KORVOHDR_PIXEL_PREDICTIONS_H

#include "core/deghost/cell_grid.h"
#include "core/deghost/exposure_view.h"

#include <cstdint>
#include <vector>

// What every exposure would show at a pixel given what another shows there,
// per channel: learnt from the still parts of the scene (the centre pixel of
// every still cell) as the median of the one for each value of the other,
// non-decreasing. A moving region is filled with what its exposure shows,
// and each other exposure's reading there is what it predicts.
class PixelPredictions
{
public:
    PixelPredictions() = default;
    // `still` marks the cells whose centre pixels may be sampled.
    PixelPredictions(const std::vector<ExposureView>& exposures, const ByteGrid& still, int cellSize,
                     int width, int height);

    std::uint8_t predict(int from, int to, int channel, int value) const
    {
        return m_table[((size_t(from) * size_t(m_count) + size_t(to)) * 3 + size_t(channel)) * 256
                       + size_t(value)];
    }

    // The whole curve of predict(from, to, channel, ·), 256 entries.
    const std::uint8_t* curve(int from, int to, int channel) const
    {
        return m_table.data() + ((size_t(from) * size_t(m_count) + size_t(to)) * 3 + size_t(channel)) * 256;
    }

private:
    int m_count = 0;
    std::vector<std::uint8_t> m_table;
};

#endif // KORVOHDR_PIXEL_PREDICTIONS_H
