#ifndef KORVOHDR_HDR_COMBINE16_CPU_H
#define KORVOHDR_HDR_COMBINE16_CPU_H

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QVector>
#include <QtGui/QImage>

// The weighted mean of n exposures (1 to 9, all of the result's size) at 16
// bits per channel, written into `result` (Format_RGBX64) on every core.
// 16-bit exposures (RGBX64, RGBA64, Grayscale16, ...) are read at 16 bits and
// weighted by the lightness (max + min) / 2 / 65535 of the merge's formula;
// the others are read as the 8-bit merge reads them, with its weight table,
// their channels scaled to 16 bits (× 257). The mean is not truncated to 8
// bits on the way: v = sum(c_k w_k) / sum(w_k), accumulated in float in
// exposure order, rounded to the nearest 16-bit value. So the top byte of an
// 8-bit bracket's result is the 8-bit merge's value within 1.
// Exposure k is read at (x - offsets[k].x, y - offsets[k].y), and outside it
// as black; missing offsets count as (0, 0).
void combineExposures16Cpu(const QList<const QImage*>& exposures,
                           const QVector<QPoint>& offsets, QImage& result);

// The weight of a 16-bit pixel by the sum of its largest and smallest channel
// (0..131070).
constexpr int kHdrWeightTable16Size = 131071;
const float* hdrWeightTable16();

#endif // KORVOHDR_HDR_COMBINE16_CPU_H
