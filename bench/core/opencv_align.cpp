/*
 * Wraps OpenCV's AlignMTB when the build defines KORVOHDR_BENCH_WITH_OPENCV. Otherwise it supplies
 * stubs that report OpenCV as missing and return false, so callers check openCvAvailable or the
 * return value.
 */
#include "opencv_align.h"

#if defined(KORVOHDR_BENCH_WITH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <vector>

bool openCvAvailable()
{
    return true;
}

bool openCvChainedOffsets(const QList<QImage>& exposures, int levels, QVector<QPoint>& offsets)
{
    const int n = int(exposures.size());
    std::vector<cv::Mat> greys(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        const QImage& e = exposures[k];
        // QImage 32-bit rows are B, G, R, A bytes in memory: OpenCV's BGRA.
        const cv::Mat bgra(e.height(), e.width(), CV_8UC4, const_cast<uchar*>(e.constBits()),
                           size_t(e.bytesPerLine()));
        cv::cvtColor(bgra, greys[size_t(k)], cv::COLOR_BGRA2GRAY);
    }
    // levels halvings make levels + 1 pyramid levels.
    cv::Ptr<cv::AlignMTB> mtb = cv::createAlignMTB(levels + 1, 4, true);
    offsets = QVector<QPoint>(n, QPoint(0, 0));
    for (int k = 1; k < n; ++k) {
        const cv::Point shift = mtb->calculateShift(greys[size_t(k) - 1], greys[size_t(k)]);
        // Each shift is exposure k measured against exposure k − 1, so the offsets accumulate:
        // shifts of (2,0) and then (1,−1) give (0,0), (2,0), (3,−1).
        offsets[k] = offsets[k - 1] + QPoint(shift.x, shift.y);
    }
    return true;
}

#else

bool openCvAvailable()
{
    return false;
}

bool openCvChainedOffsets(const QList<QImage>&, int, QVector<QPoint>&)
{
    return false;
}

#endif
