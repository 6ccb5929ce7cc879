#ifndef KORVOHDRMERGETHREAD_H
#define KORVOHDRMERGETHREAD_H

#include "KorvoHDRGlobal.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QThread>
#include <QtGui/QImage>

// Runs one KorvoHDRMerge::merge on a worker thread. Start it, wait for
// QThread::finished, then read the results.
class KORVOHDRCORE_EXPORT KorvoHDRMergeThread : public QThread
{
    Q_OBJECT
public:
    KorvoHDRMergeThread(QList<QImage>& images, bool useGpu, bool alignImages,
                        QObject* parent = nullptr);
    // Waits for a running merge: destroying a running QThread aborts the process.
    virtual ~KorvoHDRMergeThread();

    bool successful();
    QString getErrorInfo();
    QImage getResult();
    long elapsed();

protected:
    virtual void run() override;

private:
    bool succeeded;
    QString errorInfo;
    QImage result;
    long elapsedMs;
    bool useGpu;
    bool alignImages;
    QList<QImage> images;
    QList<float> values;
};

#endif // KORVOHDRMERGETHREAD_H
