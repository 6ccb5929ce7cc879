#ifndef KORVOHDR_TONE_OFFSET_H
#define KORVOHDR_TONE_OFFSET_H

#include "core/deghost/cell_grid.h"
#include "core/deghost/exposure_view.h"
#include "core/deghost/motion_regions.h"
#include "core/deghost/region_fill.h"

#include <QtCore/QVector>

#include <vector>

// The predictions between exposures hold for the whole picture; a place may
// differ from them (a lens's fall-off, a phone's local tone mapping, a
// colour that one exposure clips). What a region's fill misses of the merge
// at its edge is measured per channel on the ring of cells around it (where
// the region's exposure reads every channel above the dark floor: another
// thing beside the region, which it reads black, does not set the tone) and
// on the feather's cells (those close to the fill, where the thing does not
// reach), and spread over the region smoothly (pull-push over a pyramid of
// cells): added to the fill, it meets the merge at the region's edge, so no
// step shows, and carries the local tone inside.
struct ToneOffsets
{
    AlphaGrid channel[3]; // red, green, blue; per cell, in levels
};

ToneOffsets measureToneOffsets(const FeatheredRegions& regions, const QVector<int>& regionExposures,
                               const std::vector<ExposureView>& exposures, const RegionFill& fill,
                               int cellSize, const QImage& merged);

#endif // KORVOHDR_TONE_OFFSET_H
