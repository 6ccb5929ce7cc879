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
    , options(useGpu, alignImages)
{
}

KorvoHDRMergeThread::KorvoHDRMergeThread(const QList<QImage>& images,
                                         const KorvoHDRMergeOptions& options, QObject* parent)
    : QThread(parent)
    , succeeded(false)
    , elapsedMs(0)
    , useGpu(options.useGpu())
    , alignImages(options.alignImages())
    , images(images)
    , options(options)
{
}

KorvoHDRMergeThread::~KorvoHDRMergeThread()
{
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

KorvoHDRMergeReport KorvoHDRMergeThread::report() const
{
    return lastReport;
}

void KorvoHDRMergeThread::run()
{
    QElapsedTimer clock;
    clock.start();
    succeeded = KorvoHDRMerge::merge(images, options, result, errorInfo, &lastReport);
    elapsedMs = long(clock.elapsed());
}
