#ifndef KORVOHDR_PREDICTION_OFFSETS_H
#define KORVOHDR_PREDICTION_OFFSETS_H

#include "core/deghost/cell_grid.h"
#include "core/deghost/exposure_view.h"
#include "core/deghost/motion_regions.h"
#include "core/deghost/pixel_predictions.h"

#include <QtCore/QVector>

#include <vector>

class RegionFill;

// The predictions between exposures are learnt over the whole picture; a
// place may read a few levels off them (a phone's local tone mapping, a
// lens's fall-off). Where a region's fill keeps an exposure's own reading in
// one cell and predicts it in the next, that difference would show as a
// step at every cell. So, per exposure and channel, what the exposure reads
// above what the shown one predicts for it is measured on the cells where
// the two agree (the same content, so only tone differs) and spread over
// the cells where they do not (pull-push); a prediction is moved by it,
// interpolated between cell centres. It is a tone, never a texture: the
// predicted place still shows the shown exposure's content.
class PredictionOffsets
{
public:
    PredictionOffsets() = default;
    PredictionOffsets(const FeatheredRegions& regions, const QVector<int>& regionExposures,
                      const std::vector<ExposureView>& exposures, const PixelPredictions& predictions,
                      const RegionFill& fill, int cellSize, int width, int height);

    bool isEmpty() const { return m_grids.empty(); }
    // In levels, at pixel (x, y), for a prediction from `shown` into
    // `exposure`. Inline: the fill asks per pixel, channel and predicted
    // exposure.
    float at(int shown, int exposure, int channel, int x, int y) const;

    // Where a pixel lies between the box's cell centres along one axis.
    struct Span
    {
        int c0 = 0;
        int c1 = 0;
        float t = 0.0f;
    };
    // Where pixel (x, y) lies, for reading several offsets there.
    struct Place
    {
        Span x;
        Span y;
    };
    Place placeOf(int x, int y) const;
    float at(int shown, int exposure, int channel, const Place& place) const;

private:
    static Span spanOf(int p, int cellSize, int origin, int cells);

    int m_count = 0;
    int m_cellSize = 1;
    int m_left = 0;
    int m_top = 0;
    int m_boxWidth = 0; // every grid's
    int m_boxHeight = 0;
    std::vector<AlphaGrid> m_grids; // (shown * count + exposure) * 3 + channel, over a box of cells
    // Every column's and row's span, worked out once: the fill asks for an
    // offset per pixel, channel and predicted exposure.
    std::vector<Span> m_columns;
    std::vector<Span> m_rows;
};

inline PredictionOffsets::Place PredictionOffsets::placeOf(int x, int y) const
{
    Place place;
    if (m_grids.empty())
        return place;
    place.x = x >= 0 && size_t(x) < m_columns.size() ? m_columns[size_t(x)] : spanOf(x, m_cellSize, m_left, m_boxWidth);
    place.y = y >= 0 && size_t(y) < m_rows.size() ? m_rows[size_t(y)] : spanOf(y, m_cellSize, m_top, m_boxHeight);
    return place;
}

inline float PredictionOffsets::at(int shown, int exposure, int channel, const Place& place) const
{
    if (m_grids.empty())
        return 0.0f;
    const AlphaGrid& grid = m_grids[(size_t(shown) * size_t(m_count) + size_t(exposure)) * 3 + size_t(channel)];
    if (grid.cells.empty())
        return 0.0f;
    const int x0 = place.x.c0, x1 = place.x.c1, y0 = place.y.c0, y1 = place.y.c1;
    const float tx = place.x.t, ty = place.y.t;
    return (grid.at(x0, y0) * (1.0f - tx) + grid.at(x1, y0) * tx) * (1.0f - ty)
         + (grid.at(x0, y1) * (1.0f - tx) + grid.at(x1, y1) * tx) * ty;
}

inline float PredictionOffsets::at(int shown, int exposure, int channel, int x, int y) const
{
    return at(shown, exposure, channel, placeOf(x, y));
}

#endif // KORVOHDR_PREDICTION_OFFSETS_H
