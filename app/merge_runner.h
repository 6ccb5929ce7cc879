#ifndef KORVOHDR_STUDIO_MERGE_RUNNER_H
#define KORVOHDR_STUDIO_MERGE_RUNNER_H

#include <KorvoHDRMergeOptions.h>
#include <KorvoHDRMergeReport.h>

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QImage>

class KorvoHDRMergeThread;
class QWidget;

struct MergeOutcome
{
    bool ok = false;
    QImage result;
    KorvoHDRMergeReport report;
    KorvoHDRMergeOptions options;
    QString error;
    long elapsedMs = 0;
};

// Runs merges one at a time on KorvoHDRMergeThread (the GPU module allows only
// one GPU merge per process) and shows the busy dialog only when a merge takes
// longer than a moment, so that a quick re-merge never flashes it.
//
// Jobs carry a key (the document they belong to). A job that is queued while
// an older job of the same key waits replaces it, and the result of a job
// that a newer job of its key follows is dropped: toggling a setting twice
// quickly costs one merge, and only the latest settings reach the document.
class MergeRunner : public QObject
{
    Q_OBJECT

public:
    explicit MergeRunner(QWidget* busyParent);
    ~MergeRunner() override;

    void start(quint64 key, const QList<QImage>& exposures, const KorvoHDRMergeOptions& options);
    bool isBusy() const;

    // How long a merge runs before the busy dialog appears.
    static constexpr int kBusyDelayMs = 300;

Q_SIGNALS:
    void finished(quint64 key, const MergeOutcome& outcome);

private:
    struct Job
    {
        quint64 key = 0;
        QList<QImage> exposures;
        KorvoHDRMergeOptions options;
    };

    void startNext();
    void threadFinished();
    void showBusyDialog();

    QWidget* m_busyParent;
    QList<Job> m_queue;
    Job m_running;
    KorvoHDRMergeThread* m_thread = nullptr;
    QTimer m_busyDelay;
};

#endif // KORVOHDR_STUDIO_MERGE_RUNNER_H
