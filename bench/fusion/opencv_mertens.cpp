/*
 * Runs OpenCV's Mertens exposure fusion on Qt images and measures its process() call, and supplies
 * the process-wide processor clocks that the fusion bench also uses. openCvMertens converts each
 * exposure to three-channel BGR before starting the clock, times only process(), then converts the
 * floating-point result back into an RGB32 image. Without OpenCV in the build, the same function
 * exists but returns false, so callers show the method as missing.
 */
#include "opencv_mertens.h"

#include <QtCore/QElapsedTimer>

#include <cstdio>
#include <sys/resource.h>

// User and system time of the whole process, every thread.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed separately before combining; microsecond totals above
    // one million still convert correctly through the division.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// System time alone, to show how much of a run is spent in the kernel.
double processSystemSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
}

#if defined(KORVOHDR_BENCH_WITH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

bool openCvMertens(const QList<QImage>& exposures, QImage& fused, double& processMs)
{
    std::vector<cv::Mat> bgr;
    for (const QImage& e : exposures) {
        // Converting first guarantees the 32-bit layout the matrix header below assumes, whatever
        // format the exposure had.
        const QImage words = e.convertToFormat(QImage::Format_RGB32);
        // QImage 32-bit rows are B, G, R, A bytes in memory: OpenCV's BGRA.
        const cv::Mat bgra(words.height(), words.width(), CV_8UC4,
                           const_cast<uchar*>(words.constBits()), size_t(words.bytesPerLine()));
        cv::Mat three;
        cv::cvtColor(bgra, three, cv::COLOR_BGRA2BGR);
        // cvtColor allocates a new matrix, so bgr holds its own pixels after the temporary QImage
        // is gone.
        bgr.push_back(three);
    }
    cv::Mat out;
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = processCpuSeconds(), systemBefore = processSystemSeconds();
    // Only this call is timed; conversions before and after are excluded.
    cv::createMergeMertens()->process(bgr, out);
    processMs = double(clock.nsecsElapsed()) / 1e6;
    if (qEnvironmentVariableIsSet("KORVOHDR_BENCH_CPU"))
        std::fprintf(stderr, "MergeMertens %.0f ms wall, %.0f ms CPU (%.0f ms system)\n", processMs,
                     (processCpuSeconds() - cpuBefore) * 1000, (processSystemSeconds() - systemBefore) * 1000);
    cv::Mat bytes;
    // Scales by 255 and saturates to 0..255, so values outside 0..1 clip.
    out.convertTo(bytes, CV_8UC3, 255.0);
    fused = QImage(bytes.cols, bytes.rows, QImage::Format_RGB32);
    for (int y = 0; y < bytes.rows; ++y) {
        const uchar* in = bytes.ptr<uchar>(y);
        QRgb* line = reinterpret_cast<QRgb*>(fused.scanLine(y));
        for (int x = 0; x < bytes.cols; ++x)
            line[x] = qRgb(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
    }
    return true;
}

#else

bool openCvMertens(const QList<QImage>&, QImage&, double&)
{
    return false;
}

#endif
