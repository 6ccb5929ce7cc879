#ifndef KORVOHDR_ALIGN_CPU_H
#define KORVOHDR_ALIGN_CPU_H

// The CPU backend's alignment: median-threshold bitmaps of each exposure,
// packed 64 pixels a word into a pyramid (bit_pyramid.h), and each
// neighbouring pair searched coarse to fine by the rules of
// core/common/mtb_search.h.

#include "core/align/bit_pyramid.h"
#include "core/align/kept_alignment.h"

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QVector>
#include <QtGui/QImage>

// The chained offset of every exposure (32-bit words, one size) onto the
// first; entry 0 is (0, 0). Each exposure's grey image, threshold and bit
// pyramid are made once, though the middle exposures belong to two pairs; the
// pair offsets are summed from the first exposure on. When memory runs out
// every offset is (0, 0): no shift rather than a guess.
// Pyramids made ahead (prepared_pyramids.h) are taken instead of built.
// With `greys`, each exposure's grey image is kept there for a later step
// (null for an exposure whose pyramid came made ahead; the list left empty
// when memory runs out), each in its own buffer. With `kept`, the pyramids,
// their thresholds and the pairs' walks are put there (left empty when
// memory runs out).
QVector<QPoint> estimateOffsetsCpu(const QList<QImage>& exposures, QList<QImage>* greys = nullptr,
                                   KeptAlignment* kept = nullptr);

// The part of the search that concerns one exposure alone: its grey image
// (written into `grey`, made anew unless it already has the exposure's size),
// threshold (put in `threshold` when given) and bit pyramid with `levels`
// halvings. Empty when memory runs out.
BitPyramid exposureBitPyramid(const QImage& exposure, int levels, QImage& grey,
                              int* threshold = nullptr);

#endif // KORVOHDR_ALIGN_CPU_H
