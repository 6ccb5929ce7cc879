#ifndef KORVOHDR_ALIGN_CPU_H
#define KORVOHDR_ALIGN_CPU_H

// The CPU backend's alignment: median-threshold bitmaps of each exposure,
// packed 64 pixels a word into a pyramid (bit_pyramid.h), and each
// neighbouring pair searched coarse to fine by the rules of
// core/common/mtb_search.h.

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QVector>
#include <QtGui/QImage>

// The chained offset of every exposure (32-bit words, one size) onto the
// first; entry 0 is (0, 0). Each exposure's grey image, threshold and bit
// pyramid are made once, though the middle exposures belong to two pairs; the
// pair offsets are summed from the first exposure on. When memory runs out
// every offset is (0, 0): no shift rather than a guess.
QVector<QPoint> estimateOffsetsCpu(const QList<QImage>& exposures);

#endif // KORVOHDR_ALIGN_CPU_H
