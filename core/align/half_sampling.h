#ifndef KORVOHDR_HALF_SAMPLING_H
#define KORVOHDR_HALF_SAMPLING_H

#include "KorvoHDRGlobal.h"

#include <vector>

// The pyramid is made the way QImage::scaled(qRound(w / 2.0), qRound(h / 2.0),
// Qt::IgnoreAspectRatio, Qt::FastTransformation) makes it. That nearest-neighbour
// sampling steps through the source in 12-bit fixed point, starting half a step
// in, with step = int(4096 / (half / size)): 8 pixels halve to 1, 3, 5, 7 but 101
// to 0, 2, ..., 100, and exact centre sampling differs from it for many sizes.
// Each axis is sampled on its own; the tests hold both facts against Qt.

// Length of a side after one halving: qRound(size / 2.0).
KORVOHDRCORE_EXPORT int halvedLength(int size);

// For each position of the halved side, the source position it copies.
KORVOHDRCORE_EXPORT std::vector<int> halfSampleIndices(int size);

#endif // KORVOHDR_HALF_SAMPLING_H
