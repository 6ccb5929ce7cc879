#ifndef KORVOHDR_REFERENCE_LITERAL_ALIGN_H
#define KORVOHDR_REFERENCE_LITERAL_ALIGN_H

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QVector>
#include <QtGui/QImage>

namespace reference {

// Median-threshold-bitmap alignment exactly as it is defined, on one thread:
// grey images per pair, a cumulative histogram in doubles, QImage::scaled
// (nearest neighbour) for every pyramid level, one byte per bitmap pixel,
// shifted copies filled with 0, a difference bitmap and its byte sum per
// candidate. The fewest differences win; among the candidates tied for the
// fewest the unshifted one (the coarse offset) wins, otherwise the first in
// candidate order. (Before, the first of the tied candidates won even when the
// unshifted one was among them, and only a level whose nine counts were all
// equal kept the coarse offset: identical pictures of a few pixels then came
// out shifted.)

// Pyramid halvings for a w x h bracket.
int literalLevels(int width, int height);

// Format_Indexed8 grey image of a 32-bit exposure, grey = (11 R + 16 G + 5 B) >> 5.
QImage literalGreyImage(const QImage& exposure);

// The first grey level whose cumulative histogram fraction reaches `percentile`.
int literalThreshold(const QImage& grey, double percentile);

// The recursive search of one level; grey1 belongs to the reference exposure.
void literalSearchShift(const QImage& grey1, int threshold1, const QImage& grey2,
                        int threshold2, int noise, int level, int& dx, int& dy);

// Offset that lines `moving` up with `reference` (both 32-bit exposures).
void literalPairShift(const QImage& reference, const QImage& moving, int levels, int& dx,
                      int& dy);

// Chained offsets of every exposure onto exposure 0 (entry 0 is (0, 0)).
QVector<QPoint> literalChainedOffsets(const QList<QImage>& exposures);

// Format_ARGB32 copy of `source` moved by (dx, dy), uncovered pixels 0.
QImage literalTranslate(const QImage& source, int dx, int dy);

} // namespace reference

#endif // KORVOHDR_REFERENCE_LITERAL_ALIGN_H
