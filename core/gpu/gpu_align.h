#ifndef KORVOHDR_GPU_ALIGN_H
#define KORVOHDR_GPU_ALIGN_H

// The GPU backend's alignment: each exposure's grey pyramid made on the host,
// and for every neighbouring pair, level by level from the coarsest, the
// threshold bitmaps and the nine candidates' difference counts on the device.
// The walk and the choice are the CPU's (searchCoarseToFine), so the offsets
// are the CPU backend's.

#include "core/gpu/gpu_resources.h"

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QVector>
#include <QtGui/QImage>

// The chained offset of every exposure (32-bit words, one size) onto the
// first; entry 0 is (0, 0). On failure the offsets are undefined and the
// failed call is returned.
GpuFailure estimateOffsetsGpu(const QList<QImage>& exposures, QVector<QPoint>& offsets);

#endif // KORVOHDR_GPU_ALIGN_H
