/*
 * Runs the older KorvoHDRMerge::merge on a QThread and keeps its success, error text, result and
 * wall time for the getters to read once the thread has finished.
 */
#include "KorvoHDRMergeThread.h"

#include "KorvoHDRMerge.h"

#include <QtCore/QElapsedTimer>

KorvoHDRMergeThread::KorvoHDRMergeThread(QList<QImage>& images, bool useGpu, bool alignImages,
                                         QObject* parent)
    : QThread(parent)
    , succeeded(false)
    , elapsedMs(0)
    , useGpu(useGpu)
    , alignImages(alignImages)
    , images(images)
{
}

KorvoHDRMergeThread::~KorvoHDRMergeThread()
{
    // Blocks until run has returned, so the members it writes outlive it.
    wait();
}

bool KorvoHDRMergeThread::successful()
{
    return succeeded;
}

QString KorvoHDRMergeThread::getErrorInfo()
{
    return errorInfo;
}

QImage KorvoHDRMergeThread::getResult()
{
    return result;
}

long KorvoHDRMergeThread::elapsed()
{
    return elapsedMs;
}

void KorvoHDRMergeThread::run()
{
    QElapsedTimer clock;
    clock.start();
    succeeded = KorvoHDRMerge::merge(images, values, result, errorInfo, useGpu, alignImages);
    elapsedMs = long(clock.elapsed());
}
