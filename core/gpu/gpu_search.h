#ifndef KORVOHDR_GPU_SEARCH_H
#define KORVOHDR_GPU_SEARCH_H

#include "KorvoHDRGlobal.h"

#include <QtGui/QImage>

// The alignment search of one pair on the GPU; same arguments and the same
// answer as searchShiftCpu.
KORVOHDRCORE_EXPORT void searchShiftGpu(const QImage& grey1, int threshold1, const QImage& grey2,
                                        int threshold2, int noise, int level, int& dx, int& dy);

#endif // KORVOHDR_GPU_SEARCH_H
