#ifndef KORVOHDR_PREPARED_PYRAMIDS_H
#define KORVOHDR_PREPARED_PYRAMIDS_H

// Bit pyramids made ahead of a merge: a program that reads a bracket file by
// file builds each exposure's pyramid as soon as it is decoded, while the
// next one still decodes, and the CPU search then finds it here instead of
// building it again. A pyramid is a pure function of the pixels and the
// number of levels, so the offsets are the same either way; it is found only
// for the very picture it was made from (QImage::cacheKey, which changes when
// the picture does). The store keeps a few pyramids (at most 512 MB), the
// oldest dropped first.

#include "core/align/bit_pyramid.h"
#include "core/align/kept_alignment.h"

#include <QtGui/QImage>

// Builds and keeps the pyramid of `exposure` (32-bit words) with `levels`
// halvings. Safe to call from several threads at once.
// Returns the full-size grey image the pyramid was made from (null when
// memory ran out), for callers that read the frame's greys for more than the
// alignment.
QImage preparePyramid(const QImage& exposure, int levels);

// Keeps `pyramid`, made elsewhere from the very pixels of `exposure` with
// `levels` halvings (while it was decoded, say), as preparePyramid() would.
void keepPreparedPyramid(const QImage& exposure, int levels, BitPyramid&& pyramid);
// The same with what else is known of it: the threshold it was packed at
// and, when counted, the histogram of the sampled rows.
void keepPreparedExposure(const QImage& exposure, int levels, AlignedExposure&& prepared);

// The pyramid kept for `exposure` with `levels` halvings, taken out of the
// store; empty when there is none.
BitPyramid takePreparedPyramid(const QImage& exposure, int levels);
AlignedExposure takePreparedExposure(const QImage& exposure, int levels);

#endif // KORVOHDR_PREPARED_PYRAMIDS_H
