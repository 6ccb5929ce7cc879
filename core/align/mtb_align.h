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

// The next coarser pyramid level: QImage::scaled to qRound(w / 2.0) x qRound(h / 2.0),
// nearest-neighbour.
KORVOHDRCORE_EXPORT QImage halveGrey(const QImage& grey);

// Aligns exposures 1..n-1 onto exposure 0 and replaces each of them (deleting
// the old image) by a Format_ARGB32 copy translated by its chained offset.
KORVOHDRCORE_EXPORT void alignExposures(bool useGpu, QList<QImage*>& images);

// As above; also gives the chained offset of every exposure (entry 0 is (0, 0)).
// Returns false when a translated copy could not be allocated; the list then
// still owns one valid image per entry, some of them not yet replaced.
KORVOHDRCORE_EXPORT bool alignExposures(bool useGpu, QList<QImage*>& images,
                                        QVector<QPoint>* chainedOffsets);

// The chained offset of every exposure (entry 0 is (0, 0)) without translating
// anything: each neighbouring pair estimated on the untranslated exposures,
// the pair offsets summed from the first exposure on.
KORVOHDRCORE_EXPORT QVector<QPoint> estimateChainedOffsets(bool useGpu,
                                                           const QList<QImage*>& images);

// Offset (dx, dy) that lines `moving` up with `reference`.
KORVOHDRCORE_EXPORT void estimatePairShift(bool useGpu, const QImage& reference,
                                           const QImage& moving, int levels, int& dx,
                                           int& dy, double percentile);

// One level of the recursive search over grey images; grey1 is the reference.
KORVOHDRCORE_EXPORT void searchShiftCpu(const QImage& grey1, int threshold1,
                                        const QImage& grey2, int threshold2, int noise,
                                        int level, int& dx, int& dy);

// A new heap image of the source's size in Format_ARGB32, zero-filled, with the
// source pixel (x, y) at (x + dx, y + dy). Null pointer when it cannot be allocated.
KORVOHDRCORE_EXPORT QImage* translateImage(const QImage& source, int dx, int dy);

#endif // KORVOHDR_MTB_ALIGN_H
