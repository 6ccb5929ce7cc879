#ifndef KORVOHDR_MTB_ALIGN_H
#define KORVOHDR_MTB_ALIGN_H

// Median-threshold-bitmap alignment of a bracket: the whole-pixel translation
// between neighbouring exposures, searched coarse to fine over a pyramid of
// grey images, chained onto the first exposure.

#include "KorvoHDRGlobal.h"

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QVector>
#include <QtGui/QImage>

// Half-width of the band of grey levels around the median that is excluded.
constexpr int kMtbNoise = 4;
// Histogram fraction that defines the threshold.
constexpr double kMtbPercentile = 0.5;

// Number of pyramid halvings for a w x h bracket: max(0, floor(log2(min(w, h))) - 6).
// Both sides must be at least 1.
KORVOHDRCORE_EXPORT int alignmentLevels(int width, int height);

// Grey image (Format_Indexed8, 256 grey entries) of a 32-bit exposure,
// grey = (11 R + 16 G + 5 B) >> 5.
KORVOHDRCORE_EXPORT QImage greyImage(const QImage& exposure);

// First grey level g whose cumulative histogram fraction reaches `percentile`.
KORVOHDRCORE_EXPORT int greyThreshold(const QImage& grey, double percentile);

// The next coarser pyramid level: exactly what QImage::scaled to
// qRound(w / 2.0) x qRound(h / 2.0) with Qt::FastTransformation gives (see
// half_sampling.h), picked without going through QImage's transform code.
KORVOHDRCORE_EXPORT QImage halveGrey(const QImage& grey);

// The CPU backend's alignment: the chained offset of every exposure (32-bit
// words, one size) onto the first; entry 0 is (0, 0). Each exposure's grey
// image, threshold and bit pyramid are made once; each neighbouring pair is
// searched coarse to fine (searchCoarseToFine) and the pair offsets summed
// from the first exposure on. When memory runs out every offset is (0, 0).
KORVOHDRCORE_EXPORT QVector<QPoint> estimateOffsetsCpu(const QList<QImage>& exposures);

#endif // KORVOHDR_MTB_ALIGN_H
