#ifndef KORVOHDR_FUSION_PYRAMID_H
#define KORVOHDR_FUSION_PYRAMID_H

// The band-wise pyramids of exposure fusion.
//
// The finest levels are never held whole: the picture is made in bands of
// rows, and each band computes the few finest levels it needs (its rows and
// the margin their filters reach) from the exposures themselves, blends
// each level's detail and holds it packed (level 0's in the result's own
// pixels, the others whole). The coarse levels, from level kLocalLevels up,
// are small and are held whole: the same pass builds them, and once they are
// fused, their picture is expanded down to the result, adding each level's
// detail and clamping at each. Every pixel of every level is computed
// by the same operations whatever the bands are, so any band height gives
// the same bits as one band over the whole picture.

#include "core/fusion/exposure_fusion.h"
#include "core/fusion/fusion_tuning.h"

// fuseExposures with explicit knobs, band height (rows of the result; 0
// picks it from a memory budget) and width of the strips of columns in which
// the finest level is made (0 picks it from the cache's size; the bits are
// the same). Throws std::bad_alloc when memory runs out.
void fuseExposuresInBands(const QList<const QImage*>& exposures, const BracketPlacement& placement,
                          const FusionGuide& guide, const FusionTuning& tuning, int bandRows,
                          QImage& result, int stripColumns = 0);

#endif // KORVOHDR_FUSION_PYRAMID_H
