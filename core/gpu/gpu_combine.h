#ifndef KORVOHDR_GPU_COMBINE_H
#define KORVOHDR_GPU_COMBINE_H

#include "KorvoHDRGlobal.h"

#include <QtCore/QList>
#include <QtGui/QImage>

// The weighted mean of 32-bit exposures computed on the GPU into `result`
// (Format_RGB32, the exposures' size). Returns false when the GPU combination
// did not run to the end; the caller then runs the CPU combination.
KORVOHDRCORE_EXPORT bool combineExposuresGpu(const QList<QImage*>& exposures, QImage& result);

#endif // KORVOHDR_GPU_COMBINE_H
