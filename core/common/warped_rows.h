#ifndef KORVOHDR_WARPED_ROWS_H
#define KORVOHDR_WARPED_ROWS_H

// An exposure read through its transform (bracket_placement.h): the words of
// a result row as the exposure shows them there, for every combination that
// resamples instead of reading at whole-pixel offsets.

#include <QtCore/QtGlobal>
#include <QtGui/QImage>
#include <QtGui/QTransform>

// Fills out[i] with exposure `words` (32-bit words, plain) seen at result
// pixel (x0 + i, y) for i in [0, count): the point `toExposure` maps it to,
// bilinear between the four nearest words, rounded to nearest per channel,
// alpha 255. A point outside the exposure (more than half a pixel beyond its
// outer pixel centres) gives the word 0: black, alpha 0, so that a
// combination can tell "not covered" apart from black. A transform that maps
// pixel centres onto pixel centres gives the exposure's own words.
void warpWordRow(const QImage& words, const QTransform& toExposure, int y, int x0, int count,
                 quint32* out);

#endif // KORVOHDR_WARPED_ROWS_H
