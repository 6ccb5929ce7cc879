#ifndef KORVOHDR_PREDICTION_OFFSETS_H
#define KORVOHDR_PREDICTION_OFFSETS_H

#include "core/deghost/cell_grid.h"
#include "core/deghost/exposure_view.h"
#include "core/deghost/motion_regions.h"
#include "core/deghost/pixel_predictions.h"

#include <QtCore/QVector>

#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class RegionFill;

// Leaves a vector's new elements unset: for storage written whole, or read
// only where written, whose clearing would cost about as much as the pass
// that fills it.
template <typename T>
struct UnsetAllocator : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <typename U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <typename T>
using UnsetVector = std::vector<T, UnsetAllocator<T>>;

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
    // All three channels' offsets at once into out[0..2] (out[3] is
    // scratch); each exactly what at() gives.
    void atAll(int shown, int exposure, const Place& place, float out[4]) const;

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
    // Per pair (shown * count + exposure), the three channels' grids
    // interleaved, four floats a cell (the fourth 0): one place reads all
    // three from the same words. Empty where the pair has no grids.
    std::vector<UnsetVector<float>> m_interleaved;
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

inline void PredictionOffsets::atAll(int shown, int exposure, const Place& place, float out[4]) const
{
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    if (m_interleaved.empty())
        return;
    const UnsetVector<float>& grid = m_interleaved[size_t(shown) * size_t(m_count) + size_t(exposure)];
    if (grid.empty())
        return;
    const size_t w = size_t(m_boxWidth);
    const float* g00 = grid.data() + (size_t(place.y.c0) * w + size_t(place.x.c0)) * 4;
    const float* g10 = grid.data() + (size_t(place.y.c0) * w + size_t(place.x.c1)) * 4;
    const float* g01 = grid.data() + (size_t(place.y.c1) * w + size_t(place.x.c0)) * 4;
    const float* g11 = grid.data() + (size_t(place.y.c1) * w + size_t(place.x.c1)) * 4;
    const float tx = place.x.t, ty = place.y.t;
    const float sx = 1.0f - tx, sy = 1.0f - ty;
#if defined(__SSE2__)
    // The four channels side by side, the same operations in the same order
    // (the loop below did not vectorise: the fill asks this per predicted
    // exposure of every pixel).
    const __m128 across0 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(g00), _mm_set1_ps(sx)),
                                      _mm_mul_ps(_mm_loadu_ps(g10), _mm_set1_ps(tx)));
    const __m128 across1 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(g01), _mm_set1_ps(sx)),
                                      _mm_mul_ps(_mm_loadu_ps(g11), _mm_set1_ps(tx)));
    _mm_storeu_ps(out, _mm_add_ps(_mm_mul_ps(across0, _mm_set1_ps(sy)), _mm_mul_ps(across1, _mm_set1_ps(ty))));
#else
    for (int c = 0; c < 4; ++c)
        out[c] = (g00[c] * sx + g10[c] * tx) * sy + (g01[c] * sx + g11[c] * tx) * ty;
#endif
}

inline float PredictionOffsets::at(int shown, int exposure, int channel, int x, int y) const
{
    return at(shown, exposure, channel, placeOf(x, y));
}

#endif // KORVOHDR_PREDICTION_OFFSETS_H
