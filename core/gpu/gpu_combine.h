#ifndef KORVOHDR_GPU_COMBINE_H
#define KORVOHDR_GPU_COMBINE_H

// The GPU backend's combination: the weighted mean computed by the kernel
// simpleHDRKerneluchar of the module `hdr`, one thread per output pixel, with
// the CPU's weight table and operations: the CPU's bits.

#include "core/gpu/gpu_resources.h"

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QVector>
#include <QtGui/QImage>

// The weighted mean of the exposures (32-bit words, all of the result's size)
// into `result` (Format_RGB32). Exposure k is uploaded where its offset puts
// it: the device reads (x - offsets[k].x, y - offsets[k].y), 0 (black)
// outside; missing offsets count as (0, 0). On failure the result's pixels
// are undefined and the failed call is returned.
GpuFailure combineExposuresGpu(const QList<QImage>& exposures, const QVector<QPoint>& offsets,
                               QImage& result);

#endif // KORVOHDR_GPU_COMBINE_H
