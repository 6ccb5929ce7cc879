#ifndef KORVOHDR_ZOOM_LADDER_H
#define KORVOHDR_ZOOM_LADDER_H

#include "KorvoHDRGlobal.h"

#include <QtCore/QList>

// The canvas's 35 zoom factors, largest (16) first, smallest (1/32) last.
// Factors below 1 that are not round fractions are written as 1.0 / x so
// that they equal what the host's other code computes for them.
QList<double> canvasZoomLadder();

// Index of the first factor equal to 1.0, or -1.
int canvasUnitScaleIndex(const QList<double>& ladder);

#endif // KORVOHDR_ZOOM_LADDER_H
