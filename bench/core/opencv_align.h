#ifndef KORVOHDR_BENCH_OPENCV_ALIGN_H
#define KORVOHDR_BENCH_OPENCV_ALIGN_H

// OpenCV's AlignMTB on the same bracket, as the alignment's outside yardstick.

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QVector>
#include <QtGui/QImage>

// Whether the benchmark was built with OpenCV.
bool openCvAvailable();

// The chained offsets of 32-bit exposures by cv::AlignMTB with `levels`
// halvings and exclusion range 4: each exposure turned grey once, each
// neighbouring pair searched with calculateShift. False without OpenCV.
bool openCvChainedOffsets(const QList<QImage>& exposures, int levels, QVector<QPoint>& offsets);

#endif // KORVOHDR_BENCH_OPENCV_ALIGN_H
