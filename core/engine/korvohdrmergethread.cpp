/*
 * Runs mergeBracket on a worker thread and keeps its outcome (success, error text, image, report
 * and wall time) for the caller to read after the thread ends. The two-flag constructor sets only
 * GPU use and alignment and caps the bracket at kMostExposuresClassic. The other takes full
 * options and kMostExposures.
 */
#include "KorvoHDRMergeThread.h"

#include "core/engine/bracket_input.h"
#include "core/engine/merge_entry.h"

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
    , mostExposures(kMostExposuresClassic)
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
    , mostExposures(kMostExposures)
{
}

KorvoHDRMergeThread::~KorvoHDRMergeThread()
{
    // Blocks until run() returns, so run() never writes into members already destroyed.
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
    // The cap passed here is the only difference between the two constructors' merges.
    succeeded = mergeBracket(images, options, result, errorInfo, &lastReport, mostExposures);
    elapsedMs = long(clock.elapsed());
}
