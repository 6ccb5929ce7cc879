#ifndef KORVOHDR_EXPOSURE_RATIOS_H
#define KORVOHDR_EXPOSURE_RATIOS_H

// The frames' relative exposures as the photosites show them. A camera's
// metadata gives nominal shutter times (1/640 s for what may be 1/655 s), and a
// few percent off between two frames shows as a seam where the merge passes
// from one to the other; the ratio of two frames' values over the photosites
// both show well says what it really was.

#include "core/raw/raw_bracket.h"

#include <QtCore/QPoint>

namespace korvohdr {

// Refines bracket.relativeExposures in place, frame by frame from the
// darkest, where enough photosites (away from black and white, the same in
// both frames) tell, and the metadata's ratio is not more than a quarter off.
void refineRelativeExposures(RawBracket& bracket, const QList<QPoint>& offsets);

} // namespace korvohdr

#endif // KORVOHDR_EXPOSURE_RATIOS_H
