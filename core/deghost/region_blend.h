#ifndef KORVOHDR_REGION_BLEND_H
#define KORVOHDR_REGION_BLEND_H

#include "core/deghost/cell_greys.h"
#include "core/deghost/motion_regions.h"
#include "core/deghost/region_fill.h"
#include "core/deghost/tone_offset.h"

#include <QtCore/QVector>

// Share of a region's cells in which an exposure must be well exposed (neither
// too dark nor clipped) for the reference to be kept there.
constexpr double kReferenceWellExposedShare = 0.9;

// The exposure each region (1 .. count; entry 0 unused) shows: the reference
// where it is well exposed over the region's fully treated cells, otherwise the
// well-exposed exposure nearest to it, and when none is, the exposure well
// exposed over most of them.
QVector<int> chooseRegionExposures(const FeatheredRegions& regions, const ByteGrid& treated,
                                   const std::vector<ExposureCells>& cells, int reference);

// Writes every pixel of `result` whose feather alpha (the cell alphas
// interpolated bilinearly between cell centres) is above 0 as
// alpha * (fill + offset) + (1 - alpha) * merge, rounded: the fill of the
// region's exposure (region_fill.h), moved by the region's local offset
// (interpolated like the alpha; none without `offsets`). Pixels the shown
// exposure does not cover keep the merge; nothing else is touched. `mask`
// (Format_Grayscale8, zero-filled) gets alpha * 255 (at least 1) where a
// pixel was written. Returns the number of pixels written.
qint64 blendRegions(const FeatheredRegions& regions, const QVector<int>& regionExposures,
                    const std::vector<ExposureView>& exposures, const RegionFill& fill,
                    const ToneOffsets* offsets, int cellSize, QImage& result, QImage& mask);

// For a fusion: at every pixel of the regions (feather included) each
// exposure whose reading the fill replaces in the cells around it gets what
// the shown exposure predicts for it, as far as those cells replace it
// (bilinearly, so that no cell's edge shows), written through `mended`
// (views of writable copies, placed as `exposures`). The bracket so mended
// shows each region's content alike in every exposure.
void mendExposures(const FeatheredRegions& regions, const QVector<int>& regionExposures,
                   const std::vector<ExposureView>& exposures, const RegionFill& fill, int cellSize,
                   int width, int height, const std::vector<ExposureView>& mended);

// Writes alpha * treated + (1 - alpha) * result, rounded, at every pixel of
// `result` whose feather alpha (as blendRegions reads it) is above 0, and
// alpha * 255 (at least 1) into `mask`; returns the number of pixels written.
qint64 blendTreated(const FeatheredRegions& regions, int cellSize, const QImage& treated, QImage& result,
                    QImage& mask);

#endif // KORVOHDR_REGION_BLEND_H
