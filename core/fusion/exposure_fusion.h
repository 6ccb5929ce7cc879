#ifndef KORVOHDR_EXPOSURE_FUSION_H
#define KORVOHDR_EXPOSURE_FUSION_H

// Multi-scale exposure fusion: per-pixel weights from local contrast,
// saturation and well-exposedness, blended over Laplacian pyramids.

#include "core/common/bracket_placement.h"

#include <QtCore/QList>
#include <QtGui/QImage>

// What ghost removal asks of the fusion before blending: where `exclusive`
// (Format_Grayscale8, the result's size) is not 255, only that exposure's
// weight counts there. Null: every exposure counts everywhere.
struct FusionGuide
{
    QImage exclusive;
};

// Fuses `exposures` (all of the result's size; 32-bit words, or 16-bit
// pictures for a Format_RGBX64 result) placed by `placement` into `result`
// (Format_RGB32 or Format_RGBX64, allocated by the caller). Runs on every
// core. Returns false, with `result` unspecified, only when memory runs out.
bool fuseExposures(const QList<const QImage*>& exposures, const BracketPlacement& placement,
                   const FusionGuide& guide, QImage& result);

#endif // KORVOHDR_EXPOSURE_FUSION_H
