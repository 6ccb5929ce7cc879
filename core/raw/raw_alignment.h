#ifndef KORVOHDR_RAW_ALIGNMENT_H
#define KORVOHDR_RAW_ALIGNMENT_H

// Alignment of raw frames by whole pairs of photosites: each 2 x 2 cell of
// the mosaic becomes one grey pixel, the library's alignment runs on those
// half-size pictures, and its offsets are doubled, so that a red photosite
// always lands on a red one.

#include "core/raw/raw_bracket.h"

#include <QtCore/QPoint>

namespace korvohdr {

// Offsets (even, in photosites) of each frame onto the first, as the merge
// report gives them: frame k's photosite (x - dx, y - dy) lands on (x, y).
bool alignRawFrames(const RawBracket& bracket, QList<QPoint>& offsets, QString& error);

} // namespace korvohdr

#endif // KORVOHDR_RAW_ALIGNMENT_H
