#ifndef KORVOHDR_BENCH_OPENCV_MERTENS_H
#define KORVOHDR_BENCH_OPENCV_MERTENS_H

#include <QtCore/QList>
#include <QtGui/QImage>

// OpenCV's MergeMertens on 32-bit exposures: the fused picture (RGB32) and
// the milliseconds of process() alone. False when OpenCV was not built in.
// User and system time of the whole process so far, every thread.
double processCpuSeconds();
// Of which in the kernel (page faults, mostly).
double processSystemSeconds();

bool openCvMertens(const QList<QImage>& exposures, QImage& fused, double& processMs);

#endif // KORVOHDR_BENCH_OPENCV_MERTENS_H
