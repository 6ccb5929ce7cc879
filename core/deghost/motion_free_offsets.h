#ifndef KORVOHDR_MOTION_FREE_OFFSETS_H
#define KORVOHDR_MOTION_FREE_OFFSETS_H

// The whole-pixel translation search run again with the moving regions left
// out. A thing that only one exposure shows takes part in the search like the
// scenery, and where it has strong edges of its own it can pull its exposure
// several pixels off (a patch of night sky over a lit building). Once ghost
// removal knows where things moved, each neighbouring pair is searched as the
// alignment searches it (the same bitmaps, pyramid and walk) with those places
// excluded from the comparison in both exposures.

#include "core/align/kept_alignment.h"

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QVector>
#include <QtGui/QImage>

// The chained offsets of `exposures` (32-bit words, one size) searched with
// the pixels that `motionMask` (Format_Grayscale8 of their size, in the
// result's frame: nonzero moved) marks left out; exposure k is seen by the
// mask where `offsets` put it. Each exposure's threshold is the median of its
// pixels that are kept, and the excluded ones read as that threshold, which
// the bitmaps leave out of every count. `offsets` as they are when nothing is
// masked, the mask does not fit or memory runs out. With `kept`, what the
// alignment made of these exposures (estimateOffsetsCpu()) is used where it
// gives the same bitmaps and counts, for the same offsets.
QVector<QPoint> offsetsAroundMotion(const QList<const QImage*>& exposures, const QVector<QPoint>& offsets,
                                    const QImage& motionMask, const KeptAlignment* kept = nullptr);

#endif // KORVOHDR_MOTION_FREE_OFFSETS_H
