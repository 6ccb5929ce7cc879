/*
 * Wraps banded fusion so that running out of memory returns false; an empty bracket or a null
 * result returns true untouched.
 */
#include "core/fusion/exposure_fusion.h"

#include "core/fusion/fusion_pyramid.h"

#include <new>

bool fuseExposures(const QList<const QImage*>& exposures, const BracketPlacement& placement,
                   const FusionGuide& guide, QImage& result)
{
    if (exposures.isEmpty() || result.isNull())
        return true;
    try {
        fuseExposuresInBands(exposures, placement, guide, FusionTuning(), 0, result);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
