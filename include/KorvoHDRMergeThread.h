#ifndef KORVOHDRMERGETHREAD_H
#define KORVOHDRMERGETHREAD_H

#include "KorvoHDRGlobal.h"
#include "KorvoHDRMergeOptions.h"
#include "KorvoHDRMergeReport.h"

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
    // With every option of KorvoHDRMerge (ghost removal, reference exposure),
    // and its 2 to 9 exposures; the constructor above takes 2 to 5.
    KorvoHDRMergeThread(const QList<QImage>& images, const KorvoHDRMergeOptions& options,
                        QObject* parent = nullptr);
    // Waits for a running merge: destroying a running QThread aborts the process.
    virtual ~KorvoHDRMergeThread();

    bool successful();
    QString getErrorInfo();
    QImage getResult();
    long elapsed();
    // What the last run did; read it once the thread has finished.
    KorvoHDRMergeReport report() const;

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
    KorvoHDRMergeOptions options;
    KorvoHDRMergeReport lastReport;
    // The classic constructor keeps the classic merge's limit of exposures.
    int mostExposures;
};

#endif // KORVOHDRMERGETHREAD_H
