#ifndef KORVOHDR_HDR_COMBINE_CPU_H
#define KORVOHDR_HDR_COMBINE_CPU_H

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QVector>
#include <QtGui/QImage>

// The CPU backend's combination: the weighted mean of n exposures (1 to 9,
// rows of 32-bit words as core/common/pixel_words.h tells them, all of the
// result's size; each word read as QImage::pixel gives it) written into
// `result` (Format_RGB32), alpha 255, on every core. Per
// pixel and channel: v = sum(c_k w_k) / sum(w_k), accumulated in float in
// exposure order, truncated after adding the tolerance. Bit for bit the same
// as the plain per-pixel QColor computation; needs no memory beyond the result.
//
// Exposure k is read where its offset puts it: at (x - offsets[k].x,
// y - offsets[k].y), and where that lies outside it, as the word 0 (black).
// That gives the pixels of combining translated copies without making them;
// missing offsets count as (0, 0).
void combineExposuresCpu(const QList<QImage>& exposures, const QVector<QPoint>& offsets,
                         QImage& result);

// One result row from one row of words per exposure (n of them, 1 to 5, each
// `width` words): the same per-pixel arithmetic as above, for combinations
// that gather their rows elsewhere.
void combineWordRows(const QRgb* const* rows, int n, int width, QRgb* out);

#endif // KORVOHDR_HDR_COMBINE_CPU_H
